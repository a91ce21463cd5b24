/*
 * Keeps an in-memory copy of each domain's enabled accounts and group rules, and hands it out as
 * snapshots that share their maps. Start empties a domain's entry and Step fills it from the hub,
 * one item per call, driven either by the timer through RunSlice or by View in a loop. Saves and
 * deletions pass through Known, which notes names changed during a read, and then SetUser,
 * RemoveUser or SetGroup. These copy a map that a snapshot holds before writing to it, move the
 * group stamps, and finish in Changed, which drops the cached snapshot. Versions and stamps share
 * one counter.
 */
#include "server/settings/account_roster.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "platform/timer.h"
#include "server/settings/ini_values.h"
#include "server/settings/setup_manager.h"

namespace {

// Slices run between the thread's other work, short enough that no
// session waits on them noticeably; the loop's timers fire at most every
// 10 ms.
constexpr std::int64_t kSliceMs = 8;
constexpr unsigned kSliceTimerMs = 10;

// A domain kept in a database is read again after its account-cache
// lifetime, but not more often than this.
constexpr std::int64_t kMinRefreshSeconds = 60;

// Versions of every roster's views: a view read again never meets the
// version of one before it.
std::atomic<std::uint64_t> lastVersion{0};

// The roster whose timer runs on this thread. OnSliceTimer is static and is passed no roster, so
// it finds it here.
thread_local RAccountRoster* slicing = nullptr;

// Takes a name already in lower case: two spellings of one account would otherwise land in
// different shards.
std::size_t ShardOf(const std::string& lowerName) { return std::hash<std::string>{}(lowerName) % RRosterView::kShards; }

// The kind keeps a user and a group of the same name apart: 'u' with "Staff" gives "u:staff", 'g'
// gives "g:staff".
std::string TakenKey(char kind, std::string_view name) { return std::string(1, kind) + ":" + ini_values::Lower(name); }

// A member's group names, lower-case, each once.
std::vector<std::string> LowerSet(const std::vector<std::string>& names) {
  std::vector<std::string> lower;
  for (const std::string& name : names) lower.push_back(ini_values::Lower(name));
  // std::unique drops only neighbouring duplicates, so the sort must come first: "Staff", "side",
  // "STAFF" end as "side", "staff". Sorted sets also compare equal in MemberChanged whatever order
  // the account lists its groups in.
  std::sort(lower.begin(), lower.end());
  lower.erase(std::unique(lower.begin(), lower.end()), lower.end());
  return lower;
}

}  // namespace

// A group the account lists but the view has no rules for adds nothing. Own rules {A} with groups
// "Staff" and "ghost", where only "staff" is known with {B}, give {A, B}.
std::vector<std::string> RRosterView::Walk(const Member& member) const {
  std::vector<std::string> rules = member.access;
  for (const std::string& name : member.groups) {
    const auto at = groups->find(ini_values::Lower(name));
    if (at != groups->end()) rules.insert(rules.end(), at->second.begin(), at->second.end());
  }
  return rules;
}

RAccountRoster::RAccountRoster(RSetupManager& hub, bool inSlices, Ready ready)
    : hub_(hub), inSlices_(inSlices), ready_(std::move(ready)) {}

RAccountRoster::~RAccountRoster() { DisarmTimer(); }

// Only a built domain is tested for staleness, so a read under way is not started over by the next
// call. Outside slices mode the whole read happens inside this call.
std::shared_ptr<const RRosterView> RAccountRoster::View(int domainId) {
  auto at = domains_.find(domainId);
  if (at == domains_.end() || (at->second.built && Stale(domainId, at->second))) {
    // A database domain's old view serves while it is read again.
    std::shared_ptr<const RRosterView> serving;
    // Copied before Start, which resets the whole entry, and stored only after it for the same
    // reason. The copy shares the old shards, while the new read begins with none.
    if (at != domains_.end()) serving = std::make_shared<const RRosterView>(at->second.view);
    Domain& domain = Start(domainId);
    domain.serving = std::move(serving);
    if (!inSlices_) {
      while (Step(domainId, domain)) {
      }
    }
    // Looked up again because the iterator was end() if Start has just added the domain.
    at = domains_.find(domainId);
  }
  Domain& domain = at->second;
  if (!domain.built) return domain.serving;
  if (!domain.handedOut) {
    domain.handedOut = std::make_shared<const RRosterView>(domain.view);
    // Every shard is now shared with the caller, so each is marked; Own clears the marks one by
    // one as it copies. Until Changed runs, later calls return this same snapshot.
    domain.shardHanded.fill(true);
    domain.groupsHanded = true;
  }
  return domain.handedOut;
}

