#include "server/settings/reach_book.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/settings/ini_values.h"

namespace {

using Names = std::vector<std::string>;

// A change that leaves the grants as they were keeps the shared reach: at
// 100,000 distinct folders, making it again takes tens of milliseconds of
// the server thread, and a Domain administrator who saves passwords in a
// loop would have it made again for every path check. A change of a grant
// makes it again.
TEST(ReachBookTest, AChangeThatKeepsTheGrantsKeepsTheReach) {
  RReachBook book;
  book.SetGroup("crew", {"C:\\crew|RL"});
  book.SetUser("ann", {"C:\\ftp\\ann|RLP"}, {"crew"});
  book.SetUser("ben", {"C:\\ftp\\ben|RLP"}, {});
  struct Step {
    const char* what;
    std::function<void()> change;
    bool kept;
  };
  const Step steps[] = {
      {"a user saved as it was", [&] { book.SetUser("ANN", {"C:\\ftp\\ann|RLP"}, {"crew"}); }, true},
      {"its rule in another letter case", [&] { book.SetUser("ben", {"C:\\FTP\\Ben|RLP"}, {}); }, true},
      {"a user's only grant moved", [&] { book.SetUser("ben", {"C:\\ftp\\bob|RLP"}, {}); }, false},
      {"a group saved as it was", [&] { book.SetGroup("Crew", {"C:\\crew|RL"}); }, true},
      {"a group no user is in", [&] { book.SetGroup("idle", {"C:\\idle|RL"}); }, true},
      {"a user's own grant narrowed", [&] { book.SetUser("ann", {"C:\\ftp\\ann|RL"}, {"crew"}); }, false},
      {"a user's group dropped", [&] { book.SetUser("ann", {"C:\\ftp\\ann|RL"}, {}); }, false},
      {"a user gone", [&] { book.RemoveUser("ben"); }, false},
      {"a user gone that was not there", [&] { book.RemoveUser("ben"); }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const std::shared_ptr<const RDomainReach> before = book.Reach(RReachRight::kReadOrList);
    step.change();
    EXPECT_EQ(book.Reach(RReachRight::kReadOrList) == before, step.kept);
  }
  EXPECT_EQ(book.grants(), 1u);
}

// The accounts and groups as a store holds them, and the reach a session's
// walk of each account gives: what the book must equal.
struct Model {
  std::map<std::string, std::pair<Names, Names>> users;
  std::map<std::string, Names> groups;

  Names Walked(RReachRight right) const {
    RDomainReach reach(right);
    for (const auto& [name, user] : users) {
      Names rules = user.first;
      for (const std::string& group : user.second) {
        const auto at = groups.find(ini_values::Lower(group));
        if (at != groups.end()) rules.insert(rules.end(), at->second.begin(), at->second.end());
      }
      reach.AddAccount(rules);
    }
    return reach.GrantKeys();
  }
};

constexpr RReachRight kRights[] = {RReachRight::kReadOrList, RReachRight::kRead, RReachRight::kWrite,
                                   RReachRight::kList};

// Members whose own rules refuse, groups walked one after another (and one
// twice), a group's refusal that narrows a later group's grant, groups
// removed and made again: after each change every right's reach is what
// walking every account whole gives.
TEST(ReachBookTest, TheKeptReachIsTheWholeWalkAfterEveryChange) {
  RReachBook book;
  Model model;
  auto user = [&](const std::string& name, Names access, Names groups) {
    model.users[name] = {access, groups};
    book.SetUser(name, access, groups);
  };
  auto group = [&](const std::string& name, Names access) {
    model.groups[ini_values::Lower(name)] = access;
    book.SetGroup(name, access);
  };
  auto noGroup = [&](const std::string& name) {
    model.groups.erase(ini_values::Lower(name));
    book.RemoveGroup(name);
  };
  auto noUser = [&](const std::string& name) {
    model.users.erase(name);
    book.RemoveUser(name);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"members of a group to come", [&] {
         for (int i = 0; i < 6; ++i) user("m" + std::to_string(i), {"C:\\home\\m" + std::to_string(i) + "|RWLP"}, {"staff"});
       }},
      {"the group comes", [&] { group("staff", {"C:\\data|RL"}); }},
      {"a member whose own rule refuses below the group's folder",
       [&] { user("m1", {"C:\\data\\m1|", "C:\\home\\m1|RWLP"}, {"staff"}); }},
      {"a member whose own rule refuses writing", [&] { user("m2", {"C:\\home\\m2|RLP"}, {"Staff"}); }},
      {"the group's rule on a higher folder with P", [&] { group("STAFF", {"C:\\|RWLP"}); }},
      {"a second group walked after the first", [&] {
         group("late", {"C:\\late|RWL"});
         user("m3", {"C:\\home\\m3|RWLP"}, {"staff", "late"});
         user("m4", {"C:\\home\\m4|R"}, {"late", "staff", "late"});
       }},
      {"the first group refuses what the second grants", [&] { group("staff", {"C:\\late\\x|P", "C:\\data|RWL"}); }},
      {"a refusal of names and wildcards", [&] { group("staff", {"*.bak|", "C:\\data\\*|RL", "C:\\data|RWLP"}); }},
      {"the refusal of everything first", [&] { group("staff", {"\\|"}); }},
      {"the first group removed", [&] { noGroup("staff"); }},
      {"and made again", [&] { group("staff", {"C:\\again|RLP"}); }},
      {"members leave and move", [&] {
         noUser("m0");
         user("m5", {"C:\\home\\m5|RWLP"}, {});
         user("m1", {"C:\\home\\m1|RWLP"}, {"late", "staff"});
       }},
      {"the second group emptied", [&] { group("late", {}); }},
      {"every member gone", [&] {
         for (int i = 0; i < 6; ++i) noUser("m" + std::to_string(i));
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    for (RReachRight right : kRights) {
      EXPECT_EQ(book.Reach(right)->GrantKeys(), model.Walked(right)) << static_cast<int>(right);
    }
  }
  EXPECT_EQ(book.grants(), 0u);
  EXPECT_EQ(book.classes(), 0u);
}

// 100,000 members, each with a rule on its own folder, are one class of
// their group, also those whose rule refuses writing (a refusal on a
// folder the group's rules never meet): a save of the group changes the
// reach by its own grants and costs the server thread what one member's
// walk costs, not 100,000 walks and a reach made again.
TEST(ReachBookTest, AGroupOfManyMembersChangesAtTheCostOfItsClasses) {
  constexpr int kMembers = 100000;
  RReachBook book;
  book.SetGroup("staff", {"C:\\data|RL"});
  for (int i = 0; i < kMembers; ++i) {
    const std::string name = "user" + std::to_string(i);
    book.SetUser(name, {"C:\\home\\" + name + (i % 2 == 0 ? "|RWAMCDLP" : "|RLP")}, {"staff"});
  }
  ASSERT_EQ(book.grants(), kMembers + 1u);
  EXPECT_EQ(book.classes(), 1u);
  const std::shared_ptr<const RDomainReach> before = book.Reach(RReachRight::kReadOrList);
  ASSERT_TRUE(before->Holds("C:\\data\\x"));
  double slowestMs = 0;
  for (int round = 0; round < 20; ++round) {
    const auto start = std::chrono::steady_clock::now();
    book.SetGroup("staff", {"C:\\data\\r" + std::to_string(round) + "|RL"});
    const std::shared_ptr<const RDomainReach> reach = book.Reach(RReachRight::kReadOrList);
    slowestMs = std::max(slowestMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    EXPECT_TRUE(reach->Holds("C:\\data\\r" + std::to_string(round) + "\\x"));
  }
  // Tens of microseconds here; 100,000 walks took seconds. Loose for a
  // busy machine.
  EXPECT_LT(slowestMs, 50.0);
  EXPECT_TRUE(before->Holds("C:\\data\\x")) << "a reach handed out stays as it was";
  EXPECT_FALSE(book.Reach(RReachRight::kReadOrList)->Holds("C:\\data\\x"));
  EXPECT_EQ(book.Reach(RReachRight::kReadOrList)->size(), kMembers + 1u);
  EXPECT_TRUE(book.Reach(RReachRight::kWrite)->Holds("C:\\home\\user99998\\sub\\x"));
  EXPECT_FALSE(book.Reach(RReachRight::kWrite)->Holds("C:\\home\\user99999\\sub\\x"));
  EXPECT_EQ(book.classes(), 1u);
}

}  // namespace
