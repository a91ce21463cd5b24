#include "admin/client/server_drive_table.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>

#include "admin/client/served_folder.h"
#include "platform/test_folder.h"
#include "platform/trusted_file.h"

namespace {

// Where a host folder lands in a table: the drive form, or "none".
std::string Form(const plat::DriveTable& table, const std::string& host) {
  const std::string drive = DrivePathOf(host, table);
  return drive.empty() ? "none" : drive;
}

// The file beside the settings decides; before the first start the table
// that start will make it from stands in; a file that is not taken leaves
// the table unknown, with the reason.
TEST(ServerDriveTableTest, TheTableIsTheFileBesideTheSettings) {
  plat::TestFolder folder;
  const std::string path = folder.File("VeltoDrives.txt");
  const plat::DriveTable first = plat::DriveTable::Parse("C=/;D=/srv");
  RServerDriveTable t = ServedDriveTable(path, plat::kNoOtherOwner, first);
  ASSERT_TRUE(t.table) << t.problem;
  EXPECT_EQ(Form(*t.table, "/srv/ftp/bob"), "D:\\ftp\\bob");

  std::ofstream(path) << "C=/srv/ftp\n";
  t = ServedDriveTable(path, plat::kNoOtherOwner, first);
  ASSERT_TRUE(t.table) << t.problem;
  EXPECT_EQ(Form(*t.table, "/srv/ftp/bob"), "C:\\bob");
  EXPECT_EQ(Form(*t.table, "/home/bob"), "none");

  ASSERT_EQ(::unlink(path.c_str()), 0);
  std::ofstream(folder.File("other.txt")) << "C=/\n";
  ASSERT_EQ(::symlink(folder.File("other.txt").c_str(), path.c_str()), 0);
  t = ServedDriveTable(path, plat::kNoOtherOwner, first);
  EXPECT_FALSE(t.table);
  EXPECT_NE(t.problem.find(path), std::string::npos) << t.problem;
}

}  // namespace
