/*
 * Works out which accounts and groups a save reads and writes, and from two such footprints
 * whether the saves can be judged in either order. Both builders start from what the
 * administrator's walk reads and add the names the save touches. Names enter the sets lower-cased,
 * so plain set lookups compare them without regard to letter case.
 */
#include "server/admin/judge_footprint.h"

#include <algorithm>

#include "server/settings/ini_values.h"

namespace {

bool Meet(const std::set<std::string>& a, const std::set<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& name) { return b.count(name) != 0; });
}

// Whether what a writes changes what b reads.
bool Changes(const RJudgeFootprint& a, const RJudgeFootprint& b) {
  // Two writers of one name are caught here too, because a written name is also in the read set:
  // two saves of bob meet.
  if (Meet(a.accountsWritten, b.accountsRead) || Meet(a.groupsWritten, b.groupsRead)) return true;
  return b.everyGroupRead && !a.groupsWritten.empty();
}

void Add(std::set<std::string>& names, std::string_view name) {
  // A new account or group has an empty previous name; if kept, it would make any two creations
  // meet.
  if (!name.empty()) names.insert(ini_values::Lower(name));
}

RJudgeFootprint ReadingAdmin(const RJudgeAdmin& admin) {
  RJudgeFootprint footprint;
  // The default of true would make Independent refuse every pair.
  footprint.everything = false;
  Add(footprint.accountsRead, admin.name);
  for (const std::string& group : admin.groups) Add(footprint.groupsRead, group);
  return footprint;
}

void Write(std::set<std::string>& written, std::set<std::string>& read, std::string_view name) {
  Add(written, name);
  Add(read, name);
}

}  // namespace

bool Independent(const RJudgeFootprint& a, const RJudgeFootprint& b) {
  if (a.everything || b.everything) return false;
  return !Changes(a, b) && !Changes(b, a);
}

RJudgeFootprint AccountSaveFootprint(const RJudgeAdmin& admin, std::string_view previousName, std::string_view name,
                                     const std::vector<std::string>& groupsBefore,
                                     const std::vector<std::string>& groupsAfter) {
  RJudgeFootprint footprint = ReadingAdmin(admin);
  Write(footprint.accountsWritten, footprint.accountsRead, previousName);
  Write(footprint.accountsWritten, footprint.accountsRead, name);
  // Sets fold case and duplicates first, so Staff before and staff after is no change of
  // membership.
  std::set<std::string> before;
  std::set<std::string> after;
  for (const std::string& group : groupsBefore) Add(before, group);
  for (const std::string& group : groupsAfter) Add(after, group);
  // Its walk reads every group it lists; a group it joins or leaves has
  // another member list.
  for (const std::string& group : before) {
    footprint.groupsRead.insert(group);
    // From staff and ops to ops and crew, all three are read but only staff and crew are written.
    if (after.count(group) == 0) footprint.groupsWritten.insert(group);
  }
  for (const std::string& group : after) {
    footprint.groupsRead.insert(group);
    if (before.count(group) == 0) footprint.groupsWritten.insert(group);
  }
  return footprint;
}

RJudgeFootprint GroupSaveFootprint(const RJudgeAdmin& admin, std::string_view previousName, std::string_view name) {
  RJudgeFootprint footprint = ReadingAdmin(admin);
  Write(footprint.groupsWritten, footprint.groupsRead, previousName);
  Write(footprint.groupsWritten, footprint.groupsRead, name);
  // Any named group written elsewhere now meets this save, so two group saves wait for each other
  // even under different names.
  footprint.everyGroupRead = true;
  return footprint;
}
