// Value rules shared by every section of the settings file: switch words,
// leading numbers, '|'-joined fields, case-blind names.
//
// Pure text functions; any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ini_values {

bool EqualsNoCase(std::string_view a, std::string_view b);
std::string Upper(std::string_view text);
std::string Lower(std::string_view text);

// "TRUE", "YES", "1", "ON" and "FALSE", "NO", "0", "OFF", any case.
bool IsTrueWord(std::string_view text);
bool IsFalseWord(std::string_view text);
// A switch with a true default turns false only for a false word; one with a
// false default turns true only for a true word.
bool ReadSwitchText(std::string_view text, bool def);

// The leading decimal number (blanks and a sign allowed before it, anything
// after it ignored); nothing when no digit follows. Values beyond 64 bits
// are held at the nearest end.
std::optional<std::int64_t> LeadingNumber(std::string_view text);
// The same, held to the 32-bit range as "%d" would be read into an int.
std::optional<std::int32_t> LeadingInt(std::string_view text);
// A leading real number as "%f" reads it; nothing when none.
std::optional<double> LeadingReal(std::string_view text);

// Every field between '|' characters, empty ones kept; an empty text gives
// no field, a trailing '|' an empty last one.
std::vector<std::string> SplitBar(std::string_view text);
std::string JoinBar(const std::vector<std::string>& fields);
// The text up to the first '|' (all of it when there is none).
std::string_view BeforeBar(std::string_view text);

// True when the text holds CR, LF or NUL, which no stored value may hold.
bool HasLineBreak(std::string_view text);

// An IP rule as stored: kept only when longer than two characters with 'A'
// or 'D' (any case) first and '|' second; returned in upper-case form.
std::optional<std::string> NormaliseIPRule(std::string_view entry);

// A value that fill copies into a buffer of size characters (the way of the
// profile and registry functions: at most size - 1 of them and a NUL;
// fill answers how many), handed back without the buffer's spare room: the
// caches keep the values of up to 100,000 accounts, and a buffer's 2 KiB
// each would cost hundreds of megabytes.
template <typename Fill>
std::string ReadIntoBuffer(std::size_t size, Fill fill) {
  if (size == 0) return {};
  constexpr std::size_t kOnStack = 4096;
  char local[kOnStack];
  std::unique_ptr<char[]> large;
  char* out = local;
  if (size > kOnStack) {
    large = std::make_unique_for_overwrite<char[]>(size);
    out = large.get();
  }
  out[0] = '\0';
  const std::size_t n = fill(out, size);
  return std::string(out, std::min(n, size - 1));
}

}  // namespace ini_values
