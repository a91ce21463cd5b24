/*
 * Works out which accounts a change of one group touches and what rules each would have before and
 * after it, without altering the roster. ForEachGroupChangeMember picks the members through Names,
 * builds both rule lists with Rules and hands them to the visitor, whose false answer ends the
 * walk. Key turns a change into one string by which equal changes can be recognised.
 */
#include "server/settings/group_change.h"

#include <algorithm>

#include "server/settings/account_roster.h"
#include "server/settings/ini_values.h"

namespace {

using ini_values::EqualsNoCase;

void AddField(std::string& key, std::string_view text) {
  key += text;
  // The closing NUL keeps fields apart: without it "ab" then "c" would give the same key as "a"
  // then "bc".
  key += '\0';
}

bool Names(const RGroupChange& change, const std::string& group) {
  return EqualsNoCase(group, change.name) || (!change.previousName.empty() && EqualsNoCase(group, change.previousName));
}

// The rules of a member, before or after the change.
std::vector<std::string> Rules(const RRosterView& view, const RGroupChange& change, const RRosterView::Member& member,
                               bool after) {
  std::vector<std::string> rules = member.access;
  for (const std::string& name : member.groups) {
    const std::vector<std::string>* groupRules = nullptr;
    // With staff renamed to crew, a member listing staff gets nothing for it afterwards, while one
    // listing crew gets the change's rules. A deletion leaves groupRules null.
    if (after && EqualsNoCase(name, change.name)) {
      if (change.access) groupRules = &*change.access;
    } else if (!after || change.previousName.empty() || !EqualsNoCase(name, change.previousName)) {
      // A group renamed away is gone under its old name.
      const auto at = view.groups->find(ini_values::Lower(name));
      if (at != view.groups->end()) groupRules = &at->second;
    }
    if (groupRules != nullptr) rules.insert(rules.end(), groupRules->begin(), groupRules->end());
  }
  return rules;
}

}  // namespace

std::string RGroupChange::Key() const {
  std::string key;
  AddField(key, access ? "g" : "d");
  AddField(key, ini_values::Lower(previousName));
  AddField(key, name);
  if (access) {
    AddField(key, std::to_string(access->size()));
    for (const std::string& rule : *access) AddField(key, rule);
  }
  return key;
}

bool ForEachGroupChangeMember(const RRosterView& view, const RGroupChange& change, const RGroupMemberVisit& each) {
  for (const auto& shard : view.users) {
    if (!shard) continue;
    for (const auto& entry : *shard) {
      const RRosterView::Member& member = entry.second;
      if (std::none_of(member.groups.begin(), member.groups.end(),
                       [&](const std::string& group) { return Names(change, group); })) {
        continue;
      }
      if (!each(member.name, Rules(view, change, member, false), Rules(view, change, member, true))) return false;
    }
  }
  return true;
}
