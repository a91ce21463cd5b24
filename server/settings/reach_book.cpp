#include "server/settings/reach_book.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <set>
#include <utility>

#include "server/settings/ini_values.h"

namespace {

static_assert(static_cast<int>(RReachRight::kList) == 3, "one side of the book for each right");

// Books live on the server thread; tests make them on others.
std::atomic<std::uint64_t> lastVersion{0};

// The book keeps 100,000 users' rules: without the spare room of the
// lists and texts a store or a request built them in.
std::vector<std::string> Tight(std::vector<std::string> texts) {
  for (std::string& text : texts) text.shrink_to_fit();
  texts.shrink_to_fit();
  return texts;
}

// An account's rules that refuse some right (those that grant every right
// take out nothing): what a walk meets before its groups' rules and may
// change what they give.
std::vector<std::string> Refusing(const std::vector<std::string>& access) {
  std::vector<std::string> refusing;
  for (const std::string& rule : access) {
    const std::size_t bar = rule.rfind('|');
    const std::string flags = ini_values::Upper(bar == std::string::npos ? std::string() : rule.substr(bar + 1));
    if (flags.find('R') == std::string::npos || flags.find('W') == std::string::npos ||
        flags.find('L') == std::string::npos) {
      refusing.push_back(rule);
    }
  }
  return refusing;
}

// An account's refusing rules (Refusing): all of them, those on names,
// wildcards or everything, and the folders of the others.
struct Refusals {
  std::vector<std::string> all;
  std::vector<std::string> wide;
  std::vector<std::vector<std::string>> folders;
};

Refusals ReadRefusals(const std::vector<std::string>& access) {
  Refusals refusals;
  refusals.all = Refusing(access);
  for (const std::string& rule : refusals.all) {
    if (std::optional<std::vector<std::string>> folder = RuleFolder(rule)) {
      refusals.folders.push_back(std::move(*folder));
    } else {
      refusals.wide.push_back(rule);
    }
  }
  return refusals;
}

// The folders a group's rules may grant on; everything when one is on "\".
struct Spread {
  bool everything = false;
  std::vector<std::vector<std::string>> folders;
};

Spread ReadSpread(const std::vector<std::string>* rules) {
  Spread spread;
  if (rules == nullptr) return spread;
  for (const std::string& rule : *rules) {
    if (std::optional<std::vector<std::string>> folder = RuleFolder(rule)) {
      spread.folders.push_back(std::move(*folder));
    } else if (const std::size_t bar = rule.rfind('|'); bar != std::string::npos && rule.substr(0, bar) == "\\") {
      spread.everything = true;
    }
  }
  return spread;
}

bool Nested(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  return std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n), b.begin());
}

// Whether a refusal on one of these folders may change what a grant of the
// spread reaches: only one at, above or below its folder can.
bool Meets(const std::vector<std::vector<std::string>>& refused, const Spread& spread) {
  if (refused.empty()) return false;
  if (spread.everything) return true;
  return std::any_of(refused.begin(), refused.end(), [&](const std::vector<std::string>& r) {
    return std::any_of(spread.folders.begin(), spread.folders.end(),
                       [&](const std::vector<std::string>& f) { return Nested(r, f); });
  });
}

std::string ClassKey(const std::vector<std::string>& refusing, const std::vector<std::string>& earlier) {
  std::string key;
  for (const std::string& rule : refusing) key += rule + '\n';
  key += '\0';
  for (const std::string& group : earlier) key += group + '\n';
  return key;
}

}  // namespace

std::string WalkedKey(const std::vector<std::string>& access, const std::vector<std::string>& groups) {
  std::string key;
  for (const std::string& rule : access) key += rule + '\n';
  key += '\0';
  for (const std::string& group : groups) key += ini_values::Lower(group) + '\n';
  return key;
}

RReachBook::RReachBook() : version_(++lastVersion) {
  for (std::size_t right = 0; right < kRights; ++right) {
    sides_[right].reach = std::make_shared<RDomainReach>(static_cast<RReachRight>(right));
  }
}

void RReachBook::Changed() { version_ = ++lastVersion; }

void RReachBook::SetUser(std::string_view name, std::vector<std::string> access, std::vector<std::string> groups) {
  const std::string key = ini_values::Lower(name);
  const auto [at, added] = users_.try_emplace(key);
  User& user = at->second;
  // A password saved changes nothing the book knows.
  if (!added && user.access == access && user.groups == groups) return;
  // Enter before Leave: a grant the user gives still is never taken out
  // and put back, which would change the reach.
  User before = std::move(user);
  user = User{Tight(std::move(access)), Tight(std::move(groups)), {}, {}};
  Enter(user);
  if (!added) {
    Leave(before);
    Index(key, before, -1);
  }
  Index(key, user, 1);
  Changed();
}

void RReachBook::RemoveUser(std::string_view name) {
  const auto at = users_.find(ini_values::Lower(name));
  if (at == users_.end()) return;
  Leave(at->second);
  Index(at->first, at->second, -1);
  users_.erase(at);
  Changed();
}

