// RReachBook: one domain's reach (RDomainReach) kept current with its
// accounts, so that no test of a path reads every account again.
//
// It holds what the reach is made of: each user's own rules and group
// names, each group's rules, and the grants these give, counted by the
// users that give them (thousands of users often give the same one). A
// change of one user costs that user's rules; a change of a group, those of
// the users in it, read from the book, not from the store, each distinct
// set of rules and groups walked once. The reach
// itself is made again from the distinct grants when it is next asked for
// after a change of them, and shared from then on until the next: a change
// that leaves the grants as they were (a password saved) keeps it. The
// book keeps one reach for each right (RReachRight): where a path may be
// set, what a message may show, what a log may write, and what may be
// listed. Its version changes with every change of what an account
// reaches or of who is in a group, so that a test of a request
// (RReachWidening) knows whether the book it began with still stands.
//
// Owned by the reach keeper (RReachKeeper), one per domain; server thread
// only. The reach it hands out is a constant that any thread may keep and
// test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/settings/domain_reach.h"

// Equal for two users whose own rules and groups are the same, so that
// the security layer walks the same rules for both.
std::string WalkedKey(const std::vector<std::string>& access, const std::vector<std::string>& groups);

class RReachBook {
 public:
  RReachBook();

  // A user as the store now holds it (added or replaced; its name in any
  // letter case).
  void SetUser(std::string_view name, std::vector<std::string> access, std::vector<std::string> groups);
  void RemoveUser(std::string_view name);
  // A group as the store now holds it; its users' grants follow.
  void SetGroup(std::string_view name, std::vector<std::string> access);
  void RemoveGroup(std::string_view name);

  std::shared_ptr<const RDomainReach> Reach(RReachRight right);
  // Whether the grant (of an account walked for the right) is one the
  // reach of that right is made of.
  bool Gives(RReachRight right, const std::string& grantKey) const;
  // Unique among every book's states: a book that changed, or another
  // book, has another.
  std::uint64_t version() const { return version_; }

  // What the book holds: users, groups and distinct grants of the reach.
  std::size_t users() const { return users_.size(); }
  std::size_t groups() const { return groups_.size(); }
  std::size_t grants() const { return sides_[0].grants.size(); }

 private:
  friend class RReachWidening;
  static constexpr std::size_t kRights = 4;  // RReachRight's values

  struct User {
    std::vector<std::string> access;
    std::vector<std::string> groups;               // as the store names them
    std::vector<std::string> keys[kRights];        // of the grants it gives, by right
  };
  struct Counted {
    std::size_t users = 0;
    RReachGrant grant;
  };
  // One right's grants and the reach made of them.
  struct Side {
    std::map<std::string, Counted> grants;      // by RReachGrant::Key
    std::shared_ptr<const RDomainReach> reach;  // null after a change
  };
  // What a user's rules give, by right: its grants and their keys, each
  // once, in rule order.
  struct Given {
    std::vector<RReachGrant> grants[kRights];
    std::vector<std::string> keys[kRights];
  };
  // The user's rules as the security layer walks them: its own, then each
  // of its groups' that exists, in group order.
  std::vector<std::string> Rules(const User& user) const;
  Given Walk(const User& user) const;
  // Gives what the user's rules now give, and takes back what they gave
  // before.
  void Regive(User& user, const Given& given);
  void TakeBack(const std::vector<std::string>& keys, std::size_t right);

  void Changed();

  std::map<std::string, User> users_;                       // by lower-case name
  std::map<std::string, std::vector<std::string>> groups_;  // by lower-case name
  Side sides_[kRights];                                     // by RReachRight
  std::uint64_t version_;
};
