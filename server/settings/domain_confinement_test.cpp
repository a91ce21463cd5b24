#include "server/settings/domain_confinement.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/scoped_drive_table.h"
#include "platform/test_folder.h"
#include "server/settings/domain_reach.h"

namespace {

// C: is a temporary folder; the domain's rules reach C:\d1 and C:\d1\dom
// with all below them, C:\flat with what lies directly in it.
class DomainConfinementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"c", "c/d1", "c/d1/dom", "c/d1/dom/logs", "c/other", "c/flat", "c/flat/logs"}) {
      ASSERT_EQ(::mkdir(folder_.File(name).c_str(), 0777), 0) << name;
    }
    drives_.emplace("C=" + folder_.File("c"));
    std::unique_ptr<char, decltype(&::free)> real(::realpath(folder_.File("c").c_str(), nullptr), &::free);
    ASSERT_NE(real, nullptr);
    real_ = real.get();
  }
  static std::shared_ptr<const RDomainReach> Reach(std::initializer_list<const char*> rules) {
    auto reach = std::make_shared<RDomainReach>();
    for (const char* rule : rules) reach->AddRule(rule);
    return reach;
  }

  plat::TestFolder folder_;
  std::optional<plat::ScopedDriveTable> drives_;
  std::string real_;
};

TEST_F(DomainConfinementTest, TheDeepestFolderOfTheReachHoldingThePath) {
  const auto reach = Reach({"C:\\d1|RLP", "C:\\d1\\dom|LP", "C:\\other|", "C:\\flat|RL"});
  struct Case {
    const char* path;
    const char* folder;  // "" : the folder that holds the file alone
    bool tested;         // the opened file is tested against the reach
  } cases[] = {
      {"C:\\d1\\dom\\logs\\d1.log", "C:\\d1\\dom", true},
      {"c:\\D1\\motd.txt", "C:\\d1", true},
      {"C:\\flat\\motd.txt", "C:\\flat", true},
      {"C:\\flat\\logs\\d1.log", "", false},  // not directly in the folder of a rule without P
      {"C:\\other\\motd.txt", "", false},       // a rule that grants nothing reaches nothing
      {"C:\\motd.txt", "", false},
      {"C:\\d1\\..\\other\\x", "", false},
  };
  for (const Case& c : cases) {
    const RConfinement where = DomainConfinement(reach, c.path, nullptr, {});
    EXPECT_EQ(where.folder, c.folder) << c.path;
    EXPECT_EQ(where.holds != nullptr, c.tested) << c.path;
    EXPECT_EQ(where.whose, c.tested ? "the domain's folders" : "the folder it was set in") << c.path;
    // Outside the reach only the folder as it lay when loaded holds it:
    // here none was marked, so nothing opens.
    EXPECT_EQ(where.mark, nullptr) << c.path;
  }
  // A link made on the way that leads the path out: its name is no less
  // inside, and the folder of the reach still confines it.
  ASSERT_EQ(::rename(folder_.File("c/d1/dom/logs").c_str(), folder_.File("c/d1/dom/logs.was").c_str()), 0);
  ASSERT_EQ(::symlink(folder_.File("c/other").c_str(), folder_.File("c/d1/dom/logs").c_str()), 0);
  EXPECT_EQ(DomainConfinement(reach, "C:\\d1\\dom\\logs\\d1.log", nullptr, {}).folder, "C:\\d1\\dom");
  EXPECT_EQ(DomainConfinement(reach, "C:\\d1\\dom\\logs", nullptr, {}).folder, "C:\\d1\\dom");
  const RConfinement where = DomainConfinement(reach, "C:\\d1\\dom\\motd.txt", nullptr, {});
  ASSERT_TRUE(where.holds);
  EXPECT_TRUE(where.holds(real_ + "/d1/dom/logs/d1.log"));
  EXPECT_FALSE(where.holds(real_ + "/other/x"));
}

