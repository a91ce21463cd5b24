#include "server/admin/link_destination.h"

#include <cctype>
#include <optional>
#include <string_view>

#include "server/settings/path_components.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

struct Name {
  std::string_view text;  // blanks around it dropped
  std::size_t end;        // where it ends in the path
};

std::vector<Name> Names(std::string_view path) {
  std::vector<Name> names;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string_view name = path.substr(start, end - start);
    while (!name.empty() && IsBlank(name.front())) name.remove_prefix(1);
    while (!name.empty() && IsBlank(name.back())) name.remove_suffix(1);
    names.push_back({name, end});
    start = end + 1;
  }
  return names;
}

bool OnlyDots(std::string_view name) { return name.find_first_not_of('.') == std::string_view::npos; }

// A relative path that never climbs above where it starts.
bool StaysBelow(std::string_view path) {
  for (const Name& name : Names(path)) {
    if (name.text.empty() || name.text == ".") continue;
    if (OnlyDots(name.text) || name.text.find(':') != std::string_view::npos) return false;
  }
  return true;
}

// The relative path joined to base (a root and names). Nothing for a name
// of three or more dots, which the path layer shortens to nothing.
std::optional<std::string> Joined(std::vector<std::string> base, std::string_view path) {
  for (const Name& name : Names(path)) {
    if (name.text.empty() || name.text == ".") continue;
    if (name.text == "..") {
      if (base.size() > 1) base.pop_back();
      continue;
    }
    if (OnlyDots(name.text)) return std::nullopt;
    base.emplace_back(name.text);
  }
  std::string out = base.front() + "\\";
  for (std::size_t i = 1; i < base.size(); ++i) out += (i > 1 ? "\\" : "") + base[i];
  return out;
}

// The part after the last "~" name, or nothing without one.
std::optional<std::string_view> AfterHome(std::string_view path) {
  std::optional<std::string_view> after;
  for (const Name& name : Names(path)) {
    if (name.text == "~") after = path.substr(name.end);
  }
  return after;
}

}  // namespace

std::vector<std::string> LinkDestinations(const std::string& folder, const std::string& destination) {
  const std::string_view d = destination;
  // As written: a share, or a drive with more after it than "C:".
  if ((d.size() >= 2 && IsSeparator(d[0]) && IsSeparator(d[1])) || (d.size() > 2 && d[1] == ':')) {
    return {destination};
  }
  if (std::optional<std::string_view> rest = AfterHome(d)) {
    if (StaysBelow(*rest)) return {};
    return {destination};
  }
  std::optional<std::vector<std::string>> base;
  if (folder.find('%') == std::string::npos) base = AbsolutePathComponents(folder);
  // A listing reads a destination that starts with one separator from
  // the root of the folder's drive: no session folder holds that.
  if (!base) {
    if (!d.empty() && !IsSeparator(d[0]) && StaysBelow(d)) return {};
    return {destination};
  }
  std::vector<std::string> out = {Joined(*base, d).value_or(destination)};
  if (!d.empty() && IsSeparator(d[0])) {
    // A listing reads it from the root; "\c\x" is the FTP way of writing C:\x.
    if (d.size() >= 2 && std::isalpha(static_cast<unsigned char>(d[1])) && (d.size() == 2 || IsSeparator(d[2]))) {
      out.push_back(Joined({std::string(1, d[1]) + ":"}, d.substr(2)).value_or(destination));
    } else {
      out.push_back(Joined({base->front()}, d).value_or(destination));
    }
  }
  return out;
}
