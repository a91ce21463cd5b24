#include "server/runtime/path_utils.h"

#include <array>
#include <cstddef>

#include "server/runtime/text_utils.h"

namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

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
