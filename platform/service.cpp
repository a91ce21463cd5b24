#include "platform/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace plat {
namespace {

constexpr char kSystemUnitDir[] = "/etc/systemd/system";

bool HasEnv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// ExecStart takes a quoted word; '%' and '$' would otherwise be expanded.
bool QuoteExecPath(const std::string& path, std::string* out) {
  out->assign("\"");
  for (char c : path) {
    if (c == '\n' || c == '\r' || c == '\0') return false;
    if (c == '\\' || c == '"') out->push_back('\\');
    if (c == '%') out->push_back('%');
    if (c == '$') out->push_back('$');
    out->push_back(c);
  }
  out->push_back('"');
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool ReplaceFile(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
  unlink(tmp.c_str());
  return false;
}

// Runs systemctl with the arguments, by its full path and without a shell.
bool RunSystemctl(const char* systemctl, const char* verb, const char* unit) {
  char* argv[] = {const_cast<char*>("systemctl"), const_cast<char*>(verb),
                  const_cast<char*>(unit), nullptr};
  if (unit == nullptr) argv[2] = nullptr;
  pid_t pid = 0;
  if (posix_spawn(&pid, systemctl, nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const char* FindSystemctl() {
  for (const char* path : {"/usr/bin/systemctl", "/bin/systemctl"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

// The notify protocol: one datagram of "KEY=value" lines to the socket
// named by NOTIFY_SOCKET, a path or, after '@', an abstract name. True when
// it went out or there is no such socket.
bool Notify(const std::string& text) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || *name == '\0') return true;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::size_t length = std::strlen(name);
  if ((name[0] != '/' && name[0] != '@') || length >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, name, length);
  if (name[0] == '@') addr.sun_path[0] = '\0';  // abstract: the name is counted, not ended
  const auto addrLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ssize_t sent;
  do {
    sent = sendto(fd, text.data(), text.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), addrLength);
  } while (sent < 0 && errno == EINTR);
  close(fd);
  return sent == static_cast<ssize_t>(text.size());
}

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  return set;
}

}  // namespace

bool IsServiceMode() { return HasEnv("NOTIFY_SOCKET") || HasEnv("INVOCATION_ID"); }

bool SetServiceStatus(const SERVICE_STATUS& status) {
  std::string text;
  switch (status.dwCurrentState) {
    case SERVICE_START_PENDING: text = "STATUS=Starting"; break;
    case SERVICE_RUNNING: text = "READY=1\nSTATUS=Running"; break;
    case SERVICE_PAUSE_PENDING: text = "STATUS=Pausing"; break;
    case SERVICE_PAUSED: text = "STATUS=Paused"; break;
    case SERVICE_CONTINUE_PENDING: text = "STATUS=Continuing"; break;
    case SERVICE_STOP_PENDING: text = "STOPPING=1\nSTATUS=Stopping"; break;
    case SERVICE_STOPPED:
      text = "STOPPING=1\nSTATUS=Stopped";
      if (status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR) {
        text += " (service-specific exit code " +
                std::to_string(status.dwServiceSpecificExitCode) + ")";
      } else if (status.dwWin32ExitCode != 0) {
        text += " (error " + std::to_string(status.dwWin32ExitCode) + ")\nERRNO=" +
                std::to_string(status.dwWin32ExitCode);
      }
      break;
    default: return false;
  }
  return Notify(text);
}

ControlChannel::ControlChannel(int signalFd, int wakeFd)
    : signalFd_(signalFd), wakeFd_(wakeFd) {}

ControlChannel::~ControlChannel() {
  close(signalFd_);
  close(wakeFd_);
}

std::unique_ptr<ControlChannel> ControlChannel::Create() {
  sigset_t set = ControlSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return nullptr;
  // A closed terminal or a dead pipe reader must not end the server.
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  int sfd = signalfd(-1, &set, SFD_CLOEXEC);
  if (sfd < 0) return nullptr;
  int efd = eventfd(0, EFD_CLOEXEC);
  if (efd < 0) {
    close(sfd);
    return nullptr;
  }
  return std::unique_ptr<ControlChannel>(new ControlChannel(sfd, efd));
}

DWORD ControlChannel::Wait() {
  for (;;) {
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return kWoken;  // cannot wait any more: let the caller look at the server
    }
    // The wake-up is never read, so it stays set like a manual-reset event.
    if (fds[0].revents != 0) return kWoken;
    signalfd_siginfo info{};
    if (read(signalFd_, &info, sizeof info) != sizeof info) continue;
    switch (info.ssi_signo) {
      case SIGTERM:
      case SIGINT: return SERVICE_CONTROL_STOP;
      case SIGUSR1: return SERVICE_CONTROL_PAUSE;
      case SIGUSR2: return SERVICE_CONTROL_CONTINUE;
      default: break;
    }
  }
}

void ControlChannel::Wake() {
  std::uint64_t one = 1;
  // Cannot fail short of a counter overflow, which one wake-up never reaches.
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

std::string UnitDirectory() {
  const char* env = std::getenv("VELTO_UNIT_DIR");
  return env != nullptr && *env != '\0' ? env : kSystemUnitDir;
}

bool InstallService(const ServiceDefinition& service) {
  std::string exec;
  if (service.name.empty() || service.name.find('/') != std::string::npos ||
      service.binaryPath.empty() || !QuoteExecPath(service.binaryPath, &exec))
    return false;
  std::string unit = service.name + ".service";
  std::string text = "# " + service.description + "\n" +
                     "[Unit]\n"
                     "Description=" + service.displayName + "\n"
                     "After=network.target\n"
                     "\n"
                     "[Service]\n"
                     "Type=notify\n"
                     "ExecStart=" + exec + "\n"
                     "\n"
                     "[Install]\n"
                     "WantedBy=multi-user.target\n";
  std::string dir = UnitDirectory();
  if (!ReplaceFile(dir + "/" + unit, text)) return false;
  // A unit written elsewhere (a test, a staging folder) is not the
  // system's to enable.
  const char* systemctl = FindSystemctl();
  if (dir != kSystemUnitDir || systemctl == nullptr) return true;
  return RunSystemctl(systemctl, "daemon-reload", nullptr) &&
         RunSystemctl(systemctl, "enable", unit.c_str());
}

namespace {

bool IsUnitName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name[0] != '-' && name.find('/') == std::string::npos;
}

bool ControlUnit(const std::string& name, const char* verb) {
  if (!IsServiceInstalled(name) || UnitDirectory() != kSystemUnitDir) return false;
  const char* systemctl = FindSystemctl();
  return systemctl != nullptr && RunSystemctl(systemctl, verb, (name + ".service").c_str());
}

}  // namespace

bool IsServiceInstalled(const std::string& name) {
  struct stat st {};
  return IsUnitName(name) && stat((UnitDirectory() + "/" + name + ".service").c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

bool StartService(const std::string& name) { return ControlUnit(name, "start"); }

bool StopService(const std::string& name) { return ControlUnit(name, "stop"); }

bool RemoveService(const std::string& name) {
  if (!IsUnitName(name)) return false;
  const std::string dir = UnitDirectory();
  const char* systemctl = dir == kSystemUnitDir ? FindSystemctl() : nullptr;
  if (systemctl != nullptr) (void)RunSystemctl(systemctl, "disable", (name + ".service").c_str());
  const std::string path = dir + "/" + name + ".service";
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return false;
  if (systemctl != nullptr) (void)RunSystemctl(systemctl, "daemon-reload", nullptr);
  return true;
}

std::string GetModuleFileName() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace plat
