// RReachKeeper: each domain's reach (RDomainReach), kept current with the
// store's changes so that no request reads every account to learn it.
//
// A domain's reach is built once (after a start, a reload or a change that
// may touch all its accounts) by reading its enabled accounts through the
// hub (a disabled account can do nothing; disabled or enabled by a save, it
// leaves or joins the book), and
// from then on follows each change the hub reports: a user or group saved
// (renamed, copied) or deleted. In slices mode every domain's build starts
// at once and reads accounts for a few milliseconds at a time on the
// thread's timer, between the thread's other work; the reach is unknown
// (null) until the build ends, and the ready callback says when it does.
// Without slices (tests) a reach is built whole when first asked for.
// A domain kept in a database, which other servers may change too, is read
// again when its reach is asked for after the domain's account-cache
// lifetime (at least a minute); the old reach, kept current with this
// server's changes, serves until the new one is built.
//
// Owned by the settings hub, which outlives it. Server thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"
#include "server/settings/group_settings.h"
#include "server/settings/reach_book.h"
#include "server/settings/user_settings.h"

class RSetupManager;

class RReachKeeper {
 public:
  // Called on the server thread when a domain's reach built in slices is
  // known.
  using Ready = std::function<void(int domainId)>;

  RReachKeeper(RSetupManager& hub, bool inSlices, Ready ready);
  ~RReachKeeper();
  RReachKeeper(const RReachKeeper&) = delete;
  RReachKeeper& operator=(const RReachKeeper&) = delete;

  // The domain's reach of the right, or null while it is being built.
  std::shared_ptr<const RDomainReach> Reach(int domainId, RReachRight right);
  // In slices mode, starts the builds of the domains not known yet.
  void BuildAll(const std::vector<int>& domainIds);
  // ---- The store's changes, after the store took them
  void UserSaved(int domainId, std::string_view previousName, const RUserSettings& user);
  void UserDeleted(int domainId, std::string_view name);
  void GroupSaved(int domainId, std::string_view previousName, const RGroupSettings& group);
  void GroupDeleted(int domainId, std::string_view name);
  // Any of the domain's accounts may have changed (a reload, a storage
  // move, the domain removed): its reach is built again, in slices mode
  // at once, else when next asked.
  void Forget(int domainId);
  void ForgetAll();

  // Builds for about budgetMs, at least one account; true while a build
  // remains. The slices timer calls
  // it; tests may too.
  bool RunSlice(std::int64_t budgetMs);

  // Every enabled account's rules walked whole, read at once: what the
  // kept reach must equal.
  static RDomainReach Walk(RSetupManager& hub, int domainId, RReachRight right);

  // What a domain's book holds (its cost), or null when it is unknown.
  const RReachBook* Book(int domainId) const;

 private:
  struct Domain {
    RReachBook book;
    bool built = false;
    bool listed = false;
    std::int64_t builtAt = 0;  // the hub's clock
    // While a database domain's reach is read again: the one it replaces.
    std::unique_ptr<RReachBook> serving;
    // The build: the names still to read, and those whose change the book
    // already took (lower case, "u:" users and "g:" groups).
    std::vector<std::string> users;
    std::vector<std::string> groups;
    std::size_t nextUser = 0;
    std::size_t nextGroup = 0;
    std::set<std::string> taken;
  };
  Domain& Start(int domainId);
  // Reads one account of the build; false once there is none left.
  bool Step(int domainId, Domain& domain);
  // Whether a database domain's reach is older than its account cache's
  // lifetime.
  bool Stale(int domainId, const Domain& domain) const;
  // A change goes to the book being built and to the one serving meanwhile.
  static void Books(Domain& domain, const std::function<void(RReachBook&)>& change);
  void Take(Domain& domain, char kind, std::string_view name);
  void ArmTimer();
  void DisarmTimer();
  static void OnSliceTimer(plat::HWND hwnd, plat::UINT msg, std::uintptr_t id, std::uint32_t tickMs);

  RSetupManager& hub_;
  const bool inSlices_;
  Ready ready_;
  std::map<int, Domain> domains_;
  std::uintptr_t timer_ = 0;
};
