#include "server/runtime/wildcard_match.h"

#include <cstddef>

#include "server/runtime/text_utils.h"

namespace {

constexpr std::size_t kNotFound = std::string_view::npos;

// Position of the first character at or after from that equals c (both
// upper-cased), or kNotFound.
std::size_t FindFolded(std::string_view name, std::size_t from, char c) {
  const char wanted = FoldUpper(c);
  for (std::size_t i = from; i < name.size(); ++i) {
    if (FoldUpper(name[i]) == wanted) return i;
  }
  return kNotFound;
}

}  // namespace

bool WildcardMatch(std::string_view name, std::string_view pattern) {
  if (pattern == "*" || pattern == "*.*") return true;

  std::size_t n = 0;  // name position
  std::size_t p = 0;  // pattern position
  // Retry state of the most recent '*': the pattern position of its anchor
  // and the name position from which the anchor is searched again.
  bool canRetry = false;
  std::size_t anchor = 0;
  std::size_t retryFrom = 0;

  // Searches the anchor again; every retry starts further right in the name,
  // so the loop below ends.
  auto retry = [&]() {
    const std::size_t found = FindFolded(name, retryFrom, pattern[anchor]);
    if (found == kNotFound) return false;
    n = found + 1;
    p = anchor + 1;
    retryFrom = found + 1;
    return true;
  };

  while (true) {
    const bool nameEnd = n == name.size();
    const bool patternEnd = p == pattern.size();
    if (nameEnd && patternEnd) return true;
    // A last '*' matches the empty rest too: "a" matches "a*".
    if (nameEnd) return p + 1 == pattern.size() && pattern[p] == '*';
    if (patternEnd) {
      if (!canRetry || !retry()) return false;
      continue;
    }
    const char pc = pattern[p];
    if (pc == '*') {
      if (p + 1 == pattern.size()) return true;
      const std::size_t found = FindFolded(name, n, pattern[p + 1]);
      if (found == kNotFound) return false;
      canRetry = true;
      anchor = p + 1;
      retryFrom = found + 1;
      n = found + 1;
      p += 2;
    } else if (pc == '?') {
      canRetry = false;
      if (n == 0 && name[0] == '.') return false;
      ++n;
      ++p;
    } else if (FoldUpper(name[n]) == FoldUpper(pc)) {
      ++n;
      ++p;
    } else {
      if (!canRetry || !retry()) return false;
    }
  }
}
