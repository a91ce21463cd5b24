#include "server/settings/reach_widening.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "server/settings/ini_values.h"
#include "server/settings/reach_book.h"

namespace {

using ini_values::EqualsNoCase;

constexpr RReachRight kTested[] = {RReachRight::kRead, RReachRight::kList, RReachRight::kWrite};

// Members are tested this many at a time between looks at the clock.
constexpr int kMembersPerLook = 64;

void AddField(std::string& key, std::string_view text) {
  key += text;
  key += '\0';
}

void AddList(std::string& key, const std::vector<std::string>& texts) {
  AddField(key, std::to_string(texts.size()));
  for (const std::string& text : texts) AddField(key, text);
}

}  // namespace

std::string RReachChange::Key() const {
  std::string key;
  if (user) {
    AddField(key, "u");
    AddField(key, ini_values::Lower(user->previousName));
    AddField(key, user->name);
    AddList(key, user->access);
    AddList(key, user->groups);
  }
  if (group) {
    AddField(key, group->access ? "g" : "d");
    AddField(key, ini_values::Lower(group->previousName));
    AddField(key, group->name);
    if (group->access) AddList(key, *group->access);
  }
  return key;
}

bool RReachWidening::ReachesNothing(const RReachChange& change) {
  if (change.group || !change.user || !change.user->groups.empty()) return false;
  return std::all_of(std::begin(kTested), std::end(kTested), [&](RReachRight right) {
    return RDomainReach::Grants(change.user->access, right).empty();
  });
}

bool RReachWidening::Run(RReachBook& book, std::int64_t budgetMs) {
  if (!started_ || version_ != book.version()) Restart(book);
  if (done_) return true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(budgetMs, 0));
  auto finish = [this](bool widens) {
    widens_ = widens;
    done_ = true;
    return true;
  };
  if (!userTested_) {
    userTested_ = true;
    if (change_.user && !Holds(book, RulesAfter(book, change_.user->access, change_.user->groups))) {
      return finish(true);
    }
  }
  if (!change_.group) return finish(false);
  auto at = scanning_ ? book.users_.upper_bound(resume_) : book.users_.begin();
  scanning_ = true;
  for (int n = 0; at != book.users_.end(); ++at, ++n) {
    // Each look at the clock comes before a member: resume_ names the
    // last one tested.
    if (budgetMs >= 0 && n > 0 && n % kMembersPerLook == 0 && std::chrono::steady_clock::now() >= end) {
      return false;
    }
    const auto& [name, member] = *at;
    resume_ = name;
    if (!InChangedGroup(member.groups) || IsChangedUser(name)) continue;
    // Accounts with the same rules and groups reach the same places.
    if (!walked_.insert(WalkedKey(member.access, member.groups)).second) continue;
    if (!Holds(book, RulesAfter(book, member.access, member.groups))) return finish(true);
  }
  return finish(false);
}

void RReachWidening::Restart(RReachBook& book) {
  version_ = book.version();
  started_ = true;
  done_ = false;
  widens_ = false;
  userTested_ = false;
  scanning_ = false;
  resume_.clear();
  walked_.clear();
  for (std::size_t r = 0; r < kRights; ++r) {
    held_[r].clear();
    reaches_[r].reset();
  }
}

std::vector<std::string> RReachWidening::RulesAfter(RReachBook& book, std::vector<std::string> access,
                                                    const std::vector<std::string>& groups) const {
  std::vector<std::string> rules = std::move(access);
  for (const std::string& name : groups) {
    const std::vector<std::string>* groupRules = nullptr;
    const RReachChange::Group* changed = change_.group ? &*change_.group : nullptr;
    if (changed != nullptr && EqualsNoCase(name, changed->name)) {
      if (changed->access) groupRules = &*changed->access;
    } else if (changed == nullptr || changed->previousName.empty() || !EqualsNoCase(name, changed->previousName)) {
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
    return EqualsNoCase(group, changed.name) ||
           (!changed.previousName.empty() && EqualsNoCase(group, changed.previousName));
  });
}

bool RReachWidening::IsChangedUser(const std::string& lowerName) const {
  // The user the change saves was tested as the change leaves it.
  return change_.user && (EqualsNoCase(lowerName, change_.user->name) ||
                          (!change_.user->previousName.empty() && EqualsNoCase(lowerName, change_.user->previousName)));
}

bool RReachWidening::Holds(RReachBook& book, const std::vector<std::string>& rules) {
  for (std::size_t r = 0; r < kRights; ++r) {
    const RReachRight right = kTested[r];
    for (const RReachGrant& grant : RDomainReach::Grants(rules, right)) {
      std::string key = grant.Key();
      if (book.Gives(right, key) || held_[r].count(key) != 0) continue;
      if (!reaches_[r]) reaches_[r] = book.Reach(right);
      if (!reaches_[r]->Covers(grant)) return false;
      held_[r].insert(std::move(key));
    }
  }
  return true;
}
