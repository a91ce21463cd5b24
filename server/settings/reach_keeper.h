// RReachKeeper: each domain's book of enabled accounts (RReachBook), kept
// current with the store's changes, and the tests of group changes run on
// it, so that no request reads every account to find a group's members.
//
// A domain's book is built once (after a start, a reload or a change that
// may touch all its accounts) by reading its enabled accounts through the
// hub (a disabled account can do nothing; disabled or enabled by a save, it
// leaves or joins the book), and
// from then on follows each change the hub reports: a user or group saved
// (renamed, copied) or deleted. In slices mode every domain's build starts
// at once and reads accounts for a few milliseconds at a time on the
// thread's timer, between the thread's other work; the ready callback
// says when it is done. Without slices (tests) a book is built whole when
// first asked for.
// A domain kept in a database, which other servers may change too, is read
// again when its book is asked for after the domain's account-cache
// lifetime (at least a minute); the old book, kept current with this
// server's changes, serves until the new one is built.
//
// It runs the tests of requests' changes (RChangeTest) on a domain's
// book: a test that outlasts a few milliseconds inside its request (a
// group of many members) goes on in slices on the same timer, one domain's
// tests one after another in the order they came, and the ready callback
// tells when one is answered.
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
#include "server/settings/reach_widening.h"
#include "server/settings/user_settings.h"

class RSetupManager;

class RReachKeeper {
 public:
  // Called on the server thread when a domain's book built in slices is
  // done, or a test is answered.
  using Ready = std::function<void(int domainId)>;

  RReachKeeper(RSetupManager& hub, bool inSlices, Ready ready);
  ~RReachKeeper();
  RReachKeeper(const RReachKeeper&) = delete;
  RReachKeeper& operator=(const RReachKeeper&) = delete;

  // In slices mode, starts the builds of the domains not known yet.
  void BuildAll(const std::vector<int>& domainIds);
  // The test of a change of the domain's accounts with key, made by make
  // unless one with that key waits already: the test once answered, taken
  // out of the domain's queue; null while the domain's book is built or
  // the test goes on in slices behind those that came before it (ask again
  // with the key once Waits says no).
  std::unique_ptr<RChangeTest> TestChange(int domainId, const std::string& key,
                                          const std::function<std::unique_ptr<RChangeTest>()>& make);
  // Whether the test with key is queued and not answered yet.
  bool Waits(int domainId, const std::string& key) const;
  // Drops the test with key (its request is gone).
  void Drop(int domainId, const std::string& key);

  // ---- The store's changes, after the store took them
  void UserSaved(int domainId, std::string_view previousName, const RUserSettings& user);
  void UserDeleted(int domainId, std::string_view name);
  void GroupSaved(int domainId, std::string_view previousName, const RGroupSettings& group);
  void GroupDeleted(int domainId, std::string_view name);
  // Any of the domain's accounts may have changed (a reload, a storage
  // move, the domain removed): its book is built again, in slices mode
  // at once, else when next asked.
  void Forget(int domainId);
  void ForgetAll();

  // Builds, or else tests a change, for about budgetMs, at least one
  // account; true while a build or a test remains. The slices timer calls
  // it; tests may too.
  bool RunSlice(std::int64_t budgetMs);

  // What a domain's book holds, or null when it is unknown.
  const RReachBook* Book(int domainId) const;

 private:
  struct Domain {
    RReachBook book;
    bool built = false;
    bool listed = false;
    std::int64_t builtAt = 0;  // the hub's clock
    // While a database domain's book is read again: the one it replaces.
    std::unique_ptr<RReachBook> serving;
    // The build: the names still to read, and those whose change the book
    // already took (lower case, "u:" users and "g:" groups).
    std::vector<std::string> users;
    std::vector<std::string> groups;
    std::size_t nextUser = 0;
    std::size_t nextGroup = 0;
    std::set<std::string> taken;
    // The tests of changes in the order they came; an answer waits until
    // its request asks again.
    struct Test {
      std::string key;
      std::unique_ptr<RChangeTest> test;
      bool answered = false;
    };
    std::vector<Test> tests;
  };
  Domain& Start(int domainId);
  // The book that serves the domain, starting its build when there is
  // none (built whole without slices); null while it is built.
  RReachBook* Known(int domainId);
  // The book that serves the domain now: null while none does.
  static RReachBook* Serving(Domain& domain);
  // Runs one unanswered test for about budgetMs; true while one remains.
  bool TestSlice(std::int64_t budgetMs);
  // Reads one account of the build; false once there is none left.
  bool Step(int domainId, Domain& domain);
  // Whether a database domain's book is older than its account cache's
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