void RAccountRoster::ReadAll(const std::vector<int>& domainIds) {
  if (!inSlices_) return;
  for (int id : domainIds) {
    if (domains_.find(id) == domains_.end()) Start(id);
  }
}

RAccountRoster::Domain& RAccountRoster::Start(int domainId) {
  Domain& domain = domains_[domainId];
  domain = Domain{};
  domain.view.groups = std::make_shared<RRosterView::Groups>();
  // A fresh number for both, so no stamp from an earlier read can match: with the counter at 41,
  // version and firstStamp become 42, above everything given out before.
  domain.view.version = ++lastVersion;
  domain.firstStamp = domain.view.version;
  RDomainInfo info;
  if (hub_.GetDomainInfo(info, domainId)) domain.kind = info.Kind;
  if (inSlices_) ArmTimer();
  return domain;
}

bool RAccountRoster::Stale(int domainId, const Domain& domain) const {
  const std::int64_t age = hub_.Now() - domain.builtAt;
  RDomainInfo info;
  if (!hub_.GetDomainInfo(info, domainId)) return false;
  // The domain's accounts moved to another store.
  if (info.Kind != domain.kind) return true;
  if (age < kMinRefreshSeconds || info.Kind != StorageKind::Odbc) return false;
  // The minimum wins over a shorter lifetime: a CacheTTL of 20 makes the domain stale at 60
  // seconds, one of 300 at 300.
  return age >= std::max<std::int64_t>(info.CacheTTL, kMinRefreshSeconds);
}

// Does one unit of work and returns true while the read goes on. Two groups and three users take
// seven calls: one for the lists, five for the items, and a last one that marks the domain built
// and returns false.
bool RAccountRoster::Step(int domainId, Domain& domain) {
  // The lists are read by the first step, so that a read started inside
  // a load reads what the load ends with.
  if (!domain.listed) {
    std::vector<bool> enabled;
    hub_.GetUserList(domain.users, enabled, domainId);
    hub_.GetGroupList(domain.groups, domainId);
    domain.listed = true;
    return true;
  }
  if (domain.nextGroup < domain.groups.size()) {
    const std::string& name = domain.groups[domain.nextGroup++];
    RGroupSettings group;
    // SetGroup runs only if the load succeeds. The index has already moved on, so a group that
    // fails to load is left out and not tried again.
    if (!Taken(domain, 'g', name) && hub_.LoadGroup(group, name, domainId)) SetGroup(domain, name, &group.Access);
    return true;
  }
  if (domain.nextUser < domain.users.size()) {
    const std::string& name = domain.users[domain.nextUser++];
    RUserSettings user;
    // A disabled account can do nothing: it is no member.
    if (!Taken(domain, 'u', name) && hub_.LoadUser(user, name, domainId) && !user.Disabled) {
      SetUser(domain, name, user.Access, user.Group);
    }
    return true;
  }
  if (!domain.built) {
    // From here View hands out the new data, and Known stops noting names, as no load remains that
    // could overwrite a change.
    domain.built = true;
    domain.builtAt = hub_.Now();
    domain.serving.reset();
    domain.users = {};
    domain.groups = {};
    domain.taken = {};
  }
  return false;
}

// Works on one domain per call, the unbuilt one with the lowest id. It returns true even when that
// domain is finished; only a call that finds nothing left to read returns false and so stops the
// timer.
bool RAccountRoster::RunSlice(std::int64_t budgetMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
  for (auto& [id, domain] : domains_) {
    if (domain.built) continue;
    const int domainId = id;
    bool more = Step(domainId, domain);
    while (more && std::chrono::steady_clock::now() < end) more = Step(domainId, domain);
    // Called last, with a copied id: the callback may call back into the roster, and nothing of
    // the domain or the loop is used after it.
    if (!more && ready_) ready_(domainId);
    return true;
  }
  return false;
}

