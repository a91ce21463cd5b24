// RGroupChange, ForEachGroupChangeMember: a change of one group that a
// request of a non-System administrator would make, and the accounts it
// touches with their walks before and after it.
//
// The accounts a group change touches: every enabled account that lists
// the group it saves, copies, renames or deletes, by the old name or the
// new. Each is given with its rules as the security layer walks them (its
// own, then its groups' in group order) before the change and after it.
//
//   ForEachGroupChangeMember(*view, change, [&](const std::string& name, auto before, auto after) {
//     return !judge(name, before, after);  // false stops
//   });
//
// Pure over a roster view: any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct RRosterView;

struct RGroupChange {
  std::string previousName;  // empty for a new group
  std::string name;
  std::optional<std::vector<std::string>> access;  // none: deleted

  // Equal for equal changes.
  std::string Key() const;
};

// Calls each for every member the change touches, in no set order, until
// it answers false; false then.
using RGroupMemberVisit = std::function<bool(const std::string& name, const std::vector<std::string>& before,
                                             const std::vector<std::string>& after)>;
bool ForEachGroupChangeMember(const RRosterView& view, const RGroupChange& change, const RGroupMemberVisit& each);
