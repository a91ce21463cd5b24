/*
 * Converts and compares 8-bit settings texts byte by byte. SwitchWord serves both forms of
 * TextToBool, so they know the same words. SplitKeyLine and KeyOfLine must keep the same rule for
 * the first '=', because string lists search with one and read values with the other.
 */
#include "cfgmigrate/text_helpers.h"

#include <cstdlib>
#include <limits>

namespace {

// A fixed range instead of toupper, whose result depends on the locale and which is undefined for
// negative char values.
char UpperChar(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// 1 true word, 0 false word, -1 neither.
int SwitchWord(std::string_view text) {
  static constexpr struct {
    std::string_view word;
    bool value;
  } kWords[] = {{"TRUE", true},   {"YES", true}, {"ON", true},  {"1", true},
                {"FALSE", false}, {"NO", false}, {"OFF", false}, {"0", false}};
  const std::string upper = ToUpperText(text);
  for (const auto& w : kWords) {
    if (upper == w.word) return w.value ? 1 : 0;
  }
  return -1;
}

}  // namespace

bool TextToBool(std::string_view text) { return SwitchWord(text) == 1; }

bool TextToBool(std::string_view text, bool def) {
  const int word = SwitchWord(text);
  // def counts only for an unknown word: "NO" gives false even when def is true.
  return word < 0 ? def : word == 1;
}

std::string BoolToText(bool value) { return IntToString(value ? 1 : 0); }

std::string IntToString(std::int64_t value) { return std::to_string(value); }

std::int32_t StringToInt(std::string_view text) {
  const std::string copy(text);  // strtol needs the NUL
  // strtoll stops at the 64-bit limits on overflow, so even a 20-digit number arrives with the
  // right sign and is held to 32 bits below.
  const long long n = std::strtoll(copy.c_str(), nullptr, 10);
  if (n > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (n < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(n);
}

std::string TrimBlanks(std::string_view text) {
  // Compared unsigned: bytes 0x80 to 0xFF are letters of the code page, not
  // blanks.
  auto blank = [](char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // NUL lies outside the range and therefore ends the trimming.
    return u >= 1 && u <= 32;
  };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string ToUpperText(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperChar(c);
  return upper;
}

bool SameTextNoCase(std::string_view a, std::string_view b) {
  // Also keeps b[i] within bounds in the loop.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  }
  return true;
}

std::string ReplaceCommasWithBars(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == ',') c = '|';
  }
  return out;
}

void SplitKeyLine(std::string_view line, std::string& key, std::string& value) {
  // Callers reuse these strings from line to line, so old contents must go even when no key is
  // found. line must not view into key or value, which are overwritten here.
  key.clear();
  value.clear();
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return;
  key.assign(line.substr(0, eq));
  value.assign(line.substr(eq + 1));
}

std::string_view KeyOfLine(std::string_view line) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0) return {};
  // A view into the caller's text, valid only while that text lives unchanged.
  return line.substr(0, eq);
}

std::string CountedText(std::string_view what, int k, int n) {
  return std::string(what) + " (" + IntToString(k) + "/" + IntToString(n) + ")";
}
