/*
 * Checks the lock holder lookup in two ways: FlockHolderIn on fixed locks text, and the other
 * calls against real child processes. Holder forks a child that takes a flock and reports back
 * through a pipe, so the checks start only once the lock is held. Its destructor ends the child,
 * which is why the tests use inner blocks: leaving one frees the lock for the checks that follow.
 * The last test needs root and is skipped otherwise.
 */
#include "platform/lock_holder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A child that takes the lock (exclusive or shared) and, when asked,
// listens on a loopback port; it waits until killed.
class Holder {
 public:
  // becomeUid: the account the child turns into once it holds the lock.
  Holder(const std::string& path, int lockKind, bool listen, uid_t becomeUid = ::geteuid()) {
    // The pipe is the ready sign: the parent's read blocks until the child has its lock and, if
    // asked, its port. A child that fails exits without writing, so the read comes up short and
    // the expectation fails instead of hanging.
    int ready[2];
    EXPECT_EQ(::pipe(ready), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0600);
      int port = 0;
      // LOCK_NB makes a lock already held elsewhere end the child at once rather than block both
      // sides.
      if (fd < 0 || ::flock(fd, lockKind | LOCK_NB) != 0) ::_exit(1);
      // The group must change first: after setuid the child is no longer root and could not change
      // it.
      if (becomeUid != ::geteuid() && (::setgid(becomeUid) != 0 || ::setuid(becomeUid) != 0)) ::_exit(1);
      if (listen) {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        // The zeroed port lets the kernel pick a free one; getsockname then tells which, in
        // network byte order.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof addr;
        if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 1) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
          ::_exit(1);
        port = ntohs(addr.sin_port);
      }
      // Without a listener the port sent is 0, and only its arrival matters.
      if (::write(ready[1], &port, sizeof port) != sizeof port) ::_exit(1);
      // pause returns after a handled signal, hence the loop. The descriptor stays open, which
      // keeps the flock.
      for (;;) ::pause();
    }
    ::close(ready[1]);
    EXPECT_EQ(::read(ready[0], &port_, sizeof port_), static_cast<ssize_t>(sizeof port_));
    ::close(ready[0]);
  }
  // Waiting for the child makes sure it has ended, and with it the lock, before the next check
  // runs.
  ~Holder() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

// The lock's holder is read from the locks list as the kernel writes it:
// only a write flock on that very file counts.
TEST(LockHolderTest, TheLockHolderIsTheWriteFlockOnThatFile) {
  // Every case asks for fd:01 and inode 77. In "among others" the first four lines each miss in
  // one point (POSIX, READ, inode 78, device fd:02), so the fifth gives 14. The waiter's second
  // word is "->" instead of FLOCK, and the line cut short has four words where six are needed.
  const dev_t dev = makedev(0xfd, 0x01);
  const struct {
    const char* name;
    const char* locks;
    pid_t holder;
  } cases[] = {
      {"the holder", "1: FLOCK  ADVISORY  WRITE 4242 fd:01:77 0 EOF\n", 4242},
      {"among others",
       "1: POSIX  ADVISORY  WRITE 10 fd:01:77 0 EOF\n2: FLOCK  ADVISORY  READ  11 fd:01:77 0 EOF\n"
       "3: FLOCK  ADVISORY  WRITE 12 fd:01:78 0 EOF\n4: FLOCK  ADVISORY  WRITE 13 fd:02:77 0 EOF\n"
       "5: FLOCK  ADVISORY  WRITE 14 fd:01:77 0 EOF\n",
       14},
      {"a waiter holds nothing", "1: -> FLOCK  ADVISORY  WRITE 15 fd:01:77 0 EOF\n", 0},
      {"an inode that only starts alike", "1: FLOCK  ADVISORY  WRITE 16 fd:01:771 0 EOF\n", 0},
      {"nothing", "", 0},
      {"a line cut short", "1: FLOCK  ADVISORY  WRITE", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plat::FlockHolderIn(c.locks, dev, 77), c.holder);
  }
}

// The child is forked without an exec, so it runs this same test program.
std::string OwnProgram() {
  char real[PATH_MAX];
  return ::realpath("/proc/self/exe", real) ? real : "";
}

TEST(LockHolderTest, TheProcessHoldingTheFlockIsFoundWithWhatItRuns) {
  // The pid in the name keeps test runs going on at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("lock-holder-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string lock = (folder / "server.lock").string();
  const std::string other = (folder / "other.lock").string();
  EXPECT_FALSE(plat::LockHolderOf(lock)) << "no file";
  {
    Holder holder(lock, LOCK_EX, true);
    const std::optional<plat::LockHolder> found = plat::LockHolderOf(lock);
    // An assertion, because the lines below dereference the result.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, holder.pid());
    EXPECT_EQ(found->uid, ::geteuid());
    EXPECT_EQ(found->gid, ::getegid());
    EXPECT_EQ(found->exe, OwnProgram());
    EXPECT_EQ(found->lowPorts, ::geteuid() == 0) << "root holds every right";
    char cwd[PATH_MAX];
    // The child inherits the test's working folder at the fork.
    EXPECT_EQ(found->cwd, ::getcwd(cwd, sizeof cwd));
    // Another file's holder is not this one's.
    Holder second(other, LOCK_EX, false);
    EXPECT_EQ(plat::LockHolderOf(other)->pid, second.pid());
    EXPECT_EQ(plat::LockHolderOf(lock)->pid, holder.pid());

    EXPECT_TRUE(plat::ProcessListensOn(holder.pid(), holder.port()));
    // The port does show up in the table read for the second process; the search of its
    // descriptors is what rules it out.
    EXPECT_FALSE(plat::ProcessListensOn(second.pid(), holder.port())) << "the port is another process's";
    // Port 65535 has no successor, so 1 is asked for instead.
    EXPECT_FALSE(plat::ProcessListensOn(holder.pid(), holder.port() == 65535 ? 1 : holder.port() + 1));
  }
  EXPECT_FALSE(plat::LockHolderOf(lock)) << "nobody holds it any more";
  {
    Holder reader(lock, LOCK_SH, false);
    EXPECT_FALSE(plat::LockHolderOf(lock)) << "a reader's shared lock holds no server";
  }
  std::filesystem::remove_all(folder);
}

// The server runs as its own account while VeltoAdmin runs as root: the
// holder is found though the lock and the process are another account's.
TEST(LockHolderTest, AHolderOfAnotherAccountIsFound) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another account";
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("lock-holder-other-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string lock = (folder / "server.lock").string();
  {
    constexpr uid_t kNobody = 65534;
    // The child opens and locks the file while still root; the flock belongs to the open file and
    // outlasts the change of account.
    Holder holder(lock, LOCK_EX, false, kNobody);
    const std::optional<plat::LockHolder> found = plat::LockHolderOf(lock);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->pid, holder.pid());
    EXPECT_EQ(found->uid, kNobody);
    EXPECT_EQ(plat::FlockHolderOf(lock).pid, holder.pid());
  }
  // The three checks tell apart the ways to get no holder: nobody holds the file, the file is
  // missing, or the list cannot be read.
  EXPECT_EQ(plat::FlockHolderOf(lock).pid, 0);
  EXPECT_NE(plat::FlockHolderOf((folder / "missing.lock").string()).fileError, 0);
  EXPECT_NE(plat::FlockHolderOf(lock, (folder / "no-proc").string()).listError, 0) << "no locks list there";
  std::filesystem::remove_all(folder);
}

}  // namespace
