#include "server/settings/reach_book.h"

#include <algorithm>
#include <utility>

#include "server/settings/ini_values.h"

namespace {

bool Names(const std::vector<std::string>& groups, std::string_view group) {
  return std::any_of(groups.begin(), groups.end(),
                     [&](const std::string& g) { return ini_values::EqualsNoCase(g, group); });
}

// The book keeps 100,000 users' rules: without the spare room of the
// lists and texts a store or a request built them in.
std::vector<std::string> Tight(std::vector<std::string> texts) {
  for (std::string& text : texts) text.shrink_to_fit();
  texts.shrink_to_fit();
  return texts;
}

}  // namespace

void RReachBook::SetUser(std::string_view name, std::vector<std::string> access, std::vector<std::string> groups) {
  User& user = users_[ini_values::Lower(name)];
  user.access = Tight(std::move(access));
  user.groups = Tight(std::move(groups));
  Regive(user);
}

void RReachBook::RemoveUser(std::string_view name) {
  const auto at = users_.find(ini_values::Lower(name));
  if (at == users_.end()) return;
  TakeBack(at->second.keys);
  users_.erase(at);
}

void RReachBook::SetGroup(std::string_view name, std::vector<std::string> access) {
  groups_[ini_values::Lower(name)] = Tight(std::move(access));
  for (auto& [userName, user] : users_) {
    if (Names(user.groups, name)) Regive(user);
  }
}

void RReachBook::RemoveGroup(std::string_view name) {
  const std::string key = ini_values::Lower(name);
  if (groups_.find(key) == groups_.end()) return;
  SetGroup(key, {});
  groups_.erase(key);
}

std::shared_ptr<const RDomainReach> RReachBook::Reach() {
  if (!reach_) {
    auto reach = std::make_shared<RDomainReach>();
    for (const auto& [key, counted] : grants_) reach->Add(counted.grant);
    reach_ = std::move(reach);
  }
  return reach_;
}

std::vector<std::string> RReachBook::Rules(const User& user) const {
  std::vector<std::string> rules = user.access;
  for (const std::string& name : user.groups) {
    const auto group = groups_.find(ini_values::Lower(name));
    if (group != groups_.end()) rules.insert(rules.end(), group->second.begin(), group->second.end());
  }
  return rules;
}

void RReachBook::Give(User& user) {
  for (RReachGrant& grant : RDomainReach::Grants(Rules(user))) {
    std::string key = grant.Key();
    if (std::find(user.keys.begin(), user.keys.end(), key) != user.keys.end()) continue;
    Counted& counted = grants_[key];
    if (counted.users++ == 0) {
      counted.grant = std::move(grant);
      reach_.reset();
    }
    user.keys.push_back(std::move(key));
  }
}

void RReachBook::Regive(User& user) {
  // The new grants first: one the user gives still is never taken out and
  // put back, which would make the reach again.
  const std::vector<std::string> given = std::exchange(user.keys, {});
  Give(user);
  TakeBack(given);
}

void RReachBook::TakeBack(const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    const auto at = grants_.find(key);
    if (at == grants_.end() || --at->second.users > 0) continue;
    grants_.erase(at);
    reach_.reset();
  }
}
