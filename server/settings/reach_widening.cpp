/*
 * Finds the accounts in a book that list a changed group and gives each one's rules before and
 * after the change, leaving the book as it is. Next picks an account with InChangedGroup and has
 * Rules build both lists. The walk keeps its place between calls, so it can be spread over slices.
 */
#include "server/settings/reach_widening.h"

#include <algorithm>
#include <utility>

#include "server/settings/ini_values.h"
#include "server/settings/reach_book.h"

namespace {

using ini_values::EqualsNoCase;

void AddField(std::string& key, std::string_view text) {
  key += text;
  // The zero byte keeps neighbouring fields apart: "ab", "c" and "a", "bc" give different keys.
  key += '\0';
}

}  // namespace

std::string RReachChange::Key() const {
  std::string key;
  if (group) {
    AddField(key, group->access ? "g" : "d");
    AddField(key, ini_values::Lower(group->previousName));
    AddField(key, group->name);
    if (group->access) {
      AddField(key, std::to_string(group->access->size()));
      for (const std::string& rule : *group->access) AddField(key, rule);
    }
  }
  return key;
}

bool RReachWidening::Next(const RReachBook& book, std::string& name, std::vector<std::string>& before,
                          std::vector<std::string>& after) {
  if (!change_.group) return false;
  // Resumes by name, so no iterator into the book is held between calls.
  auto at = scanning_ ? book.users_.upper_bound(resume_) : book.users_.begin();
  scanning_ = true;
  for (; at != book.users_.end(); ++at) {
    const auto& [lowerName, member] = *at;
    // Set for skipped accounts too, so that a call after the end finds nothing again.
    resume_ = lowerName;
    if (!InChangedGroup(member.groups)) continue;
    name = lowerName;
    before = Rules(book, member.access, member.groups, false);
    after = Rules(book, member.access, member.groups, true);
    return true;
  }
  return false;
}

std::vector<std::string> RReachWidening::Rules(const RReachBook& book, const std::vector<std::string>& access,
                                               const std::vector<std::string>& groups, bool after) const {
  std::vector<std::string> rules = access;
  const RReachChange::Group& changed = *change_.group;
  for (const std::string& name : groups) {
    const std::vector<std::string>* groupRules = nullptr;
    // Tested before the old name, since a save without a rename has both equal. Renaming g_deny to
    // g_gone takes g_deny's rules from an account listing only g_deny. A deleted group leaves
    // groupRules null and adds nothing.
    if (after && EqualsNoCase(name, changed.name)) {
      if (changed.access) groupRules = &*changed.access;
    } else if (!after || changed.previousName.empty() || !EqualsNoCase(name, changed.previousName)) {
      // A group renamed away is gone under its old name.
      const auto at = book.groups_.find(ini_values::Lower(name));
      if (at != book.groups_.end()) groupRules = &at->second;
    }
    if (groupRules != nullptr) rules.insert(rules.end(), groupRules->begin(), groupRules->end());
  }
  return rules;
}

bool RReachWidening::InChangedGroup(const std::vector<std::string>& groups) const {
  const RReachChange::Group& changed = *change_.group;
  return std::any_of(groups.begin(), groups.end(), [&](const std::string& group) {
    // An empty previous name means a new group and must match no entry.
    return EqualsNoCase(group, changed.name) ||
           (!changed.previousName.empty() && EqualsNoCase(group, changed.previousName));
  });
}
