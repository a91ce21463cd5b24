// The traditional DES-based UNIX password crypt.
//
// Kept because account stores may hold passwords made by it elsewhere; the
// server itself never writes this form. Pure function; any thread.
#pragma once

#include <string>
#include <string_view>

// The 13-character crypt text: the two salt characters as given, then 11
// characters of "./0-9A-Za-z". The first 8 password characters count (low 7
// bits each; a zero byte ends the password). Each salt character gives 6 bits
// by the traditional rule, which accepts any character; when the salt has
// only one character, the second output character repeats the first. An
// empty salt gives an empty text, which matches no stored value.
std::string CryptDES(std::string_view password, std::string_view salt);
