#include "admin/client/server_drive_table.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "admin/client/served_folder.h"
#include "platform/lock_holder.h"
#include "platform/test_folder.h"

namespace {

// Where a host folder lands in a table: the drive form, or "none".
std::string Form(const plat::DriveTable& table, const std::string& host) {
  const std::string drive = DrivePathOf(host, table);
  return drive.empty() ? "none" : drive;
}

TEST(ServerDriveTableTest, TheTableIsTheEnvironmentsOrTheDefault) {
  using namespace std::string_literals;
  const plat::DriveTable set = DriveTableOfEnvironment("HOME=/root\0VELTO_DRIVES=C=/srv/velto/c;D=/data\0PATH=/bin\0"s);
  EXPECT_EQ(Form(set, "/srv/velto/c/alice"), "C:\\alice");
  EXPECT_EQ(Form(set, "/data/x"), "D:\\x");
  EXPECT_EQ(Form(set, "/etc"), "none");
  const plat::DriveTable unset = DriveTableOfEnvironment("HOME=/root\0XVELTO_DRIVES=C=/srv\0"s);
  EXPECT_EQ(Form(unset, "/srv/velto/c/alice"), "C:\\srv\\velto\\c\\alice") << "the default: C: is /";
  EXPECT_EQ(Form(DriveTableOfEnvironment(""), "/x"), "C:\\x");
}

// The running server's own table, read from the process that holds its
// lock: here this test holds a real flock, and the kernel's locks list
// names it; its environment is a fixture's.
TEST(ServerDriveTableTest, TheRunningServersTableIsReadFromTheLockHolder) {
  plat::TestFolder folder;
  const std::string lock = folder.File("server.lock");
  const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  std::ifstream real("/proc/locks");
  const std::string locks((std::istreambuf_iterator<char>(real)), std::istreambuf_iterator<char>());
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  ASSERT_EQ(plat::FlockHolderIn(locks, st.st_dev, st.st_ino), ::getpid()) << locks;

  // A process folder of our own: the real locks list, a made environment.
  plat::TestFolder proc;
  std::ofstream(proc.File("locks")) << locks;
  const std::string self = proc.File(std::to_string(::getpid()));
  ASSERT_EQ(::mkdir(self.c_str(), 0700), 0);
  {
    std::ofstream envFile(self + "/environ", std::ios::binary);
    envFile << std::string("LANG=C\0VELTO_DRIVES=C=/srv/velto/c\0", 35);
  }
  RServerDriveTable t = RunningServerDriveTable(lock, proc.path());
  ASSERT_TRUE(t.table) << t.problem;
  EXPECT_EQ(Form(*t.table, "/srv/velto/c/alice"), "C:\\alice");

  // An environment that cannot be read: not known, and why.
  ASSERT_EQ(::unlink((self + "/environ").c_str()), 0);
  t = RunningServerDriveTable(lock, proc.path());
  EXPECT_FALSE(t.table);
  EXPECT_NE(t.problem.find(self + "/environ"), std::string::npos) << t.problem;

  // Nobody holds the lock any more.
  ASSERT_EQ(::flock(fd, LOCK_UN), 0);
  std::ifstream after("/proc/locks");
  std::ofstream(proc.File("locks")) << after.rdbuf();
  t = RunningServerDriveTable(lock, proc.path());
  EXPECT_FALSE(t.table);
  EXPECT_NE(t.problem.find("no process holds"), std::string::npos) << t.problem;
  ::close(fd);
  EXPECT_FALSE(RunningServerDriveTable(folder.File("missing.lock"), proc.path()).table);
}

}  // namespace