bool RAccountRoster::Taken(const Domain& domain, char kind, std::string_view name) const {
  const std::string key = TakenKey(kind, name);
  return std::find(domain.taken.begin(), domain.taken.end(), key) != domain.taken.end();
}

// Returns null for a domain with no entry. Such a change needs no record, since a later read takes
// it from the store.
RAccountRoster::Domain* RAccountRoster::Known(int domainId, char kind, std::string_view name) {
  const auto at = domains_.find(domainId);
  if (at == domains_.end()) return nullptr;
  Domain& domain = at->second;
  // Read later, the account would be read as it was before this change.
  if (!domain.built) domain.taken.push_back(TakenKey(kind, name));
  return &domain;
}

void RAccountRoster::UserSaved(int domainId, std::string_view previousName, const RUserSettings& user) {
  // A rename is a deletion plus a save. From "bob" to "Bob" the key stays the same, so nothing is
  // deleted and SetUser replaces the entry with the new spelling.
  if (!previousName.empty() && !ini_values::EqualsNoCase(previousName, user.Name)) UserDeleted(domainId, previousName);
  Domain* domain = Known(domainId, 'u', user.Name);
  if (domain == nullptr) return;
  if (user.Disabled) RemoveUser(*domain, user.Name);
  else SetUser(*domain, user.Name, user.Access, user.Group);
}

void RAccountRoster::UserDeleted(int domainId, std::string_view name) {
  if (Domain* domain = Known(domainId, 'u', name)) RemoveUser(*domain, name);
}

void RAccountRoster::GroupSaved(int domainId, std::string_view previousName, const RGroupSettings& group) {
  if (!previousName.empty() && !ini_values::EqualsNoCase(previousName, group.Name)) GroupDeleted(domainId, previousName);
  if (Domain* domain = Known(domainId, 'g', group.Name)) SetGroup(*domain, group.Name, &group.Access);
}

void RAccountRoster::GroupDeleted(int domainId, std::string_view name) {
  if (Domain* domain = Known(domainId, 'g', name)) SetGroup(*domain, name, nullptr);
}

void RAccountRoster::SetUser(Domain& domain, std::string_view name, const std::vector<std::string>& access,
                             const std::vector<std::string>& groups) {
  const std::string key = ini_values::Lower(name);
  const std::size_t at = ShardOf(key);
  const RRosterView::Member* old = nullptr;
  if (domain.view.users[at]) {
    const auto found = domain.view.users[at]->find(key);
    if (found != domain.view.users[at]->end()) old = &found->second;
  }
  if (old != nullptr && old->access == access && old->groups == groups && old->name == name) return;
  // Taken before the write below, which replaces the old entry's groups.
  const std::vector<std::string> before = old != nullptr ? LowerSet(old->groups) : std::vector<std::string>{};
  const std::vector<std::string> after = LowerSet(groups);
  Own(domain, at)[key] = {std::string(name), access, groups};
  MemberChanged(domain, old != nullptr ? &before : nullptr, &after);
  Changed(domain);
}

void RAccountRoster::RemoveUser(Domain& domain, std::string_view name) {
  const std::string key = ini_values::Lower(name);
  const std::size_t at = ShardOf(key);
  if (!domain.view.users[at]) return;
  const auto found = domain.view.users[at]->find(key);
  // An unknown name leaves before Own, so no shard is copied and the version stays.
  if (found == domain.view.users[at]->end()) return;
  const std::vector<std::string> before = LowerSet(found->second.groups);
  Own(domain, at).erase(key);
  MemberChanged(domain, &before, nullptr);
  Changed(domain);
}

void RAccountRoster::SetGroup(Domain& domain, std::string_view name, const std::vector<std::string>* access) {
  std::shared_ptr<const RRosterView::Groups>& table = domain.view.groups;
  // Copied once per snapshot: further changes write in place until View hands the table out again.
  if (domain.groupsHanded) table = std::make_shared<RRosterView::Groups>(*table);
  domain.groupsHanded = false;
  // Made as a non-constant map, here or by Start.
  auto& groups = const_cast<RRosterView::Groups&>(*table);
  const std::string key = ini_values::Lower(name);
  if (access != nullptr) groups[key] = *access;
  else groups.erase(key);
  GroupRulesChanged(domain, key);
  Changed(domain);
}

