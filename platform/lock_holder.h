// Which process holds a lock file, and what it runs, as /proc tells it.
//
// VeltoAdmin starts a stopped server again only as the process that held
// the server's lock ran it: the owner of the lock file says nothing (any
// account may make a file of that name), the process holding its flock
// does. Read before the stop is asked, while the process still runs.
//
// Any thread; reads /proc only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct LockHolder {
  pid_t pid = 0;
  uid_t uid = 0;  // effective
  gid_t gid = 0;  // effective
  bool lowPorts = false;          // may bind ports below 1024
  std::string exe;                // the program it runs, as /proc/<pid>/exe names it
  std::string cwd;                // its working folder, for a relative argument
  std::vector<std::string> args;  // its command line without the program
};

// The process holding an exclusive (write) flock on the file dev/ino, as
// the text of /proc/locks tells it; 0 when none does. Root or not, the
// locks list names every account's holder.
pid_t FlockHolderIn(std::string_view procLocks, dev_t dev, ino_t ino);

struct FlockHolding {
  pid_t pid = 0;      // 0: nobody holds it, or it is not known
  int fileError = 0;  // errno: the file cannot be found
  int listError = 0;  // errno: the locks list cannot be read
};
// Who holds the exclusive flock on the file at path. procRoot: where the
// process file system is mounted (tests pass a folder of their own).
FlockHolding FlockHolderOf(const std::string& path, const std::string& procRoot = "/proc");

// The process holding an exclusive flock on the file at path; nullopt when
// none does, the file is missing, or the process cannot be read.
std::optional<LockHolder> LockHolderOf(const std::string& path);

// The effective account the process runs as; nullopt when it is gone or
// cannot be read. Any account may read it.
std::optional<uid_t> ProcessAccount(pid_t pid);

// Whether the process has a listening TCP socket on port (IPv4 or IPv6).
// Only root or the process's own account can see its sockets.
bool ProcessListensOn(pid_t pid, int port);

}  // namespace plat
