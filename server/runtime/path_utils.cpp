#include "server/runtime/path_utils.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "server/runtime/text_utils.h"

namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (FoldUpper(text[i]) != prefix[i]) return false;
  }
  return true;
}

// Length of the device name that the text begins with, or 0.
std::size_t DeviceNameLength(std::string_view text) {
  if ((StartsWithFolded(text, "COM") || StartsWithFolded(text, "LPT")) && text.size() > 3 &&
      IsDigit(text[3])) {
    return 4;
  }
  static constexpr std::array<std::string_view, 8> kNames = {
      "CON", "AUX", "PRN", "CLOCK$", "STDOUT", "STDERR", "STDIN", "TRUENAME"};
  for (std::string_view name : kNames) {
    if (StartsWithFolded(text, name)) return name.size();
  }
  return 0;
}

// What may follow a device name: the end, '.', '\', or ':' followed by one
// of those.
bool EndsDeviceName(std::string_view rest) {
  if (rest.empty() || rest[0] == '.' || rest[0] == '\\') return true;
  if (rest[0] != ':') return false;
  return rest.size() == 1 || rest[1] == '.' || rest[1] == '\\';
}

// The names of text between runs of separators (a backslash or '/').
std::vector<std::string_view> Names(std::string_view text) {
  std::vector<std::string_view> names;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// A drive or share path already in the one spelling: no '/', one '\'
// between names, no "." or ".." name, no '\' at the end but a drive
// root's. It may miss such a path (a share named ".."), never takes another.
bool SpelledAlready(std::string_view path) {
  const bool drive = path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && path[2] == '\\';
  const bool share = path.size() >= 3 && path[0] == '\\' && path[1] == '\\';
  return (drive || share) && path.find('/') == std::string_view::npos &&
         path.find("\\\\", 1) == std::string_view::npos && !HasDotName(path) &&
         (path.back() != '\\' || IsDriveRoot(path));
}

}  // namespace

bool HasDeviceName(std::string_view path) {
  std::size_t pos = 0;
  while (pos < path.size()) {
    if (path[pos] == '\\') {
      ++pos;
      continue;
    }
    // The rest of the path, not just the component: what follows the name
    // decides, and a '\' there ends the component anyway.
    const std::string_view rest = path.substr(pos);
    const std::size_t length = DeviceNameLength(rest);
    if (length > 0 && EndsDeviceName(rest.substr(length))) return true;
    const std::size_t next = path.find('\\', pos);
    if (next == std::string_view::npos) break;
    pos = next;
  }
  return false;
}

bool HasWildcard(std::string_view path) {
  return path.find_first_of("*?") != std::string_view::npos;
}

bool IsShareRoot(std::string_view path) {
  if (path.size() < 2 || path[0] != '\\' || path[1] != '\\') return false;
  const std::size_t serverEnd = path.find('\\', 2);
  if (serverEnd == std::string_view::npos || serverEnd == 2) return false;
  if (serverEnd + 1 == path.size()) return false;  // no share name
  return path.find('\\', serverEnd + 1) == std::string_view::npos;
}

bool IsDriveRoot(std::string_view path) {
  return path.size() == 3 && IsLetter(path[0]) && path[1] == ':' && path[2] == '\\';
}

bool IsDriveOrSharePath(std::string_view path) {
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') return path.size() == 2 || IsSeparator(path[2]);
  if (path.size() < 5 || !IsSeparator(path[0]) || !IsSeparator(path[1])) return false;
  const std::size_t serverEnd = path.find_first_of("\\/", 2);
  return serverEnd != std::string_view::npos && serverEnd > 2 && serverEnd + 1 < path.size() &&
         !IsSeparator(path[serverEnd + 1]);
}

bool HasDotName(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("\\/", start), path.size());
    const std::string_view name = path.substr(start, end - start);
    if (name == "." || name == "..") return true;
    start = end + 1;
  }
  return false;
}

std::string StoredPathSpelling(std::string_view path) {
  // Every reader matches a path with wildcards name by name as written.
  // Most stored paths are spelled so already: they cost no work.
  if (HasWildcard(path) || SpelledAlready(path)) return std::string(path);
  const std::size_t lead = std::min(path.find_first_not_of("\\/"), path.size());
  std::vector<std::string_view> names = Names(path);
  const bool share = lead >= 2 && !names.empty();
  // C:\x, or the FTP way of writing it, \C:\x; C: alone is a name.
  const bool drive =
      lead <= 1 && IsDriveOrSharePath(path.substr(lead)) && path.find_first_of("\\/") != std::string_view::npos;
  // What no reader can place stays as written: a name, a path relative to
  // a folder that only its use knows, one from no drive or share.
  if (!share && !drive) return std::string(path);

  // The drive (C:) or the share (\\host\share) the names hang below.
  std::string root = share ? "\\" : "";
  for (std::size_t i = 0; i < (share ? 2u : 1u) && !names.empty(); ++i) {
    root += (share ? "\\" : "") + std::string(names.front());
    names.erase(names.begin());
  }
  std::vector<std::string_view> kept;
  for (std::string_view name : names) {
    if (name == ".") continue;
    if (name == "..") {
      if (!kept.empty()) kept.pop_back();  // never above the root
      continue;
    }
    kept.push_back(name);
  }
  std::string out = root;
  for (std::string_view name : kept) {
    out += '\\';
    out += name;
  }
  if (kept.empty() && drive) out += '\\';  // a drive root keeps its '\' (C:\)
  return out;
}
