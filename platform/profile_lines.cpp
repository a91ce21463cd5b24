/*
 * Splits a profile text into lines, classifies each line, and compares and hashes names without
 * regard to ASCII case. SplitLines and ParseLine return views, so the text must outlive their
 * results. Comparison, hash and folded copies all go through Fold, so lookups by any of them
 * agree.
 */
#include "platform/profile_lines.h"

#include <algorithm>
#include <string>

namespace plat::profile_internal {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Bytes outside a-z, UTF-8 sequences included, pass unchanged and the length stays the same, so
// SameName can reject on size first.
char Fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::vector<Line> SplitLines(std::string_view file) {
  std::vector<Line> lines;
  // One allocation for a file of 100,000 accounts, not a score of copies.
  lines.reserve(static_cast<std::size_t>(std::count(file.begin(), file.end(), '\n')) + 1);
  std::size_t pos = file.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
  while (pos < file.size()) {
    std::size_t lf = file.find('\n', pos);
    std::size_t end = lf == std::string_view::npos ? file.size() : lf;
    std::size_t next = lf == std::string_view::npos ? file.size() : lf + 1;
    std::string_view text = file.substr(pos, end - pos);
    // Also drops a lone CR at the end of the file. The cut ending stays recoverable from the
    // offsets: "a\r\nb" gives "a" with start 0 and next 3.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    lines.push_back({text, pos, next});
    pos = next;
  }
  return lines;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

void AppendFolded(std::string& out, std::string_view name) {
  for (char c : name) out += Fold(c);
}

std::string Folded(std::string_view name) {
  std::string folded;
  AppendFolded(folded, name);
  return folded;
}

std::size_t FoldedHash(std::string_view name) {
  // FNV-1a over the upper-case form.
  std::size_t hash = 14695981039346656037ull;
  for (char c : name) {
    hash ^= static_cast<unsigned char>(Fold(c));
    hash *= 1099511628211ull;
  }
  return hash;
}

ParsedLine ParseLine(std::string_view raw) {
  std::string_view text = Trim(raw);
  ParsedLine p;
  if (text.empty() || text.front() == ';') return p;
  if (text.front() == '[') {
    std::size_t close = text.find(']');
    if (close != std::string_view::npos) {
      p.kind = Kind::kSection;
      p.name = Trim(text.substr(1, close - 1));
    }
    // An unclosed header such as "[a=b" stays kOther and is not read as a key.
    return p;
  }
  // The first '=' splits: "a=b=c" is key a with value "b=c".
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return p;
  p.name = Trim(text.substr(0, eq));
  if (p.name.empty()) return p;
  p.kind = Kind::kKey;
  p.value = Trim(text.substr(eq + 1));
  return p;
}

std::string_view Unquote(std::string_view value) {
  // The size test keeps a single quote character from counting as both ends.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace plat::profile_internal
