/*
 * Starts a server program detached from its starter and watches its standard error over a pipe, so
 * that the closing of the pipe stands for the program's end. Start forks twice and returns an
 * object holding the reading end; WaitEnded drains that end into a bounded text and notes its
 * close, and LastLine picks the last line out of what was drained so far. LoopbackPortAnswers
 * shares no state with the watch and tries one TCP connection to 127.0.0.1.
 */
#include "platform/service_launch.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string_view>
#include <cstdint>
#include <cstring>
#include <vector>

extern char** environ;

namespace plat {
namespace {

constexpr int kNetBindService = 10;  // CAP_NET_BIND_SERVICE

void Say(const char* text) {
  [[maybe_unused]] const ssize_t n = write(2, text, std::strlen(text));
}

// In the forked child: system calls only. The account keeps at most the
// one right its unit grants and can gain no other.
bool BecomeAccount(const ProgramAccount& as) {
  const gid_t group = as.gid;
  // The order matters. Leaving uid 0 clears the permitted rights unless keeping them was asked for
  // first, and the group calls need a right that setresuid takes away, so they come before it.
  if (prctl(PR_SET_KEEPCAPS, as.lowPorts ? 1 : 0, 0, 0, 0) != 0 || setgroups(1, &group) != 0 ||
      setresgid(as.gid, as.gid, as.gid) != 0 || setresuid(as.uid, as.uid, as.uid) != 0)
    return false;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  const unsigned rights = as.lowPorts ? 1u << kNetBindService : 0;
  data[0].effective = data[0].permitted = data[0].inheritable = rights;
  // An ambient right must already be permitted and inheritable, so capset comes first; the ambient
  // set is what carries the right through execve.
  return syscall(SYS_capset, &header, data) == 0 &&
         (!as.lowPorts || prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, kNetBindService, 0, 0) == 0) &&
         prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

}  // namespace

RWatchedStart::~RWatchedStart() { close(fd_); }

std::unique_ptr<RWatchedStart> RWatchedStart::Start(const std::string& program,
                                                    const std::optional<ProgramAccount>& as, int* error,
                                                    const std::vector<std::string>& leftOut) {
  // Made before the fork: the child keeps to system calls.
  std::vector<char*> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const bool dropped = std::any_of(leftOut.begin(), leftOut.end(), [&](const std::string& name) {
      // The size test keeps text[name.size()] in range, and the '=' makes the match whole: leaving
      // out PATH drops PATH=/bin but keeps PATHS=x.
      return text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=';
    });
    if (!dropped) environment.push_back(*entry);
  }
  environment.push_back(nullptr);
  int pipe[2];
  if (pipe2(pipe, O_CLOEXEC) != 0) {
    *error = errno;
    return nullptr;
  }
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  const pid_t middle = fork();
  if (middle < 0) {
    *error = errno;
    close(pipe[0]);
    close(pipe[1]);
    return nullptr;
  }
  if (middle == 0) {
    // A session of its own, and a grandchild: the server outlives us and
    // is never left a zombie of ours.
    if (setsid() < 0) _exit(127);
    const pid_t server = fork();
    if (server != 0) _exit(server < 0 ? 127 : 0);
    const int none = open("/dev/null", O_RDWR | O_CLOEXEC);
    // Nothing of ours stays open in it: a starter's output pipe would
    // otherwise never see its end.
    if (none < 0 || dup2(none, 0) < 0 || dup2(none, 1) < 0 || dup2(pipe[1], 2) < 0) _exit(127);
    if (as && !BecomeAccount(*as)) {
      Say("cannot run as the server's account\n");
      _exit(127);
    }
    execve(program.c_str(), argv, environment.data());
    Say("cannot run the server program\n");
    _exit(127);
  }
  // Our writing end must go, or read would never report the end while we hold it ourselves.
  close(pipe[1]);
  int status = 0;
  // The middle process exits at once, so this wait is short. A failed execve is not seen here: it
  // reaches the watcher as text followed by the pipe's end.
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    close(pipe[0]);
    *error = ECHILD;
    return nullptr;
  }
  return std::unique_ptr<RWatchedStart>(new RWatchedStart(pipe[0]));
}

bool RWatchedStart::WaitEnded(int milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (!ended_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{fd_, POLLIN, 0};
    // Clamped to 0, since a negative time-out would make poll wait without limit.
    const int ready = poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char block[1024];
    const ssize_t n = read(fd_, block, sizeof block);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero means that the last writer has closed; other read errors count as the end too.
    if (n <= 0) {
      ended_ = true;
      break;
    }
    said_.append(block, static_cast<std::size_t>(n));
    // Only the end tells why it stopped.
    if (said_.size() > kKeptBytes) said_.erase(0, said_.size() - kKeptBytes);
  }
  return ended_;
}

std::string RWatchedStart::LastLine() const {
  std::size_t end = said_.find_last_not_of("\r\n");
  if (end == std::string::npos) return {};
  // For "a\nb\n" end is 2 and begin is 1, so one character from 2 is taken: "b".
  const std::size_t begin = said_.find_last_of('\n', end);
  return said_.substr(begin == std::string::npos ? 0 : begin + 1, end + 1 - (begin == std::string::npos ? 0 : begin + 1));
}

bool LoopbackPortAnswers(int port, int milliseconds) {
  if (port < 1 || port > 65535) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answers = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!answers && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // Writable means only that the attempt is over; SO_ERROR tells whether it succeeded.
    answers = poll(&p, 1, milliseconds) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
              error == 0;
  }
  close(fd);
  return answers;
}

}  // namespace plat
