/*
 * Turns the text of settings values into switches, numbers and fields, and joins fields back into
 * one text. Switch words are compared through EqualsNoCase, which folds one character at a time,
 * while the number readers take what they can from the front of the text and ignore the rest. Text
 * that holds no number or no IP rule gives an empty optional, so the caller picks the fallback.
 */
#include "server/settings/ini_values.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "server/runtime/text_utils.h"

namespace ini_values {

namespace {

char UpperChar(char c) { return FoldUpper(c); }
char LowerChar(char c) { return FoldLower(c); }

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (EqualsNoCase(text, w)) return true;
  }
  return false;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  }
  return true;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperChar(c);
  return out;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

bool IsTrueWord(std::string_view text) { return IsOneOf(text, {"TRUE", "YES", "1", "ON"}); }
bool IsFalseWord(std::string_view text) { return IsOneOf(text, {"FALSE", "NO", "0", "OFF"}); }

bool ReadSwitchText(std::string_view text, bool def) {
  // A text that is neither a true word nor a false word, the empty text included, gives def back:
  // "maybe" reads as true under a true default and as false under a false one.
  return def ? !IsFalseWord(text) : IsTrueWord(text);
}

std::optional<std::int64_t> LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    int digit = text[i] - '0';
    // Tests before multiplying, since signed overflow is undefined. At 922337203685477580 a
    // further 7 still fits and gives kMax exactly; a further 8 goes to kMax, where any later
    // digits leave it. The negation below cannot overflow, as the lowest result is -kMax.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

std::optional<std::int32_t> LeadingInt(std::string_view text) {
  std::optional<std::int64_t> n = LeadingNumber(text);
  if (!n) return std::nullopt;
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max();
  // Clamped while still 64 bits wide, so 3000000000 becomes 2147483647 instead of wrapping to a
  // negative number in the cast.
  return static_cast<std::int32_t>(*n < kLow ? kLow : (*n > kHigh ? kHigh : *n));
}

std::optional<double> LeadingReal(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // std::from_chars skips no blanks and rejects a leading '+', so both are stepped over by hand.
  if (i < text.size() && text[i] == '+') ++i;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: keep its sign and magnitude class.
    bool negative = i < text.size() && text[i] == '-';
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc() || end == text.data() + i) return std::nullopt;
  return value;
}

std::vector<std::string> SplitBar(std::string_view text) {
  std::vector<std::string> fields;
  SplitBarList(text, fields);
  return fields;
}

std::string JoinBar(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += '|';
    out += fields[i];
  }
  return out;
}

std::string_view BeforeBar(std::string_view text) { return text.substr(0, text.find('|')); }

// The explicit length 3 keeps the NUL in the search set; built from the bare literal, the view
// would end before it.
bool HasLineBreak(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

std::optional<std::string> NormaliseIPRule(std::string_view entry) {
  if (entry.size() <= 2 || entry[1] != '|') return std::nullopt;
  char kind = UpperChar(entry[0]);
  if (kind != 'A' && kind != 'D') return std::nullopt;
  // Braces make a two-character string; parentheses would ask for a count of characters. "a|10.*"
  // becomes "A|10.*".
  std::string rule{kind, '|'};
  rule += entry.substr(2);
  return rule;
}

}  // namespace ini_values
