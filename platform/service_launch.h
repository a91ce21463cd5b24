// RWatchedStart: the server program started by hand from another program
// (VeltoAdmin's Start Server, or its way back after a refused service
// start), watched for its first seconds. It runs in a session of its own
// and is not the starter's child, so it outlives the starter; its standard
// error comes to the starter through a pipe, so a server that ends at
// start is told at once, with its own words, instead of being waited for.
//
// Owner: the starter, for the watch only; dropping the object closes the
// pipe (later lines of the server then go nowhere). Thread rule: one
// thread; Start forks, so it keeps to system calls between fork and exec.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {

// The account a server ran under when it was not root's: it is started as
// that account again, keeping at most the right to bind ports below 1024,
// as its service unit would run it, and only when it held that right.
struct ProgramAccount {
  uid_t uid;
  gid_t gid;
  bool lowPorts = true;  // keeps the right to bind ports below 1024
};

class RWatchedStart {
 public:
  ~RWatchedStart();
  RWatchedStart(const RWatchedStart&) = delete;
  RWatchedStart& operator=(const RWatchedStart&) = delete;

  // Starts the program with no arguments, in our environment less the
  // variables named in leftOut; null with *error (errno) when it could not
  // be started. Another account needs root.
  static std::unique_ptr<RWatchedStart> Start(const std::string& program, const std::optional<ProgramAccount>& as,
                                              int* error, const std::vector<std::string>& leftOut = {});
  // Waits up to milliseconds for the program to end (its standard error
  // closes); true once it has.
  bool WaitEnded(int milliseconds);
  // The last line the program wrote on its standard error, empty when
  // none; at most kKeptBytes of it are kept.
  std::string LastLine() const;
  static constexpr std::size_t kKeptBytes = 4096;

 private:
  explicit RWatchedStart(int fd) : fd_(fd) {}
  int fd_;
  bool ended_ = false;
  std::string said_;
};

// Whether something takes a connection on 127.0.0.1:port within
// milliseconds: the server's administration port is open.
bool LoopbackPortAnswers(int port, int milliseconds);

}  // namespace plat
