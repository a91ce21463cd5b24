/*
 * Checks the whole-file calls of host_file.h against real files, links and pipes that the tests
 * plant with plain POSIX calls in a TestFolder. A test sets up the state of a name, makes the
 * call, then compares the result, the last error and what is on disk. The last error is read
 * straight after the call that failed, before another call can change it. The file_internal seams
 * are armed just before the replace they are meant for.
 */
#include "platform/host_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "platform/atomic_file.h"
#include "platform/last_error.h"
#include "platform/planted_fifo.h"
#include "platform/test_folder.h"

namespace plat {
namespace {

class HostFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next call looks at it.
  void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
  // A file that cannot be opened gives "" just as an empty one does, so the tests compare with
  // text that is not empty. Opening a pipe here would wait for a writer.
  static std::string Contents(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // 01000 lies outside the 0777 mask, so a failed stat can never equal an expected mode. Links are
  // followed.
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 01000;
  }
  TestFolder folder_;
};

TEST_F(HostFileTest, UnsharedReadTellsWhyItFailed) {
  const std::string file = folder_.File("old.ini");
  Put(file, "[GLOBAL]\r\nA=1\r\n");
  std::string bytes;
  ASSERT_TRUE(ReadFileUnshared(file, bytes, 1000));
  EXPECT_EQ(bytes, "[GLOBAL]\r\nA=1\r\n");

  // The file holds 8 + 2 + 3 + 2 = 15 bytes and the size must stay below the limit: 15 is refused,
  // 16 passes.
  struct Case {
    std::string path;
    std::uint64_t limit;
    DWORD error;
  } cases[] = {
      {folder_.File("missing.ini"), 1000, ERROR_FILE_NOT_FOUND},
      {folder_.path(), 1000, ERROR_ACCESS_DENIED},
      {file, 15, ERROR_NOT_ENOUGH_MEMORY},  // exactly the limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
    // Cleared so that an error left by the case before cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(ReadFileUnshared(c.path, bytes, c.limit));
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_TRUE(ReadFileUnshared(file, bytes, 16));  // one byte below the limit

  // A pipe at the name is refused at once, never waited on.
  PlantedFifo fifo(PlantedFifo::HostPath{folder_.File("fifo.ini")});
  ASSERT_TRUE(fifo.made());
  // Opening a pipe to read normally blocks until a writer comes, so the call gets a time limit.
  EXPECT_TRUE(fifo.FinishesWithin(
      [&] {
        EXPECT_FALSE(ReadFileUnshared(fifo.path(), bytes, 1000));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
      },
      std::chrono::seconds(5)));

  // With an owner, only a file OpenTrustedFile takes: no link, one name.
  const std::string link = folder_.File("link.ini");
  ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);
  EXPECT_TRUE(ReadFileUnshared(link, bytes, 1000)) << "anyone else reads through a link";
  EXPECT_FALSE(ReadFileUnshared(link, bytes, 1000, kNoOtherOwner));
  EXPECT_EQ(GetLastError(), ERROR_STOPPED_ON_SYMLINK);
  const std::string second = folder_.File("second.ini");
  ASSERT_EQ(::link(file.c_str(), second.c_str()), 0);
  EXPECT_FALSE(ReadFileUnshared(second, bytes, 1000, kNoOtherOwner));
  // A hard link raises the link count of the one inode, so file itself has two names until this
  // one is gone; the read with an owner below needs it removed.
  ASSERT_EQ(::unlink(second.c_str()), 0);
  EXPECT_TRUE(ReadFileUnshared(file, bytes, 1000, kNoOtherOwner));
  EXPECT_EQ(bytes, "[GLOBAL]\r\nA=1\r\n");

  // Another opener holding a lock: refused, and readable again once it lets go.
  const int other = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  // flock locks belong to the open file description, so this one counts against the read although
  // both are in one process. Even a shared lock must refuse it.
  ASSERT_EQ(::flock(other, LOCK_SH), 0);
  EXPECT_FALSE(ReadFileUnshared(file, bytes, 1000));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  ::close(other);
  EXPECT_TRUE(ReadFileUnshared(file, bytes, 1000));
}

TEST_F(HostFileTest, ReplaceIsWholeOwnerOnlyAndAllOrNothing) {
  const std::string file = folder_.File("VeltoDaemon.ini");
  ASSERT_TRUE(ReplaceFileWhole(file, "first"));
  EXPECT_EQ(Contents(file), "first");
  EXPECT_EQ(Mode(file), 0600u);
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(ReplaceFileWhole(file, "second"));
  EXPECT_EQ(Contents(file), "second");
  EXPECT_EQ(Mode(file), 0600u) << "an open mode of the replaced file is not kept";

  file_internal::FailNextReplaceForTest();
  EXPECT_FALSE(ReplaceFileWhole(file, "third"));
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(Contents(file), "second");
  // The exact list also shows that the failed replace left no temporary file behind. It is taken
  // before sub is made, which would appear in it.
  EXPECT_EQ(folder_.Names(), std::vector<std::string>{"VeltoDaemon.ini"});

  const std::string sub = folder_.File("sub");
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  EXPECT_FALSE(ReplaceFileWhole(sub, "x"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReplaceFileWhole(folder_.File("none/x.ini"), "x"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(HostFileTest, CopyReplacesTheTargetOrLeavesIt) {
  const std::string from = folder_.File("a.ini");
  const std::string to = folder_.File("a.ini.bak");
  Put(from, "new");
  // Longer than the new text, 12 bytes against 3, so a tail of the old backup would show in the
  // comparison.
  Put(to, "older backup");
  ASSERT_TRUE(CopyFileWhole(from, to));
  EXPECT_EQ(Contents(to), "new");
  EXPECT_EQ(Contents(from), "new");

  EXPECT_FALSE(CopyFileWhole(folder_.File("missing"), to));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Contents(to), "new");
  EXPECT_TRUE(PathExists(from));
  EXPECT_TRUE(PathExists(folder_.path()));
  EXPECT_FALSE(PathExists(folder_.File("missing")));
  EXPECT_FALSE(PathExists(""));
}

TEST_F(HostFileTest, ALinkAtEitherNameIsNeverFollowed) {
  const std::string outside = folder_.File("outside.ini");
  const std::string file = folder_.File("VeltoDaemon.ini");
  Put(outside, "OUTSIDE");
  ::chmod(outside.c_str(), 0644);
  ASSERT_EQ(::symlink(outside.c_str(), file.c_str()), 0);
  EXPECT_FALSE(ReplaceFileWhole(file, "new"));
  EXPECT_EQ(GetLastError(), ERROR_STOPPED_ON_SYMLINK);
  EXPECT_FALSE(CopyFileWhole(file, folder_.File("copy.ini"))) << "read through the link";
  EXPECT_EQ(GetLastError(), ERROR_STOPPED_ON_SYMLINK);
  EXPECT_FALSE(PathExists(folder_.File("copy.ini")));
  ASSERT_EQ(::unlink(file.c_str()), 0);
  EXPECT_EQ(::symlink(folder_.File("missing.ini").c_str(), file.c_str()), 0);
  EXPECT_TRUE(PathExists(file)) << "a dangling link is something at the name";
  EXPECT_FALSE(ReplaceFileWhole(file, "new"));
  EXPECT_FALSE(PathExists(folder_.File("missing.ini")));
  ASSERT_EQ(::unlink(file.c_str()), 0);

  // A link swapped in after the check: the rename replaces the link itself.
  Put(file, "old");
  file_internal::BeforeNextRenameForTest([&] {
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), file.c_str()), 0);
  });
  ASSERT_TRUE(ReplaceFileWhole(file, "new"));
  struct stat st {};
  // lstat looks at the name itself; stat would follow a link left there and report a regular file
  // all the same.
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Contents(file), "new");
  EXPECT_EQ(Mode(file), 0600u);
  EXPECT_EQ(Contents(outside), "OUTSIDE");
  EXPECT_EQ(Mode(outside), 0644u);
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"VeltoDaemon.ini", "outside.ini"}));
}

