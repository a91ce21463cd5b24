/*
 * Turns protocol text into fields, numbers and encoded bytes, and back. The list splitters share
 * one walk, SplitWith, while SplitKeyValue cuts once at the first '='. Number reading clamps
 * rather than fails, so a caller can't tell bad input from a real 0. The hex and scramble
 * functions only forward to the server runtime, which keeps both sides on one format.
 */
#include "admin/client/admin_codecs.h"

#include <limits>

#include "server/runtime/hex_coding.h"
#include "server/runtime/scrambled_value.h"
#include "server/runtime/text_utils.h"

namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative, count as blanks and
// be cut off the ends of non-ASCII text.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Shared walk of SplitFields and SplitKeyFields: `first` separates the
// first field, `rest` every later one.
std::vector<std::string> SplitWith(std::string_view text, char first, char rest) {
  std::vector<std::string> fields;
  if (text.empty()) return fields;
  std::size_t start = 0;
  char separator = first;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != separator) continue;
    fields.push_back(TrimText(text.substr(start, i - start)));
    start = i + 1;
    // From the second field on only `rest` separates, so in "K=a=b|c" the second '=' stays data
    // and the fields are K, a=b and c.
    separator = rest;
  }
  // start reaches the size only when the last byte was a separator. "a|" then adds an empty field,
  // but "Key=" doesn't, because its last byte is not `rest`.
  if (start < text.size()) fields.push_back(TrimText(text.substr(start)));
  else if (text.back() == rest) fields.emplace_back();
  return fields;
}

}  // namespace

std::string TrimText(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsTrimmed(text[b])) ++b;
  while (e > b && IsTrimmed(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::string TrimRightText(std::string_view text) {
  std::size_t e = text.size();
  while (e > 0 && IsTrimmed(text[e - 1])) --e;
  return std::string(text.substr(0, e));
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldUpper(a[i]) != FoldUpper(b[i])) return false;
  return true;
}

std::vector<std::string> SplitFields(std::string_view text, char separator) {
  return SplitWith(text, separator, separator);
}

std::vector<std::string> SplitBarFields(std::string_view text) { return SplitFields(text, '|'); }

std::vector<std::string> SplitKeyValue(std::string_view text) {
  if (text.empty()) return {};
  const std::size_t eq = text.find('=');
  // A line without '=' still gives two elements, so callers may test for size 2 and read the
  // value.
  if (eq == std::string_view::npos) return {TrimRightText(text), ""};
  return {TrimRightText(text.substr(0, eq)), TrimRightText(text.substr(eq + 1))};
}

std::vector<std::string> SplitKeyFields(std::string_view text) { return SplitWith(text, '=', '|'); }

std::int64_t ReadDecimal64(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  // The sign is applied after the digits, so the lowest result is -kMax, which can be negated
  // without overflow.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // The test runs before the multiplication, since signed overflow is undefined. Once at kMax
    // the value stays there through all further digits.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

std::int32_t ReadDecimal(std::string_view text) {
  const std::int64_t v = ReadDecimal64(text);
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v < kLow ? kLow : v > kHigh ? kHigh : v);
}

std::string HexEncodeText(std::string_view bytes) { return HexEncode(bytes); }
std::string HexDecodeText(std::string_view text) { return HexDecode(text); }

std::string ScramblePassword(std::string_view plain) { return ScrambleValue(plain); }
std::string UnscramblePassword(std::string_view scrambled) { return UnscrambleValue(scrambled); }

std::string UrlEncode(std::string_view text, bool strict) {
  static constexpr std::string_view kKept = "#$%&+-./:;=?@_";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Three output bytes for one input byte is the worst case, so the string doesn't grow inside the
  // loop.
  out.reserve(text.size() * 3);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const bool alnum = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
    // '%' is among the kept bytes, so text that already holds %20 passes unchanged without strict,
    // but becomes %2520 with it.
    if (alnum || (!strict && kKept.find(c) != std::string_view::npos)) {
      out += c;
    } else {
      out += '%';
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
  }
  return out;
}
