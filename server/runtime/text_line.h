// Reading one text line from a stdio stream, as the reply-text, message and
// settings readers need it: carriage returns dropped wherever they stand,
// overlong lines handed out in pieces.
// Thread rule: one caller per stream at a time.
#pragma once

#include <cstddef>
#include <cstdio>

// Reads into buffer (size characters including the terminator) until size-1
// characters are stored, a line feed is read, or the stream ends. The line
// feed is stored only when keepNewline is set; the text is always
// terminated. Returns buffer, or null when the stream ended before anything
// was stored and no line feed was read: an empty line gives an empty text,
// and a last line without line feed is still returned. A buffer too small to
// hold one character gives null, so a read loop cannot spin on empty texts.
char* ReadTextLine(char* buffer, std::size_t size, std::FILE* stream, bool keepNewline);
