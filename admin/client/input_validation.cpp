/*
 * Checks and tidies what an administrator types, and formats rates and sums folder sizes. Number
 * checks go through Judge, which trims the text, converts it and returns a verdict;
 * ValidateNumberText reduces that verdict to yes or no and NumberEntryMessage maps it to a
 * message, so the two agree on what is valid. The checks write the tidied text back through their
 * argument even when they refuse it, so a caller that needs the typed text must keep a copy.
 */
#include "admin/client/input_validation.h"

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "admin/client/admin_codecs.h"
#include "admin/client/admin_texts.h"

namespace {

// kEmptied is a success like kValid, but tells that a negative entry was replaced by a blank one.
enum class Verdict { kValid, kEmptied, kNotNumber, kNegative, kNotPositive };

// A whole text that converts: optional sign, digits, for reals one '.'.
bool Convert(const std::string& text, bool real, double* value) {
  if (text.empty()) return false;
  const char* b = text.data();
  const char* e = b + text.size();
  // from_chars does not accept a leading plus sign, so it is stepped over here.
  if (*b == '+') ++b;
  if (real) {
    // The fixed format knows no exponent: "1e5" stops at the "e" and fails the end test.
    auto [end, ec] = std::from_chars(b, e, *value, std::chars_format::fixed);
    return ec == std::errc() && end == e;
  }
  long long whole = 0;
  auto [end, ec] = std::from_chars(b, e, whole);
  *value = static_cast<double>(whole);
  // Both tests are needed: ec catches overflow and text without digits, the end test catches a
  // tail as in "12x".
  return ec == std::errc() && end == e;
}

Verdict Judge(std::string& text, bool real, bool allowEmpty, bool allowNegative, bool allowZero) {
  text = TrimText(text);
  if (text.empty() && allowEmpty) return Verdict::kValid;
  double v = 0;
  if (!Convert(text, real, &v)) return Verdict::kNotNumber;
  if (v < 0 && !allowNegative) return Verdict::kNegative;
  // A whole zero is refused here, while a real zero passes even without allowZero. Allowing
  // negatives allows zero too.
  if (!real && !allowNegative && !allowZero && v <= 0) return Verdict::kNotPositive;
  // A negative value that gets this far is allowed; where blank is allowed as well, "-5" becomes
  // "".
  if (v < 0 && allowEmpty) {
    text.clear();
    return Verdict::kEmptied;
  }
  return Verdict::kValid;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool ValidateNumberText(std::string& text, bool real, bool allowEmpty, bool allowNegative, bool allowZero) {
  const Verdict v = Judge(text, real, allowEmpty, allowNegative, allowZero);
  return v == Verdict::kValid || v == Verdict::kEmptied;
}

int NumberEntryMessage(std::string& text, bool real, bool allowEmpty, bool allowNegative, bool allowZero) {
  switch (Judge(text, real, allowEmpty, allowNegative, allowZero)) {
    case Verdict::kValid:
    case Verdict::kEmptied: return 0;
    case Verdict::kNegative: return (allowZero || real) ? kTextPositiveOrZero : kTextPositive;
    case Verdict::kNotPositive: return kTextPositive;
    case Verdict::kNotNumber:
      // Where negatives are barred, even "x" or a refused blank is answered with the request for a
      // positive number.
      if (!allowNegative) return kTextPositive;
      return allowEmpty ? kTextNumberOrBlank : kTextNumber;
  }
  return kTextNumber;
}

bool IsValidPortText(std::string& text) {
  // Whole, not blank, not negative and not zero, which leaves the upper bound to check below.
  if (!ValidateNumberText(text, false, false, false, false)) return false;
  double v = 0;
  return Convert(text, false, &v) && v < 65536;
}

bool IsValidPhysicalPath(std::string& text, bool allowHome, bool allowEmpty) {
  text = TrimText(text);
  const char last = text.empty() ? '\0' : text.back();
  // The length limits keep roots intact: "D:\" has three characters and "/" has one, so neither
  // loses its separator.
  if (text.size() > 3 && last == '\\') text.pop_back();
  if (text.size() > 1 && last == '/') text.pop_back();
  if (!text.empty() && text[0] == '/') return true;
  // "\\a\b", five characters, is the shortest form. A final backslash is already gone, so
  // "\\System\" fails just like "\\System".
  if (text.size() >= 5 && text.starts_with("\\\\") && text.find('\\', 2) != std::string::npos) return true;
  if (text.size() >= 3 && IsLetter(text[0]) && text[1] == ':' && text[2] == '\\') return true;
  if (text.size() == 2 && IsLetter(text[0]) && text[1] == ':') {
    text += '\\';
    return true;
  }
  if (allowHome && text.size() >= 6 && SameNoCase(std::string_view(text).substr(0, 6), "%HOME%")) return true;
  return allowEmpty && text.empty();
}

bool IsValidIPText(std::string& text, bool allowEmpty) {
  text = TrimText(text);
  if (text.empty()) return allowEmpty;
  int parts = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // The first character of a part is never a separator.
    std::size_t end = text.find('.', at + 1);
    // In "1..2.3" the second part becomes ".2", which does not convert, so an empty part is
    // refused.
    if (end == std::string::npos) end = text.size();
    double v = 0;
    if (!Convert(text.substr(at, end - at), false, &v) || v < 0 || v > 255) return false;
    ++parts;
    // After a final dot this equals the text length and the loop ends, so "1.2.3.4." still counts
    // four parts.
    at = end + 1;
  }
  return parts == 4;
}

bool ValidateIPEntry(std::string& text, bool allowAny) {
  text = TrimText(text);
  // The verdict is based on this copy, because text may be replaced by the any-address words,
  // which are no numeric address.
  const std::string typed = text;
  const std::string_view any = AdminText(kTextAnyAddress);
  if (text == "0.0.0.0") text = std::string(any);
  if (allowAny && SameNoCase(typed, any)) return true;
  std::string check = typed;
  return IsValidIPText(check, allowAny);
}

std::string FormatKBps(std::uint32_t bytes, bool unit) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", bytes / 1024.0);
  std::string text = buffer;
  // Digits are cut, not rounded again: "1024.000" loses four characters and gives "1024", while
  // "10.000" is cut to "10.00".
  if (text.size() > 7) text.resize(text.size() - 4);
  else if (text.size() > 5) text.resize(5);
  if (unit) text += " " + std::string(AdminText(kTextKBps));
  return text;
}

void GetDirectorySize(const std::string& folder, std::uint64_t& total) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A folder that cannot be opened sets ec, so the loop does not start and total stays unchanged.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Looks at the entry itself, so a link is not a regular file and adds nothing.
    const fs::file_status st = it->symlink_status(ec);
    if (!ec && fs::is_regular_file(st)) {
      const auto size = it->file_size(ec);
      if (!ec) total += size;
    }
    // Clears the error of a single entry, such as a file that has just vanished; otherwise the
    // loop would have no clean state to judge the next step by.
    ec.clear();
  }
}
