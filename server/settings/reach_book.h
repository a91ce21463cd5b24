// RReachBook: one domain's reach (RDomainReach) kept current with its
// enabled accounts, so that no test of a path reads every account again.
//
// It holds what the reach is made of: each user's own rules and group
// names, each group's rules, and the grants these give, counted by what
// gives them (thousands of users often give the same one). A user's walk
// (its own rules, then its groups' in order) gives what its own rules give
// and, for each group, what the group's rules give after the refusals met
// before them. Members whose walk meets the same refusals before a group
// (their own refusing rules and the same earlier groups) make one class of
// it, and a class's grants are counted once per member. A member's own
// refusal on a folder counts only while it may meet a folder of the group's
// rules (at, above or below it): else the member is in the class without
// it, found again through an index of those refusals when the group's
// folders change. So a change of one user costs that user's rules, and a
// change of a group costs its classes and the members whose refusals meet
// its folders, not all its members: 100,000 members with rules on their own
// folders are one class. The reach itself follows each grant that comes or goes, on a copy
// that shares what did not change (RDomainReach's shards), handed out from
// the next ask on; a change that leaves the grants as they were (a password
// saved) keeps it. The book keeps one reach for each right (RReachRight):
// where a path may be set, what a message may show, what a log may write,
// and what may be listed. Its version changes with every change of what an
// account reaches or of who is in a group.
//
// Owned by the reach keeper (RReachKeeper), one per domain, which gives it
// enabled accounts only (a disabled account reaches nothing); server thread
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

  // Never null: empty for an empty book.
  std::shared_ptr<const RDomainReach> Reach(RReachRight right);
  // Whether the grant (of an account walked for the right) is one the
  // reach of that right is made of.
  bool Gives(RReachRight right, const std::string& grantKey) const;
  // Unique among every book's states: a book that changed, or another
  // book, has another.
  std::uint64_t version() const { return version_; }

  // What the book holds: users, groups, distinct grants of the reach, and
  // the classes a change of a group walks.
  std::size_t users() const { return users_.size(); }
  std::size_t groups() const { return groups_.size(); }
  std::size_t grants() const { return sides_[0].grants.size(); }
  std::size_t classes() const;

 private:
  static constexpr std::size_t kRights = 4;  // RReachRight's values

  struct User {
    std::vector<std::string> access;
    std::vector<std::string> groups;         // as the store names them
    std::vector<std::string> keys[kRights];  // of the grants its own rules give, by right
    // By group position: whether its refusals on folders meet the group's
    // folders, so that its class counts them.
    std::vector<char> meets;
  };
  // The members of one group whose walks meet the same rules before it
  // that may refuse, and what the group's rules give after them.
  struct Class {
    std::size_t members = 0;
    std::vector<std::string> refusing;       // of the members' own rules
    std::vector<std::string> earlier;        // the groups walked before (lower case)
    std::vector<std::string> keys[kRights];  // of the grants the group gives them
  };
  struct Counted {
    std::size_t count = 0;
    RReachGrant grant;
  };
  // One right's grants and the reach made of them.
  struct Side {
    std::map<std::string, Counted> grants;      // by RReachGrant::Key
    std::shared_ptr<const RDomainReach> reach;  // as last handed out
    std::shared_ptr<RDomainReach> next;         // changed since, not handed out yet
  };
  // Grants and their keys, by right.
  struct Given {
    std::vector<RReachGrant> grants[kRights];
    std::vector<std::string> keys[kRights];
  };

  // The user joins or leaves the classes of its groups and gives or takes
  // back its own grants.
  void Enter(User& user);
  void Leave(const User& user);
  void JoinClass(const std::string& group, const std::vector<std::string>& refusing,
                 const std::vector<std::string>& earlier);
  void LeaveClass(const std::string& group, const std::vector<std::string>& refusing,
                  const std::vector<std::string>& earlier);
  // The indexes of the user's refusals on folders and of the groups whose
  // folders they meet, by one entry (+1) or taken out (-1).
  void Index(const std::string& name, const User& user, int step);
  // The members of group whose refusals meet its folders as they are now
  // move into the classes that count them, and the others out.
  void Rematch(const std::string& group);
  // What the class's group gives its members, with the group's rules as
  // the book holds them now.
  Given ClassGives(const std::string& group, const Class& c) const;
  // Every class of group, and of the groups walked after it, takes what
  // the group's rules now give.
  void Regroup(const std::string& group);
  void Give(const Given& given, std::size_t count);
  void TakeBack(const std::vector<std::string>& keys, std::size_t right, std::size_t count);
  RDomainReach& Next(Side& side);

  void Changed();

  std::map<std::string, User> users_;                       // by lower-case name
  std::map<std::string, std::vector<std::string>> groups_;  // by lower-case name
  // By group (lower case, whether it exists or not), then by the class's
  // refusing and earlier names.
  std::map<std::string, std::map<std::string, Class>> classes_;
  // Members' own refusals on folders: by the folder's components joined
  // with '\\', each member with the number of them there.
  std::map<std::string, std::map<std::string, int>> refusedFolders_;
  // By group: the members whose refusals meet its folders, each with the
  // number of its positions in the member's groups.
  std::map<std::string, std::map<std::string, int>> meeting_;
  Side sides_[kRights];  // by RReachRight
  std::uint64_t version_;
};
