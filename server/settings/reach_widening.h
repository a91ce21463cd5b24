// RReachChange, RReachWidening, RChangeTest: a change of a domain's groups
// that a request of a non-System administrator would make, the accounts it
// touches as the domain's book (RReachBook) knows them, and the test of it
// that the reach keeper runs in slices.
//
// The accounts a group change touches: every account that lists the group
// it saves, copies, renames or deletes, by the old name or the new. Each is
// given with its rules as the security layer walks them (its own, then its
// groups' in group order) before the change and after it.
//
//   RReachWidening members(change);
//   std::string name; std::vector<std::string> before, after;
//   while (members.Next(book, name, before, after)) judge(name, before, after);
//
// Server thread only, like the book.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class RReachBook;

struct RReachChange {
  struct Group {
    std::string previousName;  // empty for a new group
    std::string name;
    std::optional<std::vector<std::string>> access;  // none: deleted
  };
  std::optional<Group> group;

  // Equal for equal changes: a request that waited finds its test by it.
  std::string Key() const;
};

class RReachWidening {
 public:
  explicit RReachWidening(RReachChange change) : change_(std::move(change)) {}

  // The next account the change touches, after the last one given; false
  // once none is left. The book must be the one the walk began on (a test
  // starts again with a new RReachWidening when the book's version moved).
  bool Next(const RReachBook& book, std::string& name, std::vector<std::string>& before,
            std::vector<std::string>& after);

 private:
  // The rules of an account with these groups, before or after the change.
  std::vector<std::string> Rules(const RReachBook& book, const std::vector<std::string>& access,
                                 const std::vector<std::string>& groups, bool after) const;
  bool InChangedGroup(const std::vector<std::string>& groups) const;

  RReachChange change_;
  bool scanning_ = false;
  std::string resume_;  // the last member given (lower case)
};

// A test of a change that the keeper runs on the domain's book, in the
// request and then in slices on the server thread's timer.
class RChangeTest {
 public:
  virtual ~RChangeTest() = default;
  // Tests for about budgetMs (negative: to the end), at least one account;
  // true once the answer is known for the book as it stands (a test that
  // began on another version of the book starts again).
  virtual bool Run(const RReachBook& book, std::int64_t budgetMs) = 0;
};