// Root writing into a folder an account owns, with that account expected:
// its files are replaced and stay its own, a new file becomes its own, and
// nothing else planted at the name is taken or written through.
TEST_F(HostFileTest, WithAnOwnerOnlyThatAccountsPlainFilesAreReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other accounts";
  constexpr uid_t kAccount = 65534;
  constexpr uid_t kThird = 65533;
  const std::string state = folder_.File("state");
  ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
  ASSERT_EQ(::chown(state.c_str(), kAccount, kAccount), 0);
  const std::string file = state + "/VeltoDaemon.ini";
  const std::string aim = state + "/aim";
  // 0640 differs from the 0600 of a replaced file, so the mode check cannot pass on the old one.
  // An ASSERT here ends the lambda, not the test.
  auto own = [&](const std::string& path, uid_t uid) {
    Put(path, "OLD");
    ASSERT_EQ(::chown(path.c_str(), uid, uid), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  };
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool replaced;
  };
  const Case cases[] = {
      {"the account's file", [&] { own(file, kAccount); }, true},
      {"no file yet", [] {}, true},
      {"a third account's file", [&] { own(file, kThird); }, false},
      {"a link to the account's file", [&] { own(aim, kAccount); ASSERT_EQ(::symlink(aim.c_str(), file.c_str()), 0); },
       false},
      {"a second name of the account's file", [&] { own(aim, kAccount); ASSERT_EQ(::link(aim.c_str(), file.c_str()), 0); },
       false},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Names left by the case before would make symlink, link and mkfifo fail with EEXIST; a name
    // that is already missing does no harm.
    for (const std::string& path : {file, aim, file + ".bak"}) ::unlink(path.c_str());
    c.plant();
    struct stat before {};
    const bool existed = ::lstat(file.c_str(), &before) == 0;
    // Copied before the replace, so the backup must hold OLD. With no file yet the copy is
    // expected to fail for want of a source, while the replace still creates the file.
    EXPECT_EQ(CopyFileWhole(file, file + ".bak", kAccount), c.replaced && existed);
    EXPECT_EQ(ReplaceFileWhole(file, "new", kAccount), c.replaced);
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    if (c.replaced) {
      EXPECT_EQ(Contents(file), "new");
      EXPECT_EQ(st.st_uid, kAccount);
      EXPECT_EQ(st.st_mode & 07777, 0600u);
      if (existed) {
        EXPECT_EQ(Contents(file + ".bak"), "OLD");
      }
      continue;
    }
    // Refused means untouched: lstat must find the same inode and owner, for a link the link's
    // own.
    EXPECT_EQ(st.st_ino, before.st_ino);
    EXPECT_EQ(st.st_uid, before.st_uid);
    EXPECT_FALSE(PathExists(file + ".bak"));
    // Contents would block on the pipe. For the link it reads aim, and so shows that nothing was
    // written through.
    if (!S_ISFIFO(st.st_mode)) {
      EXPECT_EQ(Contents(file), "OLD");
    }
  }

  // A link swapped in after the check is replaced, never written through.
  for (const std::string& path : {file, aim}) ::unlink(path.c_str());
  // The last case leaves its pipe at the name, and Put would block opening it; that is why the
  // names are cleared first.
  own(file, kAccount);
  own(aim, kAccount);
  file_internal::BeforeNextRenameForTest([&] {
    ASSERT_EQ(::unlink(file.c_str()), 0);
    ASSERT_EQ(::symlink(aim.c_str(), file.c_str()), 0);
  });
  ASSERT_TRUE(ReplaceFileWhole(file, "new", kAccount));
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(Contents(file), "new");
  EXPECT_EQ(Contents(aim), "OLD");
}

}  // namespace
}  // namespace plat