TEST_F(DomainConfinementTest, EverythingIsTheDriveAndAnUnknownReachOpensNothing) {
  const RConfinement everything = DomainConfinement(Reach({"\\|RL"}), "C:\\other\\motd.txt", nullptr, {});
  EXPECT_EQ(everything.folder, "c:\\");
  ASSERT_TRUE(everything.holds);
  EXPECT_TRUE(everything.holds(real_ + "/other/motd.txt"));
  const auto mark = MarkFolderOf("C:\\d1");
  ASSERT_NE(mark, nullptr);
  const RConfinement unknown = DomainConfinement(nullptr, "C:\\d1\\motd.txt", mark, {});
  EXPECT_FALSE(unknown.known) << "never the folder it was loaded in, which may be wider than the reach";
  EXPECT_EQ(unknown.mark, nullptr);
}

// A path the reach does not hold opens only in the folder marked at the
// load; one the reach holds ignores the mark.
TEST_F(DomainConfinementTest, OutsideTheReachTheLoadedMarkConfines) {
  const auto reach = Reach({"C:\\d1|RLP"});
  const auto mark = MarkFolderOf("C:\\other");
  ASSERT_NE(mark, nullptr);
  const RConfinement outside = DomainConfinement(reach, "C:\\other\\motd.txt", mark, {});
  EXPECT_TRUE(outside.known);
  EXPECT_EQ(outside.mark, mark);
  EXPECT_EQ(outside.folder, "");
  const RConfinement inside = DomainConfinement(reach, "C:\\d1\\motd.txt", mark, {});
  EXPECT_EQ(inside.mark, nullptr);
  EXPECT_EQ(inside.folder, "C:\\d1");
}

// A message shows only what the accounts may read: a rule that grants
// only listing holds it in the reach but not in the read reach.
TEST_F(DomainConfinementTest, AListOnlyRuleGivesNoRead) {
  auto read = std::make_shared<RDomainReach>(RReachRight::kRead);
  read->AddAccount({"C:\\d1\\dom|L", "C:\\d1|RLP"});
  auto list = std::make_shared<RDomainReach>(RReachRight::kReadOrList);
  list->AddAccount({"C:\\d1\\dom|L", "C:\\d1|RLP"});
  const std::string inDom = real_ + "/d1/dom/motd.txt";
  EXPECT_TRUE(list->HoldsHostLocation(inDom));
  EXPECT_FALSE(read->HoldsHostLocation(inDom));
  EXPECT_TRUE(read->HoldsHostLocation(real_ + "/d1/motd.txt"));
  const RConfinement where = DomainConfinement(read, "C:\\d1\\motd.txt", nullptr, {});
  ASSERT_TRUE(where.holds);
  EXPECT_FALSE(where.holds(inDom)) << "a link from C:\\d1\\motd.txt into the list-only folder";
  EXPECT_TRUE(where.holds(real_ + "/d1/other.txt"));
}

// A message opens only where the accounts may read, a log only where they
// may write: a path they reach only with another right opens nothing,
// whatever was marked; "where it lay" is for a path no reach holds at all.
TEST_F(DomainConfinementTest, APathReachedOnlyForAnotherRightOpensNothing) {
  const std::vector<std::string> rules = {"C:\\flat|LP", "C:\\other|RLP"};
  auto reach = [&rules](RReachRight right) {
    auto made = std::make_shared<RDomainReach>(right);
    made->AddAccount(rules);
    return std::shared_ptr<const RDomainReach>(made);
  };
  const auto mark = MarkFolderOf("C:\\flat");
  ASSERT_NE(mark, nullptr);
  const RConfinement message =
      DomainConfinement(reach(RReachRight::kRead), "C:\\flat\\motd.txt", mark, {reach(RReachRight::kReadOrList)});
  EXPECT_EQ(message.refused, "the domain's accounts may not read there");
  const RConfinement log =
      DomainConfinement(reach(RReachRight::kWrite), "C:\\other\\d1.log", mark, {reach(RReachRight::kReadOrList)});
  EXPECT_EQ(log.refused, "the domain's accounts may not write there");
  const RConfinement nowhere =
      DomainConfinement(reach(RReachRight::kRead), "C:\\d1\\motd.txt", mark, {reach(RReachRight::kReadOrList)});
  EXPECT_EQ(nowhere.refused, "");
  EXPECT_EQ(nowhere.mark, mark);
  EXPECT_FALSE(DomainConfinement(reach(RReachRight::kRead), "C:\\flat\\motd.txt", mark, {nullptr}).known);
}

}  // namespace
