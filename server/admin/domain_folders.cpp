/*
 * Decides by text alone whether Windows-style paths lie inside a set of folders; nothing here
 * looks at the disk. AbsolutePathComponents turns a path into a list of lower-case components, and
 * both Add and Holds go through it, so folders and paths are compared in the same form.
 * FirstOutside walks the domain's users and then its groups, ticks off the paths that each home
 * folder or rule folder holds, and stops early once none is left.
 */
#include "server/admin/domain_folders.h"

#include <algorithm>

#include "server/settings/ini_values.h"
#include "server/settings/setup_manager.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "..", "..." and the like: the path layer drops trailing dots, so any of
// them may climb.
bool OnlyDots(std::string_view name) {
  // A single dot is left to AppendNames, which drops it instead of refusing the path.
  return name.size() >= 2 && std::all_of(name.begin(), name.end(), [](char c) { return c == '.'; });
}

// The names of rest after its root, or nothing when one climbs.
bool AppendNames(std::string_view rest, std::vector<std::string>& out) {
  std::size_t start = 0;
  // The bound includes rest.size(), so a trailing separator gives one last empty name, which is
  // dropped below.
  while (start <= rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view name = rest.substr(start, end - start);
    // Climbing is refused, not resolved. Names already appended stay in out, so the caller must
    // discard it on false.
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
      if (name.empty() || name == "." || OnlyDots(name)) return std::nullopt;
      root.push_back(ini_values::Lower(name));
      // Without a second separator the tail becomes empty, so "\\host" alone fails on the next
      // turn.
      tail = end < tail.size() ? tail.substr(end + 1) : std::string_view{};
    }
    // Host and share are joined into one component: "\\Files\Pub\a" gives {"\\files\pub", "a"}. No
    // folder can therefore stand for a whole host.
    out.push_back("\\\\" + root[0] + "\\" + root[1]);
    rest = tail;
  } else if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
    // "C:x" names a folder relative to a drive's current one.
    if (path.size() > 2 && !IsSeparator(path[2])) return std::nullopt;
    // "C:\FTP\.\Bob\" ends up as {"c:", "ftp", "bob"}, and a bare "C:" counts as the drive's root.
    out.push_back(ini_values::Lower(path.substr(0, 2)));
    rest = path.substr(2);
  } else {
    return std::nullopt;
  }
  if (!AppendNames(rest, out)) return std::nullopt;
  return out;
}

std::optional<std::size_t> RDomainFolders::FirstOutside(RSetupManager& hub, int domainId,
                                                        const std::vector<std::string>& paths) {
  std::vector<bool> held(paths.size(), false);
  std::size_t left = paths.size();
  // True once every path is held.
  auto place = [&](std::string_view folder) {
    RDomainFolders one;
    one.Add(folder);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      // Skipping held paths keeps left from being lowered twice for one path, which would make the
      // unsigned count wrap.
      if (!held[i] && one.Holds(paths[i])) {
        held[i] = true;
        --left;
      }
    }
    return left == 0;
  };
  auto placeRules = [&](const std::vector<std::string>& rules) {
    // Stops at the rule that places the last open path, not at the first rule that holds one.
    return std::any_of(rules.begin(), rules.end(),
                       [&](const std::string& rule) { return place(ini_values::BeforeBar(rule)); });
  };
  // Without this, an empty list for a domain with no accounts would reach the last line and return
  // index 0.
  if (left == 0) return std::nullopt;

  std::vector<std::string> names;
  std::vector<bool> enabled;
  hub.GetUserList(names, enabled, domainId);
  for (const std::string& name : names) {
    RUserSettings user;
    // An account that cannot be looked up reaches nothing, so a path only it could hold is
    // reported as outside.
    if (!hub.LookupAccount(&user, nullptr, name, domainId)) continue;
    if (place(user.HomeDir) || placeRules(user.Access)) return std::nullopt;
  }
  hub.GetGroupList(names, domainId);
  for (const std::string& name : names) {
    RGroupSettings group;
    if (!hub.LookupAccount(nullptr, &group, name, domainId)) continue;
    if (placeRules(group.Access)) return std::nullopt;
  }
  // Here left is above zero, so the search finds an open path before the end.
  return static_cast<std::size_t>(std::find(held.begin(), held.end(), false) - held.begin());
}

void RDomainFolders::Add(std::string_view folder) {
  if (std::optional<std::vector<std::string>> components = AbsolutePathComponents(folder)) {
    folders_.push_back(std::move(*components));
  }
}

bool RDomainFolders::Holds(std::string_view path) const {
  const std::optional<std::vector<std::string>> components = AbsolutePathComponents(path);
  if (!components) return false;
  return std::any_of(folders_.begin(), folders_.end(), [&](const std::vector<std::string>& folder) {
    // The size test must come first, since std::equal reads as many components of the path as the
    // folder has.
    return folder.size() <= components->size() && std::equal(folder.begin(), folder.end(), components->begin());
  });
}
