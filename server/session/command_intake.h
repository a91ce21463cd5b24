// The text rules of the command intake: how a received control line is
// cleaned, how its password is masked for the log, the spy view and the
// hook libraries, and which word an unknown command is answered with.
//
// Free functions without state; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A received line is read into this many bytes and cut at kLineChars.
inline constexpr std::size_t kReadBufferBytes = 2048;
inline constexpr std::size_t kLineChars = 1365;
// The logged, spied and kept copy.
inline constexpr std::size_t kLoggedChars = 345;
inline constexpr std::size_t kLastCommandChars = 349;
// What the dispatcher works on.
inline constexpr std::size_t kDispatchChars = 300;
// Before a successful login a session may send this many commands.
inline constexpr int kCommandsBeforeLogin = 15;

// A line that starts with the Telnet IAC byte 0xFF loses it together with
// the following bytes of 0xF0 and above (interrupt, sync, ...), up to the
// first byte below 0xF0.
void StripTelnetInterrupt(std::string& line);

// Decodes %XX escapes when urlDecode is set, then trims blanks and tabs.
void CleanCommandLine(std::string& line, bool urlDecode);

// The line with its secrets masked: "PASS" (any case) keeps four
// characters and gets " xxxxx" unless the session is anonymous (an
// anonymous password is an e-mail address, not a secret); a SITE PSWD
// line, in every form the dispatcher serves, keeps its text up to PSWD and
// gets " xxxxx xxxxx", and so does a mistyped one (SitePasswordWord).
std::string MaskSecrets(std::string_view line, bool anonymous);
// How much of a SITE text (the text after "SITE", trimmed) names the
// password command and stays when the rest is masked: the part that
// matches "PSWD" when that is at least "PSW" ("PSWD", "PSWDold", "PSW",
// "PSWX") or when it is the whole first word ("P", "PS"); 0 when the text
// names another command. A refused try with a mistyped word carries the
// same passwords as the right one.
std::size_t SitePasswordWord(std::string_view siteText);
// The copy that is logged, spied and kept: the line cut at kLoggedChars,
// then masked.
std::string MaskCommandLine(std::string_view line, bool anonymous);

// True when line begins with word, letter case ignored.
bool StartsWithNoCase(std::string_view line, std::string_view word);

// The word 1002 names: the first blank-delimited word, at most 25
// characters, or, for a line without a word, the line (at most 349
// characters); upper-cased.
std::string UnknownCommandWord(std::string_view line);

// The argument of a command: the text after its first four characters,
// cut to limit characters, then trimmed of blanks and tabs.
std::string CommandArgument(std::string_view line, std::size_t limit);
