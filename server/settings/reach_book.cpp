#include "server/settings/reach_book.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <utility>

#include "server/settings/ini_values.h"

namespace {

static_assert(static_cast<int>(RReachRight::kList) == 3, "one side of the book for each right");

// Books live on the server thread; tests make them on others.
std::atomic<std::uint64_t> lastVersion{0};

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

std::string WalkedKey(const std::vector<std::string>& access, const std::vector<std::string>& groups) {
  std::string key;
  for (const std::string& rule : access) key += rule + '\n';
  key += '\0';
  for (const std::string& group : groups) key += ini_values::Lower(group) + '\n';
  return key;
}

RReachBook::RReachBook() : version_(++lastVersion) {}

void RReachBook::Changed() { version_ = ++lastVersion; }

void RReachBook::SetUser(std::string_view name, std::vector<std::string> access, std::vector<std::string> groups) {
  const auto [at, added] = users_.try_emplace(ini_values::Lower(name));
  User& user = at->second;
  // A password saved changes nothing the book knows.
  if (!added && user.access == access && user.groups == groups) return;
  user.access = Tight(std::move(access));
  user.groups = Tight(std::move(groups));
  Regive(user, Walk(user));
  Changed();
}

void RReachBook::RemoveUser(std::string_view name) {
  const auto at = users_.find(ini_values::Lower(name));
  if (at == users_.end()) return;
  for (std::size_t right = 0; right < kRights; ++right) TakeBack(at->second.keys[right], right);
  users_.erase(at);
  Changed();
}

void RReachBook::SetGroup(std::string_view name, std::vector<std::string> access) {
  const auto [at, added] = groups_.try_emplace(ini_values::Lower(name));
  if (!added && at->second == access) return;
  at->second = Tight(std::move(access));
  // Thousands of members often share their rules and groups: each such
  // set is walked once.
  std::unordered_map<std::string, Given> walked;
  for (auto& [userName, user] : users_) {
    if (!Names(user.groups, name)) continue;
    const auto [same, first] = walked.try_emplace(WalkedKey(user.access, user.groups));
    if (first) same->second = Walk(user);
    Regive(user, same->second);
  }
  Changed();
}

void RReachBook::RemoveGroup(std::string_view name) {
  const std::string key = ini_values::Lower(name);
  if (groups_.find(key) == groups_.end()) return;
  SetGroup(key, {});
  groups_.erase(key);
  Changed();
}

std::shared_ptr<const RDomainReach> RReachBook::Reach(RReachRight right) {
  Side& side = sides_[static_cast<std::size_t>(right)];
  if (!side.reach) {
    auto reach = std::make_shared<RDomainReach>(right);
    for (const auto& [key, counted] : side.grants) reach->Add(counted.grant);
    side.reach = std::move(reach);
  }
  return side.reach;
}

bool RReachBook::Gives(RReachRight right, const std::string& grantKey) const {
  const Side& side = sides_[static_cast<std::size_t>(right)];
  return side.grants.find(grantKey) != side.grants.end();
}

std::vector<std::string> RReachBook::Rules(const User& user) const {
  std::vector<std::string> rules = user.access;
  for (const std::string& name : user.groups) {
    const auto group = groups_.find(ini_values::Lower(name));
    if (group != groups_.end()) rules.insert(rules.end(), group->second.begin(), group->second.end());
  }
  return rules;
}

RReachBook::Given RReachBook::Walk(const User& user) const {
  Given given;
  const std::vector<std::string> rules = Rules(user);
  for (std::size_t right = 0; right < kRights; ++right) {
    std::vector<std::string>& keys = given.keys[right];
    for (RReachGrant& grant : RDomainReach::Grants(rules, static_cast<RReachRight>(right))) {
      std::string key = grant.Key();
      if (std::find(keys.begin(), keys.end(), key) != keys.end()) continue;
      keys.push_back(std::move(key));
      given.grants[right].push_back(std::move(grant));
    }
  }
  return given;
}

void RReachBook::Regive(User& user, const Given& given) {
  for (std::size_t right = 0; right < kRights; ++right) {
    // Most changes leave a member's grants as they were.
    if (user.keys[right] == given.keys[right]) continue;
    Side& side = sides_[right];
    // The new grants first: one the user gives still is never taken out
    // and put back, which would make the reach again.
    const std::vector<std::string> before = std::exchange(user.keys[right], Tight(given.keys[right]));
    for (std::size_t i = 0; i < given.keys[right].size(); ++i) {
      Counted& counted = side.grants[given.keys[right][i]];
      if (counted.users++ == 0) {
        counted.grant = given.grants[right][i];
        side.reach.reset();
      }
    }
    TakeBack(before, right);
  }
}

void RReachBook::TakeBack(const std::vector<std::string>& keys, std::size_t right) {
  Side& side = sides_[right];
  for (const std::string& key : keys) {
    const auto at = side.grants.find(key);
    if (at == side.grants.end() || --at->second.users > 0) continue;
    side.grants.erase(at);
    side.reach.reset();
  }
}
