// Outside text (a command, a user name, a file name, a driver's message)
// made fit for one log line.
//
// The log is read by people, terminals and programs that split lines the
// Unicode way, so more than CR and LF can end, forge or hide a line: every
// control character (C0, DEL and C1), the line and paragraph separators
// U+2028 and U+2029 and the bidirectional controls, which reorder what a
// reader is shown, are written escaped, and so is every byte that is not
// part of valid UTF-8 (an overlong form, a surrogate, a cut sequence, a
// byte of another code page). Valid UTF-8 text stays as it is, so names in
// any script stay readable. An escaped byte reads "\xHH", lower-case hex.
//
// Pure functions; any thread.
//
//   EscapeForLog("USER J\xc3\xbcrgen\r\n");   // "USER J\xc3\xbcrgen\\x0d\\x0a"
//   EscapeForLog("a\xe2\x80\xa8" "b");         // "a\\xe2\\x80\\xa8b"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the character at the start of text when it may stand in a
// log line as it is; 0 when its first byte must be escaped (also for an
// empty text).
std::size_t PlainCharLength(std::string_view text);

// Writes the escaped form of one byte ("\xHH", four characters) at out.
void WriteEscapedByte(unsigned char byte, char* out);

// text with every byte that does not begin or continue a plain character
// escaped.
std::string EscapeForLog(std::string_view text);
