// RAccountRoster, RRosterView: each domain's enabled accounts with their own
// rules and group names, and its groups' rules, handed out as views that
// never change, so that a worker thread can list a group's members and
// their walks while the server thread goes on.
//
// A view is the domain's users split into shards by name, plus its groups;
// the first change of a shard (or the group table) after a view was handed
// out copies it, so that taking a view costs a few hundred pointer copies,
// not a copy of every account, and a view handed out stays as it was. The
// server thread alone decides what it may change in place, from what it
// handed out: a holder on another thread lets go without telling it.
//
// A domain's roster is read once (after a start, a reload, a change of the
// domain's store) by loading its accounts through the hub, a few
// milliseconds at a time on the thread's timer in slices mode (the daemon),
// whole when first asked for otherwise; its view is unknown (null) until
// then, and the ready callback says when it is known. From then on it
// follows every change the hub reports. A domain kept in a database, which
// other servers may change, is read again when asked for after its
// account-cache lifetime (at least a minute); the old view serves until
// the new one is read.
//
// Owned by the settings hub, which outlives it. Server thread only; a view
// may be read on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"
#include "server/settings/group_settings.h"
#include "server/settings/storage_kind.h"
#include "server/settings/user_settings.h"

class RSetupManager;

struct RRosterView {
  static constexpr std::size_t kShards = 256;
  struct Member {
    std::string name;                  // as the store spells it
    std::vector<std::string> access;   // its own rules
    std::vector<std::string> groups;   // as the store names them, in order
  };
  using Shard = std::map<std::string, Member>;                     // by lower-case name
  using Groups = std::map<std::string, std::vector<std::string>>;  // rules by lower-case name

  std::array<std::shared_ptr<const Shard>, kShards> users;
  std::shared_ptr<const Groups> groups;
  // Moves with every change of an account's rules, groups or enabled state
  // and of a group's rules, so that a judgement made on an older view is
  // known to be old.
  std::uint64_t version = 0;

  // The rules the security layer walks for a member: its own, then its
  // groups' in order.
  std::vector<std::string> Walk(const Member& member) const;
};

class RAccountRoster {
 public:
  using Ready = std::function<void(int domainId)>;

  RAccountRoster(RSetupManager& hub, bool inSlices, Ready ready);
  ~RAccountRoster();
  RAccountRoster(const RAccountRoster&) = delete;
  RAccountRoster& operator=(const RAccountRoster&) = delete;

  // The domain's view as it stands, or null while it is being read (in
  // slices mode; the read starts here when it had not).
  std::shared_ptr<const RRosterView> View(int domainId);
  // In slices mode, starts reading the domains not known yet.
  void ReadAll(const std::vector<int>& domainIds);

  // ---- The store's changes, after the store took them
  void UserSaved(int domainId, std::string_view previousName, const RUserSettings& user);
  void UserDeleted(int domainId, std::string_view name);
  void GroupSaved(int domainId, std::string_view previousName, const RGroupSettings& group);
  void GroupDeleted(int domainId, std::string_view name);
  // Any of the domain's accounts may have changed: read again.
  void Forget(int domainId);
  void ForgetAll();

  // A stamp of what a change of the named group reads in the domain: the
  // accounts that list the name (their rules and groups) and the rules of
  // every group those accounts list. It moves with a change of any of
  // these and with nothing else, so a judgement of the group's members
  // stands while the stamps of its names stay. Never the same for two
  // states, also across reads of the roster.
  std::uint64_t GroupReadStamp(int domainId, std::string_view groupName) const;

  // Reads accounts for about budgetMs, at least one; true while a read
  // remains. The slices timer calls it; tests may too.
  bool RunSlice(std::int64_t budgetMs);

 private:
  struct Domain {
    // The view being built or kept; its shards are copied before a change
    // once a view that shares them was handed out.
    RRosterView view;
    std::shared_ptr<const RRosterView> handedOut;  // null after a change
    // Held by a view handed out, so copied before the next change.
    std::array<bool, RRosterView::kShards> shardHanded{};
    bool groupsHanded = false;
    // Group read stamps by lower-case name; those never moved since the
    // read started are firstStamp.
    std::uint64_t firstStamp = 0;
    std::map<std::string, std::uint64_t> readStamps;
    // By lower-case group name: the groups listed beside it by some
    // account (itself included), with how many accounts list both.
    std::map<std::string, std::map<std::string, int>> listedWith;
    bool built = false;
    bool listed = false;
    std::int64_t builtAt = 0;  // the hub's clock
    StorageKind kind = StorageKind::Local;
    std::shared_ptr<const RRosterView> serving;  // while a database domain is read again
    std::vector<std::string> users, groups;     // still to read
    std::size_t nextUser = 0, nextGroup = 0;
    std::vector<std::string> taken;  // "u:"/"g:" lower-case names changed during the read
  };
  Domain& Start(int domainId);
  bool Step(int domainId, Domain& domain);
  bool Stale(int domainId, const Domain& domain) const;
  bool Taken(const Domain& domain, char kind, std::string_view name) const;
  static void SetUser(Domain& domain, std::string_view name, const std::vector<std::string>& access,
                      const std::vector<std::string>& groups);
  static void RemoveUser(Domain& domain, std::string_view name);
  static void SetGroup(Domain& domain, std::string_view name, const std::vector<std::string>* access);
  static RRosterView::Shard& Own(Domain& domain, std::size_t shard);
  static void Changed(Domain& domain);
  // A member changed: its groups before and after (lower-case, each once;
  // null where it was or is no member). What each of them reads moved.
  static void MemberChanged(Domain& domain, const std::vector<std::string>* before,
                            const std::vector<std::string>* after);
  static void GroupRulesChanged(Domain& domain, const std::string& lowerName);
  Domain* Known(int domainId, char kind, std::string_view name);
  void ArmTimer();
  void DisarmTimer();
  static void OnSliceTimer(plat::HWND hwnd, plat::UINT msg, std::uintptr_t id, std::uint32_t tickMs);

  RSetupManager& hub_;
  const bool inSlices_;
  Ready ready_;
  std::map<int, Domain> domains_;
  std::uintptr_t timer_ = 0;
};
