/*
 * Checks HeldPlace against real folders and symbolic links on the host, not mocks. The fixture
 * builds a small tree in a temporary folder and points the shared drive table's C: at its folder
 * c, so a path is looked up on disk while the rules stay plain strings. One test runs a table of
 * paths, uses and rule lists; the other adds a link out of the drive and hands a link to another
 * account before it asks.
 */
#include "server/admin/held_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/drive_table.h"
#include "platform/test_folder.h"

namespace {

// C: holds the domain's folder d1\dom with a subfolder, a folder outside
// it, and links in d1\dom that lead out and in.
class HeldPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    // Parents come before children, since mkdir makes one level at a time.
    for (const char* name : {"c", "c/d1", "c/d1/dom", "c/d1/dom/sub", "c/outside"}) {
      ASSERT_EQ(::mkdir(folder_.File(name).c_str(), 0777), 0) << name;
    }
    std::ofstream(folder_.File("c/outside/secret.txt")) << "secret\n";
    std::ofstream(folder_.File("c/d1/dom/sub/motd.txt")) << "motd\n";
    ASSERT_EQ(::symlink(folder_.File("c/outside").c_str(), folder_.File("c/d1/dom/lnk_out").c_str()), 0);
    ASSERT_EQ(::symlink(folder_.File("c/d1/dom/sub").c_str(), folder_.File("c/d1/dom/lnk_in").c_str()), 0);
    // C: stands for the folder c, so C:\outside is c/outside and both links lead to places that C:
    // can name.
    plat::SetDriveTable(plat::DriveTable::Parse("C=" + folder_.File("c")));
  }
  // The drive table outlives the fixture, so the environment's own is set again for later tests.
  void TearDown() override { plat::SetDriveTable(plat::DriveTable::FromEnvironment()); }

  plat::TestFolder folder_;
};

TEST_F(HeldPathsTest, APathIsJudgedByItsTextAndWhereItsLinksLead) {
  // The administrator reads and writes below C:\d1, and reads C:\outside
  // only when it writes nothing there.
  const std::vector<std::string> admin = {"C:\\d1|RWLP"};
  const std::vector<std::string> readsOutside = {"C:\\d1|RWLP", "C:\\outside|RL"};
  struct Case {
    const char* path;
    RPlaceUse use;
    const std::vector<std::string>* rules;
    bool held;
  };
  // In the lnk_out rows the text lies below C:\d1, which admin's rule grants, but the link leads
  // to C:\outside, which it does not: both places must grant the use. The row with .. is refused
  // for its text, before the rules are asked.
  const Case cases[] = {
      {"C:\\d1\\dom\\sub\\motd.txt", RPlaceUse::kRead, &admin, true},
      {"C:\\d1\\dom\\logs\\d1.log", RPlaceUse::kWrite, &admin, true},  // a folder not made yet
      {"C:\\d1\\dom", RPlaceUse::kList, &admin, true},
      {"C:\\outside\\secret.txt", RPlaceUse::kRead, &admin, false},
      {"C:\\outside\\d1.log", RPlaceUse::kWrite, &admin, false},
      {"C:\\d1\\dom\\lnk_out\\secret.txt", RPlaceUse::kRead, &admin, false},
      {"C:\\d1\\dom\\lnk_out\\d1.log", RPlaceUse::kWrite, &admin, false},
      {"C:\\d1\\dom\\lnk_out", RPlaceUse::kList, &admin, false},
      {"C:\\d1\\dom\\lnk_in\\motd.txt", RPlaceUse::kRead, &admin, true},
      {"C:\\d1\\dom\\lnk_in\\d1.log", RPlaceUse::kWrite, &admin, true},
      {"c:/D1/dom/LNK_OUT/secret.txt", RPlaceUse::kRead, &admin, false},
      {"C:\\d1\\dom\\..\\..\\outside\\secret.txt", RPlaceUse::kRead, &admin, false},
      {"C:\\d1\\dom\\lnk_out\\secret.txt", RPlaceUse::kRead, &readsOutside, true},
      {"C:\\d1\\dom\\lnk_out\\d1.log", RPlaceUse::kWrite, &readsOutside, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HeldPlace(*c.rules, c.path, c.use), c.held) << c.path << " use " << static_cast<int>(c.use);
  }
}

TEST_F(HeldPathsTest, ALinkOfAnotherAccountOrOutsideTheDriveHoldsNothing) {
  // This rule sits at the root, so a refusal below comes from the link and not from a missing
  // right.
  const std::vector<std::string> everything = {"\\|RWLP"};
  // Led out of C:'s folder: no rule of the drive can name where it lies.
  ASSERT_EQ(::symlink("/etc", folder_.File("c/d1/dom/lnk_etc").c_str()), 0);
  EXPECT_FALSE(HeldPlace(everything, "C:\\d1\\dom\\lnk_etc\\hostname", RPlaceUse::kRead));
  if (::geteuid() != 0) GTEST_SKIP() << "another account's link needs root to make";
  // lchown changes the link itself and leaves its target alone, so the same file is still held by
  // its direct path.
  ASSERT_EQ(::lchown(folder_.File("c/d1/dom/lnk_in").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(HeldPlace(everything, "C:\\d1\\dom\\lnk_in\\motd.txt", RPlaceUse::kRead));
  EXPECT_TRUE(HeldPlace(everything, "C:\\d1\\dom\\sub\\motd.txt", RPlaceUse::kRead));
}

}  // namespace
