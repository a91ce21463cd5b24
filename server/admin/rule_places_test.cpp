#include "server/admin/rule_places.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/scoped_drive_table.h"
#include "platform/test_folder.h"

namespace {

using Rules = std::vector<std::string>;

// C: holds admin with a link lnk (made by this process's account) to
// outside, and a plain folder.
class RulePlacerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"c", "c/admin", "c/admin/plain", "c/outside", "c/outside/sub"}) {
      ASSERT_EQ(::mkdir(folder_.File(name).c_str(), 0777), 0) << name;
    }
    ASSERT_EQ(::symlink(folder_.File("c/outside").c_str(), folder_.File("c/admin/lnk").c_str()), 0);
    drives_.emplace("C=" + folder_.File("c"));
  }

  plat::TestFolder folder_;
  std::optional<plat::ScopedDriveTable> drives_;
};

TEST_F(RulePlacerTest, ARuleIsPutWhereTheLinksOnItsWayLead) {
  struct Row {
    std::string rule;
    std::string placed;
  };
  const std::vector<Row> rows = {
      {"C:\\admin\\plain|RL", "C:\\admin\\plain|RL"},
      {"C:\\admin\\lnk|RL", "C:\\outside|RL"},
      {"C:\\admin\\lnk\\sub|RLP", "C:\\outside\\sub|RLP"},
      {"C:\\admin\\lnk\\*.txt|R", "C:\\outside\\*.txt|R"},
      {"C:\\admin\\*\\sub|R", "C:\\admin\\*\\sub|R"},       // a wildcard's component is not followed
      {"C:\\admin\\lnk\\new\\deeper|RL", "C:\\outside\\new\\deeper|RL"},
      {"C:\\admin\\not yet|RL", "C:\\admin\\not yet|RL"},   // nothing leads through a folder not made
      {"*.key|", "*.key|"},
      {"\\|RL", "\\|RL"},
  };
  RRulePlacer placer;
  for (const Row& row : rows) {
    Rules placed;
    ASSERT_TRUE(placer.Place({row.rule}, placed)) << row.rule;
    EXPECT_EQ(placed, Rules{row.placed}) << row.rule;
  }
}

// Rules in both walks keep their text, so that what did not change reads
// alike; only the rules one walk holds are placed.
TEST_F(RulePlacerTest, OnlyTheRulesOfOneWalkArePlaced) {
  RRulePlacer placer;
  Rules before;
  Rules after;
  ASSERT_TRUE(placer.PlaceChanged({"C:\\admin\\lnk|RL"}, {"C:\\admin\\lnk|RL", "C:\\admin\\lnk\\sub|W"}, before,
                                  after));
  EXPECT_EQ(before, Rules{"C:\\admin\\lnk|RL"});
  EXPECT_EQ(after, (Rules{"C:\\admin\\lnk|RL", "C:\\outside\\sub|W"}));
}

// A link another account made leads the server nowhere: a rule through
// it cannot be judged where it leads and is refused by name; the
// administrator's own rules keep their text.
TEST_F(RulePlacerTest, ALinkAnotherAccountMadeIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can make a link another account's";
  const std::string planted = folder_.File("c/admin/planted");
  ASSERT_EQ(::symlink(folder_.File("c/outside").c_str(), planted.c_str()), 0);
  ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
  RRulePlacer placer;
  Rules placed;
  EXPECT_FALSE(placer.Place({"C:\\admin\\plain|RL", "C:\\admin\\planted|RL"}, placed));
  EXPECT_EQ(placer.unfollowed(),
            "550 The rule C:\\admin\\planted|RL leads through a host link to a place that cannot be checked");
  EXPECT_TRUE(placer.Place({"C:\\admin\\planted|RL"}, placed, true));
  EXPECT_EQ(placed, Rules{"C:\\admin\\planted|RL"});
}

}  // namespace
