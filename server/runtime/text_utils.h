// Small text helpers shared by the whole server: trimming, letter case,
// splitting of "key=value" lines and '|' lists, and %XX decoding.
//
// All work on 8-bit text; letter case is the plain single-byte rule (A-Z and
// a-z only, every other byte stays), which is what the settings files,
// listing masks and path keys are written against.
// Thread rule: free functions without state; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The single-byte letter-case rule used everywhere in the server.
constexpr char FoldUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
constexpr char FoldLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Removes leading and trailing blanks and tabs; only blanks and tabs leave
// an empty string.
void TrimString(std::string& text);

// The same on a terminated character array: the rest moves to the start.
// Returns text.
char* TrimBlanks(char* text);

// First position whose character equals ch without regard to letter case,
// or null. Searching for '\0' gives null (not the terminator).
const char* StrChrNoCase(const char* text, char ch);
char* StrChrNoCase(char* text, char ch);

// Lower-cases every letter in place; returns text.
std::string& StrToLower(std::string& text);

// Longest value SplitKeyValue keeps; the rest of a longer line is dropped.
inline constexpr std::size_t kMaxKeyValueLength = 500;

// Splits at the first '=': key before it, at most kMaxKeyValueLength
// characters of value after it. Without '=' both outputs are empty. Nothing
// is trimmed.
void SplitKeyValue(std::string_view line, std::string& key, std::string& value);

// Every field between '|' characters, in order and untrimmed: k bars give
// k + 1 fields (a final bar an empty last field); an empty text gives none.
void SplitBarList(std::string_view text, std::vector<std::string>& fields);

// Replaces every '%' followed by two hexadecimal digits (either case) by the
// byte of that value, in place. A '%' without two digits stays; a produced
// '%' is not decoded again; '+' stays.
void UrlDecode(char* text);

// Fixed text fields of records (NUL-terminated within their size).
// Fills the field, cut so that its NUL fits.
void CopyField(char* field, std::size_t size, std::string_view text);
// The field up to its NUL, or its whole size when it has none.
std::string_view FieldText(const char* field, std::size_t size);
