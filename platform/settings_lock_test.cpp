#include "platform/settings_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace plat {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SettingsLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velto-settings-lock-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = fs::canonical(tmpl).string();
    fs::create_directory(root_ + "/conf");
    fs::create_directory(root_ + "/conf/sub");
    settings_ = root_ + "/conf/site.ini";
    std::ofstream(settings_) << "[GLOBAL]\n";
  }
  void TearDown() override { fs::remove_all(root_); }

  std::unique_ptr<NamedEvent> Take(const std::string& path, NamedEvent::CreateResult expect,
                                   RunningServer* heldBy = nullptr, const std::string& runtime = "/run/a") {
    NamedEvent::CreateResult result;
    int error = 0;
    auto lock = TakeSettingsLock(path, {getpid(), path, runtime, ""}, &result, &error, heldBy);
    EXPECT_EQ(result, expect) << path << " errno " << error;
    return lock;
  }
  // A folder every account may add names to, as /tmp: world-writable and
  // sticky.
  std::string SharedFolder() {
    const std::string shared = root_ + "/shared";
    EXPECT_EQ(mkdir(shared.c_str(), 0777), 0);
    EXPECT_EQ(chmod(shared.c_str(), 01777), 0);
    return shared;
  }
  static constexpr uid_t kOther = 65534;  // another account
  std::string root_, settings_;
};

// Whatever the spelling of the file, and whatever runtime folder the
// second server has, it finds the first one's lock and what it noted.
TEST_F(SettingsLockTest, EverySpellingOfOneFileMeetsOneLock) {
  fs::create_symlink(settings_, root_ + "/linked.ini");
  auto first = Take(settings_, NamedEvent::CreateResult::kCreated, nullptr, "/tmp/velto-999");
  ASSERT_TRUE(first);
  EXPECT_EQ(SettingsLockOf(settings_).Path(), settings_ + ".lock");
  for (const std::string& other : {settings_, root_ + "/conf/sub/../site.ini", root_ + "/conf/./site.ini",
                                   root_ + "/linked.ini"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(SettingsLockOf(other).Path(), settings_ + ".lock");
    RunningServer held;
    EXPECT_FALSE(Take(other, NamedEvent::CreateResult::kAlreadyExists, &held, "/run/velto"));
    EXPECT_EQ(held.pid, getpid());
    EXPECT_EQ(held.runtimeFolder, "/tmp/velto-999") << "the holder's runtime folder, not the asker's";
    EXPECT_EQ(held.settingsFile, settings_);
  }
  // Another file in the same folder is another server's.
  EXPECT_TRUE(Take(root_ + "/conf/other.ini", NamedEvent::CreateResult::kCreated));
  // A file not made yet: beside it, its folder resolved.
  EXPECT_EQ(SettingsLockOf(root_ + "/conf/sub/../new.ini").Path(), root_ + "/conf/new.ini.lock");
}

// A save replaces the settings file by rename: the lock stays held, and
// the stop request reaches the holder through it.
TEST_F(SettingsLockTest, ASaveKeepsTheLockAndItsFlagStopsTheHolder) {
  auto held = Take(settings_, NamedEvent::CreateResult::kCreated);
  ASSERT_TRUE(held);
  std::ofstream(settings_ + ".new") << "[GLOBAL]\nSaved=1\n";
  fs::rename(settings_ + ".new", settings_);
  EXPECT_FALSE(Take(settings_, NamedEvent::CreateResult::kAlreadyExists));
  auto found = FindSettingsLock(settings_);
  ASSERT_TRUE(found);
  EXPECT_EQ(ParseRunningServerNote(found->Note()).settingsFile, settings_);
  EXPECT_FALSE(held->IsSet());
  ASSERT_TRUE(found->SetEvent());
  EXPECT_TRUE(held->IsSet());
  found.reset();
  held.reset();
  EXPECT_FALSE(fs::exists(settings_ + ".lock")) << "the holder removes it at its end";
  EXPECT_FALSE(FindSettingsLock(settings_));
  EXPECT_TRUE(Take(settings_, NamedEvent::CreateResult::kCreated));
}

// A server that is killed leaves its file behind, but no lock: the next
// start takes it, and nobody finds a server in it meanwhile.
TEST_F(SettingsLockTest, AKilledHoldersFileIsNoLock) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    NamedEvent::CreateResult result;
    int error = 0;
    auto lock = TakeSettingsLock(settings_, {getpid(), settings_, "/run/x", ""}, &result, &error, nullptr);
    const char told = lock ? '1' : '0';
    if (write(ready[1], &told, 1) != 1) _exit(2);
    pause();
    _exit(0);
  }
  char told = 0;
  ASSERT_EQ(read(ready[0], &told, 1), 1);
  ASSERT_EQ(told, '1');
  RunningServer held;
  EXPECT_FALSE(Take(settings_, NamedEvent::CreateResult::kAlreadyExists, &held));
  EXPECT_EQ(held.pid, child);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_TRUE(fs::exists(settings_ + ".lock"));
  EXPECT_FALSE(FindSettingsLock(settings_));
  EXPECT_TRUE(Take(settings_, NamedEvent::CreateResult::kCreated));
}

