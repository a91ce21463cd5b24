#include "platform/named_event.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/runtime_scope.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

class NamedEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velto-event-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    dir_ = root_ + "/run";  // missing: the layer makes it
    setenv("VELTO_RUNTIME_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("VELTO_RUNTIME_DIR");
    fs::remove_all(root_);
  }
  std::unique_ptr<NamedEvent> Create(const std::string& name,
                                     NamedEvent::CreateResult expect) {
    NamedEvent::CreateResult result;
    int error = 0;
    auto ev = NamedEvent::CreateEvent(name, &result, &error);
    EXPECT_EQ(result, expect) << name << " errno " << error;
    EXPECT_EQ(ev != nullptr, expect == NamedEvent::CreateResult::kCreated);
    return ev;
  }
  std::string root_, dir_;
};

TEST_F(NamedEventTest, OneOwnerAtATimeAndTheFlagReachesIt) {
  auto owner = Create("Server-1", NamedEvent::CreateResult::kCreated);
  ASSERT_TRUE(owner);
  Create("Server-1", NamedEvent::CreateResult::kAlreadyExists);
  // The prefix names the same object.
  Create("Global\\Server-1", NamedEvent::CreateResult::kAlreadyExists);
  EXPECT_FALSE(owner->IsSet());

  auto other = NamedEvent::OpenEvent("Global\\Server-1");
  ASSERT_TRUE(other);
  EXPECT_TRUE(other->SetEvent());
  EXPECT_TRUE(owner->IsSet());
  EXPECT_TRUE(other->IsSet());

  struct stat st {};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((dir_ + "/Server-1.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u) << "lock file must be owner-only";

  other.reset();
  owner.reset();
  EXPECT_FALSE(NamedEvent::OpenEvent("Server-1"));
  EXPECT_FALSE(fs::exists(dir_ + "/Server-1.lock"));
  auto again = Create("Server-1", NamedEvent::CreateResult::kCreated);
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->IsSet());
}

// The owner keeps no descriptor open for writing (one would keep the file
// system from being remounted read-only under the running server), and
// still raises its own flag and keeps its note.
TEST_F(NamedEventTest, TheOwnerHoldsItsFileReadOnly) {
  NamedEvent::CreateResult result;
  int error = 0;
  auto owner = NamedEvent::CreateEvent("Server-2", &result, &error, EventScope::kServer, "\npid=1\n");
  ASSERT_TRUE(owner) << error;
  const fs::path lock = fs::path(dir_) / "Server-2.lock";
  int held = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) != lock) continue;
    ++held;
    const int flags = fcntl(std::stoi(entry.path().filename().string()), F_GETFL);
    EXPECT_EQ(flags & O_ACCMODE, O_RDONLY) << entry.path();
  }
  EXPECT_EQ(held, 1);
  EXPECT_EQ(owner->Note(), "\npid=1\n");
  EXPECT_FALSE(owner->IsSet());
  EXPECT_TRUE(owner->SetEvent());
  EXPECT_TRUE(owner->IsSet());
  EXPECT_EQ(owner->Note(), "\npid=1\n");
}

TEST_F(NamedEventTest, FileLeftByADeadOwnerIsNoEvent) {
  ASSERT_TRUE(Create("Probe", NamedEvent::CreateResult::kCreated));  // makes the folder
  std::ofstream(dir_ + "/Stale.lock") << "1";
  EXPECT_FALSE(NamedEvent::OpenEvent("Stale"));
  auto ev = Create("Stale", NamedEvent::CreateResult::kCreated);
  ASSERT_TRUE(ev);
  EXPECT_FALSE(ev->IsSet()) << "a new owner starts with the flag clear";
}

TEST_F(NamedEventTest, EventVanishesWhenItsProcessIsKilled) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedEvent::CreateResult result;
    int error = 0;
    auto ev = NamedEvent::CreateEvent("Crash", &result, &error);
    char c = ev ? 'y' : 'n';
    [[maybe_unused]] ssize_t n = write(ready[1], &c, 1);
    for (int i = 0; i < 100; ++i) sleep(1);  // killed long before
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_TRUE(NamedEvent::OpenEvent("Crash"));
  Create("Crash", NamedEvent::CreateResult::kAlreadyExists);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(NamedEvent::OpenEvent("Crash"));
  EXPECT_TRUE(Create("Crash", NamedEvent::CreateResult::kCreated));
  close(ready[0]);
  close(ready[1]);
}