// Returns a shard that no snapshot holds. Replacing the pointer leaves the old shard to its
// holders, and clearing the mark lets later writes reuse the copy.
RRosterView::Shard& RAccountRoster::Own(Domain& domain, std::size_t at) {
  std::shared_ptr<const RRosterView::Shard>& shard = domain.view.users[at];
  if (!shard) shard = std::make_shared<RRosterView::Shard>();
  else if (domain.shardHanded[at]) shard = std::make_shared<RRosterView::Shard>(*shard);
  domain.shardHanded[at] = false;
  // Made above as a non-constant map.
  return const_cast<RRosterView::Shard&>(*shard);
}

void RAccountRoster::MemberChanged(Domain& domain, const std::vector<std::string>* before,
                                   const std::vector<std::string>* after) {
  const std::uint64_t stamp = ++lastVersion;
  for (const std::vector<std::string>* names : {before, after}) {
    if (names == nullptr) continue;
    for (const std::string& name : *names) domain.readStamps[name] = stamp;
  }
  // Which groups are listed beside which.
  const auto count = [&](const std::vector<std::string>& names, int step) {
    for (const std::string& one : names) {
      std::map<std::string, int>& beside = domain.listedWith[one];
      for (const std::string& other : names) {
        // For groups "side" and "staff", joining adds one to all four pairs, each name with itself
        // included, and leaving takes one off. Pairs at zero are erased, so listedWith names only
        // groups that accounts still list together.
        if ((beside[other] += step) == 0) beside.erase(other);
      }
      if (beside.empty()) domain.listedWith.erase(one);
    }
  };
  // Comes after the stamping: a change of the member's own rules moves its groups' stamps though
  // the counts stay the same.
  if (before != nullptr && after != nullptr && *before == *after) return;
  if (before != nullptr) count(*before, -1);
  if (after != nullptr) count(*after, +1);
}

void RAccountRoster::GroupRulesChanged(Domain& domain, const std::string& lowerName) {
  const std::uint64_t stamp = ++lastVersion;
  domain.readStamps[lowerName] = stamp;
  const auto at = domain.listedWith.find(lowerName);
  if (at == domain.listedWith.end()) return;
  // If an account lists "staff" and "side", a change of side's rules alters what that member may
  // do, so the stamp of "staff" moves too.
  for (const auto& [other, accounts] : at->second) domain.readStamps[other] = stamp;
}

std::uint64_t RAccountRoster::GroupReadStamp(int domainId, std::string_view groupName) const {
  const auto at = domains_.find(domainId);
  // Zero is never a real stamp, as the counter is raised before each use.
  if (at == domains_.end()) return 0;
  const auto stamp = at->second.readStamps.find(ini_values::Lower(groupName));
  return stamp == at->second.readStamps.end() ? at->second.firstStamp : stamp->second;
}

void RAccountRoster::Changed(Domain& domain) {
  domain.view.version = ++lastVersion;
  domain.handedOut.reset();
}

void RAccountRoster::Forget(int domainId) {
  // Erasing also drops any view still being served, so in slices mode View returns null until the
  // new read ends. Otherwise the next View reads the domain.
  if (domains_.erase(domainId) > 0 && inSlices_) Start(domainId);
}

void RAccountRoster::ForgetAll() {
  // The ids are collected first because Forget erases and inserts entries in the map this would be
  // looping over.
  std::vector<int> ids;
  for (const auto& [id, domain] : domains_) ids.push_back(id);
  for (int id : ids) Forget(id);
}

void RAccountRoster::ArmTimer() {
  // One timer serves all domains, so starting a second read while it runs adds nothing.
  if (timer_ != 0) return;
  slicing = this;
  timer_ = plat::SetTimer(0, 0, kSliceTimerMs, &RAccountRoster::OnSliceTimer);
}

// Also run by the destructor, so that no later tick reaches a roster that is gone.
void RAccountRoster::DisarmTimer() {
  if (timer_ == 0) return;
  plat::KillTimer(0, timer_);
  timer_ = 0;
  if (slicing == this) slicing = nullptr;
}

void RAccountRoster::OnSliceTimer(plat::HWND, plat::UINT, std::uintptr_t, std::uint32_t) {
  RAccountRoster* roster = slicing;
  if (roster == nullptr) return;
  if (!roster->RunSlice(kSliceMs)) roster->DisarmTimer();
}