// Names planted at the lock's name lead nowhere: a link is not followed
// (it goes, and the lock is made anew), and a second name of another file
// is never written through.
TEST_F(SettingsLockTest, APlantedNameIsNeverWrittenThrough) {
  const std::string victim = root_ + "/victim.txt";
  std::ofstream(victim) << "kept";
  fs::create_symlink(victim, settings_ + ".lock");
  EXPECT_FALSE(FindSettingsLock(settings_));
  {
    auto lock = Take(settings_, NamedEvent::CreateResult::kCreated);
    ASSERT_TRUE(lock) << "the link goes, a file of its own takes its place";
    EXPECT_FALSE(fs::is_symlink(settings_ + ".lock"));
    EXPECT_EQ(ReadAll(victim), "kept");
  }

  fs::create_hard_link(victim, settings_ + ".lock");
  auto lock = Take(settings_, NamedEvent::CreateResult::kCreated);
  ASSERT_TRUE(lock) << "the second name goes, a file of its own takes its place";
  EXPECT_EQ(ReadAll(victim), "kept");
  EXPECT_EQ(fs::hard_link_count(victim), 1u);
  EXPECT_TRUE(FindSettingsLock(settings_)->SetEvent());
  EXPECT_EQ(ReadAll(victim), "kept");
}

