/*
 * Maps sample names through a drive table made for the test and compares the host paths, where an
 * empty result means that the name has no place on the host.
 */
#include "server/runtime/log_path.h"

#include <gtest/gtest.h>

#include "platform/drive_table.h"

namespace {

class HostLogPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three entries: a folder, the host's root and a share whose root ends in a slash, which must
    // not be doubled.
    plat::SetDriveTable(plat::DriveTable::Parse("C=/srv/velto;E=/;\\\\nas\\logs=/mnt/nas/"));
  }
  // The table is shared by the whole process, so later tests get the one from the environment
  // back.
  void TearDown() override { plat::SetDriveTable(plat::DriveTable::FromEnvironment()); }
};

TEST_F(HostLogPathTest, WindowsPathsMapThroughTheDriveTableOthersStayAsGiven) {
  struct Case {
    const char* name;
    const char* host;
  };
  const Case cases[] = {
      {"C:\\logs\\d1.log", "/srv/velto/logs/d1.log"},
      {"c:/logs/d1.log", "/srv/velto/logs/d1.log"},
      {"C:\\logs\\..\\..\\etc\\x.log", "/srv/velto/etc/x.log"},  // '..' stops at the root
      {"E:\\x.log", "/x.log"},
      {"\\\\NAS\\Logs\\d2.log", "/mnt/nas/d2.log"},
      {"D:\\logs\\d1.log", ""},          // unmapped drive
      {"\\\\other\\share\\x.log", ""},   // unmapped share
      {"C:\\logs\\con.log", ""},         // a device name
      {"C:\\logs\\a|b.log", ""},         // no Windows name holds '|'
      {"/var/log/velto/d1.log", "/var/log/velto/d1.log"},
      {"d1.log", "d1.log"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(HostLogPath(c.name), c.host) << c.name;
}

}  // namespace
