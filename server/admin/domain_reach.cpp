/*
 * Tests paths against the folders that access rules open, first by their text and then by where
 * the host says they lead. AddRule sorts rules into folders or the flag for everything, Place
 * prepares a path for comparison, and Holds matches the two. Require places its paths once, walks
 * users and then groups with a separate reach for each account, and throws for the first path left
 * over.
 */
#include "server/admin/domain_reach.h"

#include <algorithm>

#include "platform/file_reach.h"
#include "server/admin/admin_error.h"
#include "server/settings/ini_values.h"
#include "server/settings/setup_manager.h"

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
    // The whole path is given up, even where the climb would end inside the same folder.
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
  // The root needs its own case: in "/srv" the character after "/" is "s", so the test below would
  // refuse it.
  if (folder == "/") return true;
  // "/srv/ftp" holds "/srv/ftp/a" but not "/srv/ftp2", because the character at index 8 must be a
  // slash.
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
      // The root takes exactly two real names, so "\\host\..\x" is refused before any component is
      // stored.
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
  // The host is asked last, so text that cannot be placed costs no lookup.
  if (!plat::HostLocation(path, place.host)) return std::nullopt;
  return place;
}

void RDomainReach::AddRule(std::string_view rule) {
  const std::size_t bar = rule.rfind('|');
  // A rule without a bar carries no rights and is dropped.
  if (bar == std::string_view::npos || !GrantsReadOrList(rule.substr(bar + 1))) return;
  const std::string_view folder = rule.substr(0, bar);
  // Must be tested before the folder is split: "\" has no drive, so AbsolutePathComponents would
  // reject it and the rule would be lost.
  if (folder == "\\") {
    everything_ = true;
    return;
  }
  if (folder.find_first_of("*?") != std::string_view::npos) return;
  if (std::optional<std::vector<std::string>> components = AbsolutePathComponents(folder)) {
    // The text is kept beside the components because Holds asks the host about it later.
    folders_.push_back({std::string(folder), std::move(*components)});
  }
}

bool RDomainReach::Holds(std::string_view path) const {
  const std::optional<RReachPlace> place = Place(path);
  // A path that cannot be placed is refused here even when a rule opens everything, as the flag is
  // only read in the other overload.
  return place && Holds(*place);
}

bool RDomainReach::Holds(const RReachPlace& place) const {
  if (everything_) return true;
  return std::any_of(folders_.begin(), folders_.end(), [&](const Folder& folder) {
    if (folder.components.size() > place.components.size() ||
        !std::equal(folder.components.begin(), folder.components.end(), place.components.begin())) {
      return false;
    }
    // The host is asked only for a folder whose text holds the path.
    std::string host;
    // The folder is located anew at each test, so a link changed since AddRule counts as it stands
    // now. A folder the host cannot locate holds nothing.
    return plat::HostLocation(folder.text, host) && HostWithin(place.host, host);
  });
}

void RDomainReach::Require(RSetupManager& hub, int domainId, const std::vector<RReachPath>& paths,
                           std::string_view first) {
  // Runs parallel to paths. An entry without a place is not counted in left and never becomes
  // held, so it cannot prolong the walk but is still refused at the end.
  std::vector<std::optional<RReachPlace>> places;
  std::vector<bool> held(paths.size(), false);
  std::size_t left = 0;
  for (const RReachPath& p : paths) {
    places.push_back(Place(p.path));
    if (places.back()) ++left;
  }
  // True once every path that can be placed is held.
  auto place = [&](const std::vector<std::string>& rules) {
    RDomainReach one;
    for (const std::string& rule : rules) one.AddRule(rule);
    for (std::size_t i = 0; i < paths.size() && left > 0; ++i) {
      // With "C:\ftp\a" and "x\y", left starts at 1; once the first is held the walk ends, and the
      // second is the one refused.
      if (held[i] || !places[i] || !one.Holds(*places[i])) continue;
      held[i] = true;
      --left;
    }
    return left == 0;
  };

  // When no path can be placed, no account is read at all.
  bool done = left == 0;
  std::vector<std::string> names;
  std::vector<bool> enabled;
  if (!done) {
    hub.GetUserList(names, enabled, domainId);
    const auto named = std::find_if(names.begin(), names.end(),
                                    [&](const std::string& name) { return ini_values::EqualsNoCase(name, first); });
    // Moves the named account to the front and keeps the others in order: {ann, bob, admin}
    // becomes {admin, ann, bob}. Only names is rotated, so enabled no longer matches it by index.
    if (named != names.end()) std::rotate(names.begin(), named, named + 1);
  }
  for (std::size_t n = 0; !done && n < names.size(); ++n) {
    RUserSettings user;
    if (hub.LookupAccount(&user, nullptr, names[n], domainId)) done = place(user.Access);
  }
  // Reuses names for the groups. When done is already set it still lists users, but the loop below
  // does not run.
  if (!done) hub.GetGroupList(names, domainId);
  for (std::size_t n = 0; !done && n < names.size(); ++n) {
    RGroupSettings group;
    if (hub.LookupAccount(nullptr, &group, names[n], domainId)) done = place(group.Access);
  }
  const auto outside = std::find(held.begin(), held.end(), false);
  // An empty list of paths ends here as well.
  if (outside == held.end()) return;
  const std::string_view key = paths[static_cast<std::size_t>(outside - held.begin())].key;
  throw RFTPException(kAdminAccessDenied, "550 " + std::string(key) + " is outside the domain's folders");
}