void RReachBook::SetGroup(std::string_view name, std::vector<std::string> access) {
  const std::string key = ini_values::Lower(name);
  const auto [at, added] = groups_.try_emplace(key);
  if (!added && at->second == access) return;
  at->second = Tight(std::move(access));
  Regroup(key);
  Rematch(key);
  Changed();
}

void RReachBook::RemoveGroup(std::string_view name) {
  const std::string key = ini_values::Lower(name);
  if (groups_.erase(key) == 0) return;
  // Its members keep naming it: a group of that name made again applies.
  Regroup(key);
  Rematch(key);
  Changed();
}

std::size_t RReachBook::classes() const {
  std::size_t count = 0;
  for (const auto& [group, classes] : classes_) count += classes.size();
  return count;
}

std::shared_ptr<const RDomainReach> RReachBook::Reach(RReachRight right) {
  Side& side = sides_[static_cast<std::size_t>(right)];
  if (side.next) side.reach = std::move(side.next);
  return side.reach;
}

bool RReachBook::Gives(RReachRight right, const std::string& grantKey) const {
  const Side& side = sides_[static_cast<std::size_t>(right)];
  return side.grants.find(grantKey) != side.grants.end();
}

void RReachBook::Enter(User& user) {
  Given own;
  for (std::size_t right = 0; right < kRights; ++right) {
    for (RReachGrant& grant : RDomainReach::Grants(user.access, static_cast<RReachRight>(right))) {
      own.keys[right].push_back(grant.Key());
      own.grants[right].push_back(std::move(grant));
    }
  }
  Give(own, 1);
  for (std::size_t right = 0; right < kRights; ++right) user.keys[right] = Tight(std::move(own.keys[right]));

  const Refusals refusals = ReadRefusals(user.access);
  std::vector<std::string> earlier;
  user.meets.clear();
  for (const std::string& name : user.groups) {
    const std::string group = ini_values::Lower(name);
    const auto rules = groups_.find(group);
    const bool meets = Meets(refusals.folders, ReadSpread(rules == groups_.end() ? nullptr : &rules->second));
    user.meets.push_back(meets);
    JoinClass(group, meets ? refusals.all : refusals.wide, earlier);
    earlier.push_back(group);
  }
  user.meets.shrink_to_fit();
}

void RReachBook::Leave(const User& user) {
  for (std::size_t right = 0; right < kRights; ++right) TakeBack(user.keys[right], right, 1);
  const Refusals refusals = ReadRefusals(user.access);
  std::vector<std::string> earlier;
  for (std::size_t i = 0; i < user.groups.size(); ++i) {
    const std::string group = ini_values::Lower(user.groups[i]);
    LeaveClass(group, user.meets[i] ? refusals.all : refusals.wide, earlier);
    earlier.push_back(group);
  }
}

void RReachBook::JoinClass(const std::string& group, const std::vector<std::string>& refusing,
                           const std::vector<std::string>& earlier) {
  const auto [at, added] = classes_[group].try_emplace(ClassKey(refusing, earlier));
  Class& c = at->second;
  if (added) {
    c.refusing = refusing;
    c.earlier = earlier;
    Given given = ClassGives(group, c);
    Give(given, 1);
    for (std::size_t right = 0; right < kRights; ++right) c.keys[right] = std::move(given.keys[right]);
  } else {
    // Its grants are counted already: one more member of the class.
    for (std::size_t right = 0; right < kRights; ++right) {
      for (const std::string& key : c.keys[right]) ++sides_[right].grants.at(key).count;
    }
  }
  ++c.members;
}

void RReachBook::LeaveClass(const std::string& group, const std::vector<std::string>& refusing,
                            const std::vector<std::string>& earlier) {
  auto& classes = classes_.at(group);
  const auto at = classes.find(ClassKey(refusing, earlier));
  for (std::size_t right = 0; right < kRights; ++right) TakeBack(at->second.keys[right], right, 1);
  if (--at->second.members == 0) classes.erase(at);
  if (classes.empty()) classes_.erase(group);
}

void RReachBook::Index(const std::string& name, const User& user, int step) {
  auto count = [&](std::map<std::string, std::map<std::string, int>>& index, const std::string& key) {
    auto& names = index[key];
    if ((names[name] += step) == 0) names.erase(name);
    if (names.empty()) index.erase(key);
  };
  for (const std::vector<std::string>& folder : ReadRefusals(user.access).folders) {
    count(refusedFolders_, JoinedComponents(folder, folder.size()));
  }
  for (std::size_t i = 0; i < user.groups.size(); ++i) {
    if (user.meets[i]) count(meeting_, ini_values::Lower(user.groups[i]));
  }
}