// In a folder other accounts may add names to (sticky, as /tmp), another
// account may leave anything at the lock's name before the server starts.
// Only a lock file of the server's own kind counts as a server; anything
// else is no server and goes, and the lock is made anew, never through a
// link.
TEST_F(SettingsLockTest, ANameAnotherAccountLeftInASharedFolderIsNoServer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: files of another account";
  const std::string settings = SharedFolder() + "/site.ini", lockName = settings + ".lock",
                    victim = root_ + "/victim.txt";
  std::ofstream(settings) << "[GLOBAL]\n";
  const auto othersFile = [&] {
    std::ofstream(lockName) << "0\npid=1\nsettings=" << settings << "\n";
    ASSERT_EQ(chown(lockName.c_str(), kOther, kOther), 0);
  };
  const auto othersLink = [&] {
    ASSERT_EQ(symlink(victim.c_str(), lockName.c_str()), 0);
    ASSERT_EQ(lchown(lockName.c_str(), kOther, kOther), 0);
  };
  const struct {
    const char* what;
    std::function<void()> plant;
    bool held;  // a process holds what was planted, as a server holds its lock
  } cases[] = {
      {"another account's file, held", othersFile, true},
      {"another account's file, not held", othersFile, false},
      {"another account's link", othersLink, false},
      {"a second name of root's file", [&] { ASSERT_EQ(link(victim.c_str(), lockName.c_str()), 0); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(victim) << "kept";
    c.plant();
    const int planted = open(lockName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (c.held) {
      ASSERT_GE(planted, 0);
      ASSERT_EQ(flock(planted, LOCK_EX | LOCK_NB), 0);
    }
    EXPECT_FALSE(FindSettingsLock(settings)) << "no server found there";
    auto lock = Take(settings, NamedEvent::CreateResult::kCreated);
    ASSERT_TRUE(lock);
    struct stat st {};
    ASSERT_EQ(lstat(lockName.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 1u);
    auto found = FindSettingsLock(settings);
    ASSERT_TRUE(found) << "the server is found in its own lock";
    EXPECT_EQ(ParseRunningServerNote(found->Note()).pid, getpid());
    EXPECT_EQ(ReadAll(victim), "kept");
    if (planted >= 0) close(planted);
    lock.reset();
    EXPECT_FALSE(fs::exists(lockName));
  }
}

// An account that may not remove what lies at the lock's name learns that
// the name is taken (EEXIST), never that the folder refuses it files
// (EACCES), which would say that it saves no settings there.
TEST_F(SettingsLockTest, ANameThisAccountMayNotRemoveIsTheNamesError) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: runs a child as another account";
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  const std::string settings = SharedFolder() + "/site.ini", lockName = settings + ".lock";
  ASSERT_EQ(symlink("/etc/passwd", lockName.c_str()), 0);  // root's: the other account may not remove it
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(kOther) != 0 || setuid(kOther) != 0) _exit(2);
    NamedEvent::CreateResult result;
    int error = 0;
    auto lock = TakeSettingsLock(settings, {getpid(), settings, "/run/x", ""}, &result, &error, nullptr);
    const int told[2] = {static_cast<int>(result), error};
    _exit(write(report[1], told, sizeof told) == sizeof told ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  int told[2] = {};
  ASSERT_EQ(read(report[0], told, sizeof told), static_cast<ssize_t>(sizeof told));
  close(report[0]);
  close(report[1]);
  EXPECT_EQ(told[0], static_cast<int>(NamedEvent::CreateResult::kFailed));
  EXPECT_EQ(told[1], EEXIST);
  EXPECT_TRUE(fs::is_symlink(lockName));
}

// Found by its settings file, a server's runtime folder is the one its
// note names only where the process holding the lock noted itself and the
// folder is a real one of that process's account (or root's) that nobody
// else may change: another account's folder would show its own figures
// and words. Not found there, it is this program's runtime folder's.
TEST_F(SettingsLockTest, TheRuntimeFolderANoteNamesIsBelievedOnlyAsTheHoldersOwn) {
  const bool root = geteuid() == 0;
  const std::string own = root_ + "/own-run", linked = root_ + "/linked-run", open = root_ + "/open-run",
                    foreign = root_ + "/foreign-run";
  for (const std::string& folder : {own, open, foreign}) fs::create_directory(folder);
  chmod(own.c_str(), 0700);
  chmod(open.c_str(), 0777);
  fs::create_directory_symlink(own, linked);
  if (root) {
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
  }
  setenv("VELTO_RUNTIME_DIR", (root_ + "/ours").c_str(), 1);
  const struct {
    const char* what;
    std::string noted;
    pid_t pid;
    std::string believed;
    bool needsRoot = false;
  } cases[] = {
      {"the holder's own folder", own, getpid(), own},
      {"a link to it", linked, getpid(), ""},
      {"one others may write", open, getpid(), ""},
      {"another account's", foreign, getpid(), "", true},
      {"noted by another process", own, getppid(), ""},
      {"a relative name", "own-run", getpid(), ""},
      {"missing", root_ + "/missing", getpid(), ""},
      {"this program's own, taken as ever", root_ + "/ours", getppid(), root_ + "/ours"},
      {"none noted: this program's own", "", 0, root_ + "/ours"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && !root) {
      std::printf("skipped without root (no other owner can be set): %s\n", c.what);
      continue;
    }
    NamedEvent::CreateResult result;
    int error = 0;
    auto lock = TakeSettingsLock(settings_, {c.pid, settings_, c.noted, ""}, &result, &error, nullptr);
    ASSERT_TRUE(lock) << error;
    const FoundServer found = FindServerOn(settings_, "Global\\SettingsLockTestEvent");
    ASSERT_TRUE(found.event);
    EXPECT_EQ(found.lockFile, settings_ + ".lock");
    EXPECT_EQ(found.runtimeFolder, c.believed);
  }
  const FoundServer none = FindServerOn(settings_, "Global\\SettingsLockTestEvent");
  EXPECT_FALSE(none.event);
  EXPECT_EQ(none.runtimeFolder, root_ + "/ours");
  unsetenv("VELTO_RUNTIME_DIR");
}

TEST(RunningServerNoteTest, ReadsBackWhatItWroteAndNothingElse) {
  const RunningServer server{4321, "/srv/a b.ini", "/tmp/velto-999", "Velto"};
  const RunningServer back = ParseRunningServerNote(RunningServerNote(server));
  EXPECT_EQ(back.pid, 4321);
  EXPECT_EQ(back.settingsFile, "/srv/a b.ini");
  EXPECT_EQ(back.runtimeFolder, "/tmp/velto-999");
  EXPECT_EQ(back.service, "Velto");
  struct Case {
    const char* note;
    pid_t pid;
    const char* runtime;
  };
  for (const Case& c : {Case{"\npid=12x\nruntime=/r\n", 0, "/r"}, Case{"\npid=-4\n", 0, ""},
                        Case{"\npid=99999999999\n", 0, ""}, Case{"\nruntime=/r\x1b[2J\rx\n", 0, "/r?[2J?x"},
                        Case{"garbage", 0, ""}, Case{"", 0, ""}}) {
    SCOPED_TRACE(c.note);
    const RunningServer parsed = ParseRunningServerNote(c.note);
    EXPECT_EQ(parsed.pid, c.pid);
    EXPECT_EQ(parsed.runtimeFolder, c.runtime);
  }
  // A folder with a line break cannot add a line of its own.
  EXPECT_EQ(ParseRunningServerNote(RunningServerNote({1, "", "/r\nservice=Forged", ""})).service, "");
}

}  // namespace
}  // namespace plat
