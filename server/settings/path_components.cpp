/*
 * Turns the text of an absolute path into lower-case components and joins components back into a
 * key. The root is settled first, as a drive or as the two names of a share, and fills one
 * component; AppendNames then adds the names after it. A failure in either step gives nothing,
 * never part of a path.
 */
#include "server/settings/path_components.h"

#include <algorithm>

#include "server/settings/ini_values.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool OnlyDots(std::string_view name) {
  return name.size() >= 2 && std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; });
}

// The names of rest after its root, or nothing when one climbs.
bool AppendNames(std::string_view rest, std::vector<std::string>& out) {
  std::size_t start = 0;
  // With <= the loop also runs for an empty rest or after a trailing separator; the empty name
  // found there is skipped, and start then passes the end.
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view name = rest.substr(start, end - start);
    if (OnlyDots(name)) return false;
    if (!name.empty() && name != ".") out.push_back(ini_values::Lower(name));
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> AbsolutePathComponents(std::string_view path) {
  std::vector<std::string> out;
  std::string_view rest;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\host\share: both names make the root.
    std::vector<std::string> root;
    std::string_view tail = path.substr(2);
    for (int i = 0; i < 2; ++i) {
      std::size_t end = 0;
      while (end < tail.size() && !IsSeparator(tail[end])) ++end;
      const std::string_view name = tail.substr(0, end);
      // A share without its second name, such as "\\host", fails here in the second round, when
      // tail is empty.
      if (name.empty() || name == "." || OnlyDots(name)) return std::nullopt;
      root.push_back(ini_values::Lower(name));
      tail = end < tail.size() ? tail.substr(end + 1) : std::string_view{};
    }
    out.push_back("\\\\" + root[0] + "\\" + root[1]);
    rest = tail;
  } else if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
    // "C:x" names a folder relative to a drive's current one.
    if (path.size() > 2 && !IsSeparator(path[2])) return std::nullopt;
    out.push_back(ini_values::Lower(path.substr(0, 2)));
    rest = path.substr(2);
  } else {
    return std::nullopt;
  }
  if (!AppendNames(rest, out)) return std::nullopt;
  return out;
}

std::string JoinedComponents(const std::vector<std::string>& components, std::size_t count) {
  std::string out;
  // count must not exceed components.size(). For {"c:", "ftp", "pub"}, 2 gives "c:\ftp" and 0 an
  // empty string.
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += '\\';
    out += components[i];
  }
  return out;
}
