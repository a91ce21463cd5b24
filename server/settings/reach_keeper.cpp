#include "server/settings/reach_keeper.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/timer.h"
#include "server/settings/ini_values.h"
#include "server/settings/setup_manager.h"

namespace {

// A slice runs between the thread's other work, short enough that no
// session waits on it noticeably. The loop's timers fire at most every
// 10 ms, counted from the start of a firing: slices of 8 ms leave a fifth
// of an idle thread to the rest and build at four fifths of its speed.
constexpr std::int64_t kSliceMs = 8;
constexpr unsigned kSliceTimerMs = 10;

// A domain kept in a database may be changed by other servers: its book is
// built again when asked for after the domain's account-cache lifetime, as
// the accounts themselves are read again, but not more often than this.
constexpr std::int64_t kMinRefreshSeconds = 60;

// The part of a change's test that runs inside its request; the rest goes
// on in slices.
constexpr std::int64_t kTestAtOnceMs = 4;

// The keeper whose builds the thread's slice timer runs.
thread_local RReachKeeper* slicing = nullptr;

std::string Taken(char kind, std::string_view name) { return std::string(1, kind) + ":" + ini_values::Lower(name); }

}  // namespace

RReachKeeper::RReachKeeper(RSetupManager& hub, bool inSlices, Ready ready)
    : hub_(hub), inSlices_(inSlices), ready_(std::move(ready)) {}

RReachKeeper::~RReachKeeper() { DisarmTimer(); }

RReachBook* RReachKeeper::Known(int domainId) {
  auto at = domains_.find(domainId);
  if (at == domains_.end()) {
    Domain& domain = Start(domainId);
    if (inSlices_) return nullptr;
    while (Step(domainId, domain)) {
    }
    return &domain.book;
  }
  Domain& domain = at->second;
  if (domain.built && Stale(domainId, domain)) {
    // Served, and kept current with this server's changes, until the
    // fresh build is done.
    auto serving = std::make_unique<RReachBook>(std::move(domain.book));
    Domain& fresh = Start(domainId);
    fresh.serving = std::move(serving);
    if (!inSlices_) {
      while (Step(domainId, fresh)) {
      }
    }
    return Serving(fresh);
  }
  return Serving(domain);
}

bool RReachKeeper::Stale(int domainId, const Domain& domain) const {
  // The age first: most asks come within the minute, and the domain's
  // record is a copy under the list lock.
  const std::int64_t age = hub_.Now() - domain.builtAt;
  if (age < kMinRefreshSeconds) return false;
  RDomainInfo info;
  if (!hub_.GetDomainInfo(info, domainId) || info.Kind != StorageKind::Odbc) return false;
  return age >= std::max<std::int64_t>(info.CacheTTL, kMinRefreshSeconds);
}

RReachKeeper::Domain& RReachKeeper::Start(int domainId) {
  Domain& domain = domains_[domainId];
  domain = Domain{};
  if (inSlices_) ArmTimer();
  return domain;
}

bool RReachKeeper::Step(int domainId, Domain& domain) {
  // The lists are read by the first step, so that a build started inside a
  // load reads what the load ends with.
  if (!domain.listed) {
    std::vector<bool> enabled;
    hub_.GetUserList(domain.users, enabled, domainId);
    hub_.GetGroupList(domain.groups, domainId);
    domain.listed = true;
    return true;
  }
  // Groups first: a user then finds its groups' rules in the book.
  if (domain.nextGroup < domain.groups.size()) {
    const std::string& name = domain.groups[domain.nextGroup++];
    if (domain.taken.count(Taken('g', name)) == 0) {
      RGroupSettings group;
      if (hub_.LoadGroup(group, name, domainId)) domain.book.SetGroup(name, std::move(group.Access));
    }
    return true;
  }
  if (domain.nextUser < domain.users.size()) {
    const std::string& name = domain.users[domain.nextUser++];
    if (domain.taken.count(Taken('u', name)) == 0) {
      RUserSettings user;
      // Uncached: a build must not fill the account cache with every
      // account. An expired account is deleted by the read, and that
      // change reaches the book like any other.
      if (hub_.LoadUser(user, name, domainId) && !user.Disabled) {
        domain.book.SetUser(name, std::move(user.Access), std::move(user.Group));
      }
    }
    return true;
  }
  if (!domain.built) {
    domain.built = true;
    domain.builtAt = hub_.Now();
    domain.serving.reset();
    domain.users = {};
    domain.groups = {};
    domain.taken = {};
  }
  return false;
}

bool RReachKeeper::RunSlice(std::int64_t budgetMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
  for (auto& [id, domain] : domains_) {
    if (domain.built) continue;
    const int domainId = id;
    bool more = Step(domainId, domain);
    while (more && std::chrono::steady_clock::now() < end) more = Step(domainId, domain);
    // Steps may report changes, never add or remove a domain: the map
    // entry stays valid.
    // The callback may ask for reaches, which starts builds.
    if (!more && ready_) ready_(domainId);
    return true;
  }
  return TestSlice(budgetMs);
}

bool RReachKeeper::TestSlice(std::int64_t budgetMs) {
  for (auto& [id, domain] : domains_) {
    RReachBook* book = Serving(domain);
    if (book == nullptr) continue;
    // The first unanswered test of the domain: they are answered in the
    // order they came.
    for (Domain::Test& queued : domain.tests) {
      if (queued.answered) continue;
      const int domainId = id;
      queued.answered = queued.test->Run(*book, budgetMs);
      // The request that waits asks again and takes the answer, which may
      // change the tests: nothing here is used after the callback.
      if (queued.answered && ready_) ready_(domainId);
      return true;
    }
  }
  return false;
}