// Root's server in a runtime folder of another account (the service's):
// what that account left at the lock's name is never root's lock, nor
// written to; only a live holder's lock says that a server runs.
TEST_F(NamedEventTest, RootTakesNoLockFileOfAnotherAccount) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another account";
  constexpr uid_t kAccount = 65534;
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  ASSERT_EQ(chown(dir_.c_str(), kAccount, kAccount), 0);
  const std::string lock = dir_ + "/Server.lock";
  const std::string roots = root_ + "/roots-file";
  std::ofstream(roots) << "ROOT TEXT";
  const auto accountsFile = [&] {
    std::ofstream(lock) << "1";
    ASSERT_EQ(chown(lock.c_str(), kAccount, kAccount), 0);
  };
  const struct {
    const char* what;
    std::function<void()> plant;
    bool held;  // the account holds the planted file locked
    NamedEvent::CreateResult result;
  } cases[] = {
      {"the account's file, left", accountsFile, false, NamedEvent::CreateResult::kCreated},
      {"a second name of root's file", [&] { ASSERT_EQ(link(roots.c_str(), lock.c_str()), 0); }, false,
       NamedEvent::CreateResult::kCreated},
      {"a FIFO", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0666), 0); }, false, NamedEvent::CreateResult::kCreated},
      {"the account's file, held by its server", accountsFile, true, NamedEvent::CreateResult::kAlreadyExists},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const int holder = c.held ? open(lock.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (c.held) {
      ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    auto ev = Create("Server", c.result);
    if (ev) {
      struct stat st {};
      ASSERT_EQ(lstat(lock.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_FALSE(ev->IsSet());
    }
    ev.reset();
    if (holder >= 0) close(holder);
    unlink(lock.c_str());
    std::string text;
    std::getline(std::ifstream(roots), text);
    EXPECT_EQ(text, "ROOT TEXT");
  }
  // A second name of root's file held locked is no event to raise a flag in.
  ASSERT_EQ(link(roots.c_str(), lock.c_str()), 0);
  const int holder = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(NamedEvent::OpenEvent("Server"));
  close(holder);
}

// The runtime folder's name may be swapped for a link while an event
// lives, or before it is made: the lock steps stay in the folder opened
// first, and a link or a folder another account could have swapped in is
// no place for root's lock.
TEST_F(NamedEventTest, TheLockStaysInTheFolderOpenedFirst) {
  const std::string decoys = root_ + "/decoys";
  ASSERT_EQ(mkdir(decoys.c_str(), 0700), 0);
  const std::string decoy = decoys + "/Server.lock";
  std::ofstream(decoy) << "ROOT TEXT";
  const auto decoyText = [&] {
    std::string text;
    std::getline(std::ifstream(decoy), text);
    return text;
  };

  auto ev = Create("Server", NamedEvent::CreateResult::kCreated);
  ASSERT_TRUE(ev);
  const std::string real = root_ + "/run-real";
  ASSERT_EQ(rename(dir_.c_str(), real.c_str()), 0);
  ASSERT_EQ(symlink(decoys.c_str(), dir_.c_str()), 0);
  EXPECT_TRUE(ev->SetEvent());
  ev.reset();  // removes its own file, not the one the name leads to now
  EXPECT_EQ(decoyText(), "ROOT TEXT");
  EXPECT_FALSE(fs::exists(real + "/Server.lock"));

  // The name is a link when the event is made or opened.
  Create("Server", NamedEvent::CreateResult::kFailed);
  EXPECT_FALSE(NamedEvent::OpenEvent("Server"));
  EXPECT_EQ(decoyText(), "ROOT TEXT");
  EXPECT_EQ(fs::file_size(decoy), 9u);

  if (geteuid() == 0) {
    // A folder of another account's in a folder it may write: it could
    // swap the name between any two steps.
    constexpr uid_t kAccount = 65534;
    const std::string open = root_ + "/accounts";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((open + "/run").c_str(), 0700), 0);
    ASSERT_EQ(chown(open.c_str(), kAccount, kAccount), 0);
    ASSERT_EQ(chown((open + "/run").c_str(), kAccount, kAccount), 0);
    setenv("VELTO_RUNTIME_DIR", (open + "/run").c_str(), 1);
    NamedEvent::CreateResult result;
    int error = 0;
    EXPECT_FALSE(NamedEvent::CreateEvent("Server", &result, &error));
    EXPECT_EQ(result, NamedEvent::CreateResult::kFailed);
    EXPECT_EQ(error, EPERM);
    EXPECT_FALSE(fs::exists(open + "/run/Server.lock"));
  }
}

// A folder above the runtime folder that another account owns may be
// swapped for a link to one of root's: the folder is opened name by name,
// and a link on the way that is not root's, in a folder root alone writes,
// is not followed; so root never locks, truncates or removes a file of
// root's of the lock's name. The same way through real folders works.
TEST_F(NamedEventTest, AFolderAboveTheRuntimeFolderSwappedForALinkIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  constexpr uid_t kAccount = 65534;
  const std::string home = root_ + "/home";
  const std::string roots = root_ + "/roots";
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  ASSERT_EQ(chown(home.c_str(), kAccount, kAccount), 0);
  ASSERT_EQ(mkdir(roots.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((roots + "/rt").c_str(), 0700), 0);
  std::ofstream(roots + "/rt/Server.lock") << "ROOT TEXT";
  // The account's p, swapped for a link to root's folder.
  ASSERT_EQ(symlink(roots.c_str(), (home + "/p").c_str()), 0);
  ASSERT_EQ(lchown((home + "/p").c_str(), kAccount, kAccount), 0);
  setenv("VELTO_RUNTIME_DIR", (home + "/p/rt").c_str(), 1);
  NamedEvent::CreateResult result;
  int error = 0;
  EXPECT_FALSE(NamedEvent::CreateEvent("Server", &result, &error));
  EXPECT_EQ(result, NamedEvent::CreateResult::kFailed);
  EXPECT_FALSE(NamedEvent::OpenEvent("Server"));
  std::string text;
  std::getline(std::ifstream(roots + "/rt/Server.lock"), text);
  EXPECT_EQ(text, "ROOT TEXT") << "root's file is untouched";

  // Real folders all the way (the runtime folder root's): the event is made.
  ASSERT_EQ(unlink((home + "/p").c_str()), 0);
  ASSERT_EQ(mkdir((home + "/p").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home + "/p/rt").c_str(), 0700), 0);
  auto ev = Create("Server", NamedEvent::CreateResult::kCreated);
  EXPECT_TRUE(ev);
}

TEST_F(NamedEventTest, NamesThatLeaveTheFolderAreRefused) {
  for (const char* name : {"", "../x", "a/b", ".hidden", "Global\\"}) {
    Create(name, NamedEvent::CreateResult::kFailed);
    EXPECT_FALSE(NamedEvent::OpenEvent(name)) << name;
  }
}

TEST_F(NamedEventTest, RuntimeFolderMustBeAFolder) {
  std::ofstream(root_ + "/file") << "x";
  setenv("VELTO_RUNTIME_DIR", (root_ + "/file").c_str(), 1);
  EXPECT_EQ(RuntimeDirectory(), "");
  Create("Server", NamedEvent::CreateResult::kFailed);
}

// A program's own instance names stay where only its account writes: in
// the runtime folder while that is so, else in a folder of its own beside
// it. What another account could put into a runtime folder it may write
// (a file at the name, made first, whose flag it raises later) is never
// taken for the program's own.
TEST_F(NamedEventTest, OwnInstanceNamesStayWhereOnlyTheAccountWrites) {
  const std::string own = OwnInstanceFolderBeside(dir_, geteuid());
  ASSERT_EQ(mkdir(dir_.c_str(), 0700), 0);
  EXPECT_EQ(InstanceDirectory(), dir_) << "the account's own runtime folder";
  EXPECT_FALSE(fs::exists(own));

  // Open to others, as a folder of another account's is to it.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  std::ofstream(dir_ + "/Desk.lock") << "0";
  ASSERT_EQ(chmod((dir_ + "/Desk.lock").c_str(), 0666), 0);
  EXPECT_EQ(InstanceDirectory(), own);
  NamedEvent::CreateResult result;
  int error = 0;
  auto mine = NamedEvent::CreateEvent("Desk", &result, &error, EventScope::kOwnInstance);
  ASSERT_TRUE(mine) << error;
  struct stat st {};
  ASSERT_EQ(lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ofstream(dir_ + "/Desk.lock") << "1";  // the other account raises "its" flag
  EXPECT_FALSE(mine->IsSet());
  auto opened = NamedEvent::OpenEvent("Desk", EventScope::kOwnInstance);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->SetEvent());
  EXPECT_TRUE(mine->IsSet());
  EXPECT_FALSE(NamedEvent::OpenEvent("Desk")) << "the runtime folder's name is nobody's event";
  mine.reset();
  opened.reset();

  // A name beside it that is not the account's own folder is no place.
  fs::remove_all(own);
  std::ofstream(own) << "x";
  EXPECT_EQ(InstanceDirectory(), "");
  EXPECT_FALSE(NamedEvent::CreateEvent("Desk", &result, &error, EventScope::kOwnInstance));
  EXPECT_EQ(result, NamedEvent::CreateResult::kFailed);
  fs::remove(own);
  fs::create_directory_symlink(root_, own);
  EXPECT_EQ(InstanceDirectory(), "") << "a link";
  fs::remove(own);
  if (geteuid() == 0) {
    ASSERT_EQ(mkdir(own.c_str(), 0700), 0);
    ASSERT_EQ(chown(own.c_str(), 65534, 65534), 0);
    EXPECT_EQ(InstanceDirectory(), "") << "another account's folder";
  }
}

}  // namespace
}  // namespace plat
