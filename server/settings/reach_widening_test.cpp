#include "server/settings/reach_widening.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/scoped_drive_table.h"
#include "platform/test_folder.h"
#include "server/settings/reach_book.h"

namespace {

using Names = std::vector<std::string>;

// A domain as a System administrator made it: pat keeps C:\r\pat\private
// from himself, shar's group g_deny keeps C:\r\sh\private from her group
// g_sh, the groups wide and ugrp have no member yet, and the Domain
// administrator dadm reads C:\r\admin and lists C:\r\users. dang names a
// group the domain lacks.
class ReachWideningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"c", "c/r", "c/r/admin", "c/r/users", "c/r/pat", "c/r/sh", "c/r/drop"}) {
      ASSERT_EQ(::mkdir(folder_.File(name).c_str(), 0777), 0) << name;
    }
    drives_.emplace("C=" + folder_.File("c"));
    book_.SetGroup("g_deny", {"C:\\r\\sh\\private|"});
    book_.SetGroup("g_sh", {"C:\\r\\sh|RLP"});
    book_.SetGroup("wide", {"\\|RLP"});
    book_.SetGroup("ugrp", {"C:\\r\\users|RLP"});
    book_.SetUser("pat", {"C:\\r\\pat\\private|", "C:\\r\\pat|RLP"}, {});
    book_.SetUser("shar", {}, {"g_deny", "g_sh"});
    book_.SetUser("dadm", {"C:\\r\\admin|RWLP", "C:\\r\\users|RL", "C:\\r\\drop|WAP"}, {});
    book_.SetUser("dang", {"C:\\r\\admin|RL"}, {"ghost"});
  }

  bool Widens(const RReachChange& change) {
    RReachWidening test(change);
    EXPECT_TRUE(test.Run(book_, -1));
    return test.widens();
  }
  static RReachChange User(std::string previous, std::string name, Names access, Names groups) {
    RReachChange change;
    change.user = RReachChange::User{std::move(previous), std::move(name), std::move(access), std::move(groups)};
    return change;
  }
  static RReachChange Group(std::string previous, std::string name, std::optional<Names> access) {
    RReachChange change;
    change.group = RReachChange::Group{std::move(previous), std::move(name), std::move(access)};
    return change;
  }

  plat::TestFolder folder_;
  std::optional<plat::ScopedDriveTable> drives_;
  RReachBook book_;
};

TEST_F(ReachWideningTest, ARequestWidensWhatNoAccountReachedBefore) {
  struct Row {
    const char* what;
    RReachChange change;
    bool widens;
  };
  const Row rows[] = {
      {"a new account in a group nobody was in", User("", "new", {}, {"wide"}), true},
      {"an account re-saved into it", User("pat", "pat", {"C:\\r\\pat\\private|", "C:\\r\\pat|RLP"}, {"ugrp"}),
       true},
      {"a refusing rule dropped", User("pat", "pat", {"C:\\r\\pat|RLP"}, {}), true},
      {"a refusing rule moved last", User("pat", "pat", {"C:\\r\\pat|RLP", "C:\\r\\pat\\private|"}, {}), true},
      {"groups reordered", User("shar", "shar", {}, {"g_sh", "g_deny"}), true},
      {"a refusing group left", User("shar", "shar", {}, {"g_sh"}), true},
      {"a group's refusing rule removed", Group("g_deny", "g_deny", Names{}), true},
      {"a refusing group deleted", Group("g_deny", "g_deny", std::nullopt), true},
      {"a refusing group renamed", Group("g_deny", "g_gone", Names{"C:\\r\\sh\\private|"}), true},
      {"a group made under a name an account holds", Group("", "ghost", Names{"C:\\r\\users|RLP"}), true},
      {"write where accounts only list", User("", "new", {"C:\\r\\users|W"}, {}), true},
      {"a renamed account keeps what it had", User("pat", "Patrick", {"C:\\r\\pat\\private|", "C:\\r\\pat|RLP"}, {}),
       false},
      {"a refusal within the administrator's own rights taken out", User("", "new", {"C:\\r\\admin|RLP"}, {}),
       false},
      {"a new member of a group with members", User("", "new", {}, {"g_deny", "g_sh"}), false},
      {"a group's rule narrowed", Group("g_sh", "g_sh", Names{"C:\\r\\sh|RL"}), false},
      {"a group nobody is in", Group("wide", "wide", Names{"\\|RWLP"}), false},
      {"a group whose rules lie inside the reach", Group("", "ghost", Names{"C:\\r\\admin\\x|RL"}), false},
      {"a write-only rule held", User("", "new", {"C:\\r\\drop\\in|W"}, {}), false},
  };
  for (const Row& row : rows) EXPECT_EQ(Widens(row.change), row.widens) << row.what;
}

// A group of many members is tested a slice at a time, walks accounts
// with the same rules once, and starts again when the book changes, so
// that a member who joined meanwhile is tested too.
TEST_F(ReachWideningTest, ManyMembersAreTestedInSlicesOfTheBookAsItStands) {
  for (int i = 0; i < 500; ++i) book_.SetUser("m" + std::to_string(1000 + i), {}, {"g_sh"});
  const RReachChange narrowed = Group("g_sh", "g_sh", Names{"C:\\r\\sh|RL"});
  RReachWidening test(narrowed);
  int slices = 1;
  while (!test.Run(book_, 0)) ++slices;
  EXPECT_GT(slices, 2) << "a budget of 0 tests a few members a slice";
  EXPECT_FALSE(test.widens());

  // Nobody is in ugrp, so it may be made wide; but an account joins it
  // after the first slice, and is tested as the book now stands.
  const RReachChange wide = Group("ugrp", "ugrp", Names{"\\|RL"});
  EXPECT_FALSE(Widens(wide));
  RReachWidening again(wide);
  EXPECT_FALSE(again.Run(book_, 0));
  book_.SetUser("m0000", {}, {"ugrp"});
  while (!again.Run(book_, 0)) {
  }
  EXPECT_TRUE(again.widens());
}

}  // namespace