void RReachBook::Rematch(const std::string& group) {
  const auto rules = groups_.find(group);
  const Spread spread = ReadSpread(rules == groups_.end() ? nullptr : &rules->second);
  // The members with a refusal at, above or below one of the group's
  // folders: by the index, not by reading every member.
  std::set<std::string> candidates;
  auto take = [&](const std::map<std::string, int>& names) {
    for (const auto& [name, n] : names) candidates.insert(name);
  };
  if (spread.everything) {
    for (const auto& [folder, names] : refusedFolders_) take(names);
  }
  for (const std::vector<std::string>& folder : spread.folders) {
    for (std::size_t depth = 1; depth <= folder.size(); ++depth) {
      const auto at = refusedFolders_.find(JoinedComponents(folder, depth));
      if (at != refusedFolders_.end()) take(at->second);
    }
    // Below it: every key that starts with the folder's and a '\'; ']'
    // follows '\'.
    const std::string joined = JoinedComponents(folder, folder.size());
    for (auto at = refusedFolders_.lower_bound(joined + '\\'); at != refusedFolders_.end() && at->first < joined + ']';
         ++at) {
      take(at->second);
    }
  }
  std::vector<std::string> moving;
  const auto before = meeting_.find(group);
  if (before != meeting_.end()) {
    for (const auto& [name, n] : before->second) {
      if (candidates.count(name) == 0) moving.push_back(name);
    }
  }
  for (const std::string& name : candidates) {
    if (before == meeting_.end() || before->second.count(name) == 0) moving.push_back(name);
  }
  for (const std::string& name : moving) {
    User& user = users_.at(name);
    const Refusals refusals = ReadRefusals(user.access);
    const bool meets = Meets(refusals.folders, spread);
    Index(name, user, -1);
    std::vector<std::string> earlier;
    for (std::size_t i = 0; i < user.groups.size(); ++i) {
      const std::string named = ini_values::Lower(user.groups[i]);
      if (named == group && user.meets[i] != meets) {
        // Join first: a grant the member gives still stays counted.
        JoinClass(group, meets ? refusals.all : refusals.wide, earlier);
        LeaveClass(group, meets ? refusals.wide : refusals.all, earlier);
        user.meets[i] = meets;
      }
      earlier.push_back(named);
    }
    Index(name, user, 1);
  }
}

RReachBook::Given RReachBook::ClassGives(const std::string& group, const Class& c) const {
  // The grants of the rules before the group come first in the walk;
  // those after them are the group's.
  std::vector<std::string> rules = c.refusing;
  for (const std::string& name : c.earlier) {
    const auto at = groups_.find(name);
    if (at != groups_.end()) rules.insert(rules.end(), at->second.begin(), at->second.end());
  }
  const std::size_t before = rules.size();
  const auto at = groups_.find(group);
  if (at != groups_.end()) rules.insert(rules.end(), at->second.begin(), at->second.end());
  Given given;
  if (rules.size() == before) return given;
  const std::vector<std::string> prefix(rules.begin(), rules.begin() + static_cast<std::ptrdiff_t>(before));
  for (std::size_t right = 0; right < kRights; ++right) {
    const auto r = static_cast<RReachRight>(right);
    std::vector<RReachGrant> all = RDomainReach::Grants(rules, r);
    const std::size_t skip = before == 0 ? 0 : RDomainReach::Grants(prefix, r).size();
    for (std::size_t i = skip; i < all.size(); ++i) {
      given.keys[right].push_back(all[i].Key());
      given.grants[right].push_back(std::move(all[i]));
    }
  }
  return given;
}

void RReachBook::Regroup(const std::string& group) {
  for (auto& [name, classes] : classes_) {
    for (auto& [key, c] : classes) {
      const bool walksIt = name == group || std::find(c.earlier.begin(), c.earlier.end(), group) != c.earlier.end();
      if (!walksIt) continue;
      Given given = ClassGives(name, c);
      Give(given, c.members);
      for (std::size_t right = 0; right < kRights; ++right) {
        TakeBack(c.keys[right], right, c.members);
        c.keys[right] = std::move(given.keys[right]);
      }
    }
  }
}

void RReachBook::Give(const Given& given, std::size_t count) {
  for (std::size_t right = 0; right < kRights; ++right) {
    Side& side = sides_[right];
    for (std::size_t i = 0; i < given.keys[right].size(); ++i) {
      Counted& counted = side.grants[given.keys[right][i]];
      if (counted.count == 0) {
        counted.grant = given.grants[right][i];
        Next(side).Add(counted.grant);
      }
      counted.count += count;
    }
  }
}

void RReachBook::TakeBack(const std::vector<std::string>& keys, std::size_t right, std::size_t count) {
  Side& side = sides_[right];
  for (const std::string& key : keys) {
    const auto at = side.grants.find(key);
    if (at == side.grants.end()) continue;
    at->second.count -= std::min(count, at->second.count);
    if (at->second.count > 0) continue;
    Next(side).Remove(at->second.grant);
    side.grants.erase(at);
  }
}

RDomainReach& RReachBook::Next(Side& side) {
  // A copy shares the reach's shards: it costs the shards it changes.
  if (!side.next) side.next = std::make_shared<RDomainReach>(*side.reach);
  return *side.next;
}
