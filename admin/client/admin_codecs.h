// FTPAdminUtils, text side: the splitters and byte codecs of the
// administration protocol and of VeltoAdmin's own files.
//
// A reply line is Key=Value; a compound value joins fields with '|'; saved
// passwords are stored in the scrambled form the server reads. Trimming
// removes blanks and control characters (every byte up to 0x20).
// Thread rule: free functions without state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

std::string TrimText(std::string_view text);
std::string TrimRightText(std::string_view text);

// ASCII letter case ignored.
bool SameNoCase(std::string_view a, std::string_view b);

// Fields between separators, each trimmed; a trailing separator adds one
// empty field; an empty text gives none.
std::vector<std::string> SplitFields(std::string_view text, char separator);
std::vector<std::string> SplitBarFields(std::string_view text);
// Exactly key and value (each right-trimmed) at the first '='; none for an
// empty text.
std::vector<std::string> SplitKeyValue(std::string_view text);
// The key before the first '=', then the '|'-separated fields of the value,
// each trimmed; "Key=" alone gives the key alone.
std::vector<std::string> SplitKeyFields(std::string_view text);

// The decimal number at the start: blanks and one sign allowed, reading
// stops at the first non-digit, 0 without a digit. Saturates instead of
// wrapping.
std::int64_t ReadDecimal64(std::string_view text);
std::int32_t ReadDecimal(std::string_view text);

// Upper-case hexadecimal, two digits a byte; decoding skips non-digits and
// drops an unpaired last digit.
std::string HexEncodeText(std::string_view bytes);
std::string HexDecodeText(std::string_view text);

// The scrambled form both programs read (the server's key); a decoded text
// ends at its first zero byte.
std::string ScramblePassword(std::string_view plain);
std::string UnscramblePassword(std::string_view scrambled);

// Percent-encoding of a query text: letters and digits stay; without strict
// also # $ % & + - . / : ; = ? @ _ stay; every other byte becomes %XX.
std::string UrlEncode(std::string_view text, bool strict);