RReachBook* RReachKeeper::Serving(Domain& domain) {
  if (domain.built) return &domain.book;
  return domain.serving.get();
}

std::unique_ptr<RChangeTest> RReachKeeper::TestChange(int domainId, const std::string& key,
                                                      const std::function<std::unique_ptr<RChangeTest>()>& make) {
  // Starts the domain's build when it is not known yet.
  RReachBook* book = Known(domainId);
  if (book == nullptr) return nullptr;
  Domain& domain = domains_.at(domainId);
  auto at = std::find_if(domain.tests.begin(), domain.tests.end(),
                         [&](const Domain::Test& queued) { return queued.key == key; });
  if (at == domain.tests.end()) {
    domain.tests.push_back({key, make(), false});
    at = std::prev(domain.tests.end());
  }
  // Inside the request only when no test that came before waits.
  const bool first = std::all_of(domain.tests.begin(), at, [](const Domain::Test& queued) { return queued.answered; });
  // An answer stands while the book does; one for an older book is found
  // again.
  if (!inSlices_ || first || at->answered) {
    at->answered = at->test->Run(*book, inSlices_ ? kTestAtOnceMs : -1);
    if (at->answered) {
      std::unique_ptr<RChangeTest> answered = std::move(at->test);
      domain.tests.erase(at);
      return answered;
    }
  }
  ArmTimer();
  return nullptr;
}

bool RReachKeeper::Waits(int domainId, const std::string& key) const {
  const auto at = domains_.find(domainId);
  if (at == domains_.end()) return false;
  return std::any_of(at->second.tests.begin(), at->second.tests.end(),
                     [&](const Domain::Test& queued) { return queued.key == key && !queued.answered; });
}

void RReachKeeper::Drop(int domainId, const std::string& key) {
  const auto at = domains_.find(domainId);
  if (at == domains_.end()) return;
  std::erase_if(at->second.tests, [&](const Domain::Test& queued) { return queued.key == key; });
}

void RReachKeeper::UserSaved(int domainId, std::string_view previousName, const RUserSettings& user) {
  auto at = domains_.find(domainId);
  if (at == domains_.end()) return;
  Domain& domain = at->second;
  if (!previousName.empty() && !ini_values::EqualsNoCase(previousName, user.Name)) {
    Books(domain, [&](RReachBook& book) { book.RemoveUser(previousName); });
    Take(domain, 'u', previousName);
  }
  // A disabled account can do nothing; enabled again, it counts again.
  Books(domain, [&](RReachBook& book) {
    if (user.Disabled) book.RemoveUser(user.Name);
    else book.SetUser(user.Name, user.Access, user.Group);
  });
  Take(domain, 'u', user.Name);
}

void RReachKeeper::UserDeleted(int domainId, std::string_view name) {
  auto at = domains_.find(domainId);
  if (at == domains_.end()) return;
  Books(at->second, [&](RReachBook& book) { book.RemoveUser(name); });
  Take(at->second, 'u', name);
}

void RReachKeeper::GroupSaved(int domainId, std::string_view previousName, const RGroupSettings& group) {
  auto at = domains_.find(domainId);
  if (at == domains_.end()) return;
  Domain& domain = at->second;
  Books(domain, [&](RReachBook& book) { book.SetGroup(group.Name, group.Access); });
  Take(domain, 'g', group.Name);
  if (!previousName.empty() && !ini_values::EqualsNoCase(previousName, group.Name)) {
    GroupDeleted(domainId, previousName);
  }
}

void RReachKeeper::GroupDeleted(int domainId, std::string_view name) {
  auto at = domains_.find(domainId);
  if (at == domains_.end()) return;
  Domain& domain = at->second;
  Books(domain, [&](RReachBook& book) { book.RemoveGroup(name); });
  Take(domain, 'g', name);
}

void RReachKeeper::Books(Domain& domain, const std::function<void(RReachBook&)>& change) {
  change(domain.book);
  if (domain.serving) change(*domain.serving);
}

void RReachKeeper::Take(Domain& domain, char kind, std::string_view name) {
  if (!domain.built) domain.taken.insert(Taken(kind, name));
}

void RReachKeeper::Forget(int domainId) {
  if (domains_.erase(domainId) > 0 && inSlices_) Start(domainId);
}

void RReachKeeper::ForgetAll() {
  std::vector<int> ids;
  for (const auto& [id, domain] : domains_) ids.push_back(id);
  for (int id : ids) Forget(id);
}

void RReachKeeper::BuildAll(const std::vector<int>& domainIds) {
  if (!inSlices_) return;
  for (int id : domainIds) {
    if (domains_.find(id) == domains_.end()) Start(id);
  }
}

const RReachBook* RReachKeeper::Book(int domainId) const {
  const auto at = domains_.find(domainId);
  return at == domains_.end() || !at->second.built ? nullptr : &at->second.book;
}

void RReachKeeper::ArmTimer() {
  if (timer_ != 0) return;
  slicing = this;
  timer_ = plat::SetTimer(0, 0, kSliceTimerMs, &RReachKeeper::OnSliceTimer);
}

void RReachKeeper::DisarmTimer() {
  if (timer_ == 0) return;
  plat::KillTimer(0, timer_);
  timer_ = 0;
  if (slicing == this) slicing = nullptr;
}

void RReachKeeper::OnSliceTimer(plat::HWND, plat::UINT, std::uintptr_t, std::uint32_t) {
  RReachKeeper* keeper = slicing;
  if (keeper == nullptr) return;
  if (!keeper->RunSlice(kSliceMs)) keeper->DisarmTimer();
}
