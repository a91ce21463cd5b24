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

  // Each account the change touches: "name: before -> after".
  std::vector<std::string> Touched(const RReachChange& change) {
    RReachWidening members(change);
    std::vector<std::string> seen;
    std::string name;
    Names before;
    Names after;
    while (members.Next(book_, name, before, after)) seen.push_back(name + ": " + Show(before) + "-> " + Show(after));
    return seen;
  }
  static std::string Show(const Names& rules) {
    std::string text;
    for (const std::string& rule : rules) text += rule + " ";
    return text;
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

// The members a group change touches, each with its walk before and after.
TEST_F(ReachWideningTest, AGroupChangeTouchesEveryAccountThatListsItsNames) {
  using Seen = std::vector<std::string>;
  EXPECT_EQ(Touched(Group("g_deny", "g_deny", Names{})),
            (Seen{"shar: C:\\r\\sh\\private| C:\\r\\sh|RLP -> C:\\r\\sh|RLP "}));
  EXPECT_EQ(Touched(Group("g_deny", "g_deny", std::nullopt)), Touched(Group("g_deny", "g_deny", Names{})))
      << "deleted: its members lose its rules";
  EXPECT_EQ(Touched(Group("g_deny", "g_gone", Names{"C:\\r\\sh\\private|"})),
            (Seen{"shar: C:\\r\\sh\\private| C:\\r\\sh|RLP -> C:\\r\\sh|RLP "}))
      << "renamed away: gone under the old name";
  EXPECT_EQ(Touched(Group("", "ghost", Names{"C:\\r\\users|RLP"})),
            (Seen{"dang: C:\\r\\admin|RL -> C:\\r\\admin|RL C:\\r\\users|RLP "}))
      << "made under a name an account lists";
  EXPECT_EQ(Touched(Group("wide", "wide", Names{"\\|RWLP"})), Seen{}) << "nobody is in it";
}

}  // namespace
