#include "server/settings/domain_reach.h"

#include <algorithm>

#include "platform/file_reach.h"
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

// As the security layer reads a rule: the rights after the last '|', in
// either letter case.
bool GrantsReadOrList(std::string_view rights) {
  return rights.find_first_of("RrLl") != std::string_view::npos;
}

bool HostWithin(const std::string& host, const std::string& folder) {
  if (folder == "/") return true;
  return host.starts_with(folder) && (host.size() == folder.size() || host[folder.size()] == '/');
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

std::optional<RReachPlace> RDomainReach::Place(std::string_view path) {
  std::optional<std::vector<std::string>> components = AbsolutePathComponents(path);
  if (!components) return std::nullopt;
  RReachPlace place{std::move(*components), {}};
  if (!plat::HostLocation(path, place.host)) return std::nullopt;
  return place;
}

void RDomainReach::AddRule(std::string_view rule) {
  const std::size_t bar = rule.rfind('|');
  if (bar == std::string_view::npos || !GrantsReadOrList(rule.substr(bar + 1))) return;
  const std::string_view folder = rule.substr(0, bar);
  if (folder == "\\") {
    everything_ = true;
    return;
  }
  if (folder.find_first_of("*?") != std::string_view::npos) return;
  if (std::optional<std::vector<std::string>> components = AbsolutePathComponents(folder)) {
    folders_.push_back({std::string(folder), std::move(*components)});
  }
}

bool RDomainReach::Holds(std::string_view path) const {
  const std::optional<RReachPlace> place = Place(path);
  return place && Holds(*place);
}

bool RDomainReach::Holds(const RReachPlace& place) const {
  if (everything_) return true;
  // The host is asked only for a folder whose text holds the path.
  return std::any_of(folders_.begin(), folders_.end(), [&](const Folder& folder) {
    return HoldsByText(folder, place.components) && HoldsByHost(folder, place.host);
  });
}

bool RDomainReach::HoldsByText(const Folder& folder, const std::vector<std::string>& components) {
  return folder.components.size() <= components.size() &&
         std::equal(folder.components.begin(), folder.components.end(), components.begin());
}

bool RDomainReach::HoldsByHost(const Folder& folder, const std::string& host) {
  std::string location;
  return plat::HostLocation(folder.text, location) && HostWithin(host, location);
}

std::string RDomainReach::FolderHolding(std::string_view windowsPath) const {
  const std::optional<RReachPlace> place = Place(windowsPath);
  if (!place) return {};
  const Folder* deepest = nullptr;
  for (const Folder& folder : folders_) {
    if (deepest != nullptr && deepest->components.size() >= folder.components.size()) continue;
    if (HoldsByText(folder, place->components) && HoldsByHost(folder, place->host)) deepest = &folder;
  }
  return deepest != nullptr ? deepest->text : std::string();
}

bool RDomainReach::HoldsHostLocation(std::string_view hostPath) const {
  if (hostPath.empty() || hostPath.front() != '/') return false;
  if (everything_) return true;
  const std::string host(hostPath);
  return std::any_of(folders_.begin(), folders_.end(),
                     [&](const Folder& folder) { return HoldsByHost(folder, host); });
}
