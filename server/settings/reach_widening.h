// RReachChange, RReachWidening: a change of a domain's accounts that a
// request of a non-System administrator would make, and the test that it
// widens nothing: after it, no account it touches may reach, for reading,
// listing or writing, a place that no account of the domain reaches now.
//
// The accounts a change touches: the user it saves (its own rules, then
// its groups' in group order, with the changed group as the change leaves
// it), and every account in the group it saves, renames or deletes, by the
// old name or the new. Each is walked as the security layer walks it,
// refusing rules included; a grant the reach of that right is made of is
// held at once, any other is asked of that reach (RDomainReach::Covers),
// once per distinct grant, and accounts with the same rules and groups are
// walked once. Testing the whole request, not its paths one by one, also
// catches what only a change of order, a refusal taken out or a membership
// opens.
//
//   RReachWidening test(change);
//   while (!test.Run(book, 8)) {}   // slices of about 8 ms
//   if (test.widens()) ...          // refuse the request
//
// A group of many members is tested in slices: Run resumes where it
// stopped, and starts again when the book changed meanwhile (another
// account joined the group, say), so the answer is always about the book
// as it stands. Server thread only, like the book.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "server/settings/domain_reach.h"

class RReachBook;

struct RReachChange {
  struct User {
    std::string previousName;  // empty for a new account
    std::string name;
    std::vector<std::string> access;
    std::vector<std::string> groups;
  };
  struct Group {
    std::string previousName;  // empty for a new group
    std::string name;
    std::optional<std::vector<std::string>> access;  // none: deleted
  };
  std::optional<User> user;
  std::optional<Group> group;

  // Equal for equal changes: a request that waited finds its answer by it.
  std::string Key() const;
};

class RReachWidening {
 public:
  explicit RReachWidening(RReachChange change) : change_(std::move(change)) {}

  // Whether change only saves a user who, in no group, reaches nothing by
  // its own rules: then nothing needs testing, nor the domain's reach.
  static bool ReachesNothing(const RReachChange& change);

  // Tests for about budgetMs (negative: to the end) against book, at least
  // one account; true once the answer is known.
  bool Run(RReachBook& book, std::int64_t budgetMs);
  bool done() const { return done_; }
  // Once done: whether an account would reach a place the reach does not
  // hold.
  bool widens() const { return widens_; }

 private:
  static constexpr std::size_t kRights = 3;  // read, list, write

  void Restart(RReachBook& book);
  // The rules of an account with these groups after the change.
  std::vector<std::string> RulesAfter(RReachBook& book, std::vector<std::string> access,
                                      const std::vector<std::string>& groups) const;
  // Whether the change's group is one of these (by its old or new name).
  bool InChangedGroup(const std::vector<std::string>& groups) const;
  bool IsChangedUser(const std::string& lowerName) const;
  // Tests one account's rules; false when one of its grants widens.
  bool Holds(RReachBook& book, const std::vector<std::string>& rules);

  RReachChange change_;
  std::uint64_t version_ = 0;  // of the book the test runs on
  bool started_ = false;
  bool done_ = false;
  bool widens_ = false;
  bool userTested_ = false;
  bool scanning_ = false;
  std::string resume_;  // the last member tested (lower case)
  std::unordered_set<std::string> walked_;          // rules and groups walked
  std::set<std::string> held_[kRights];             // grant keys held
  std::shared_ptr<const RDomainReach> reaches_[kRights];
};
