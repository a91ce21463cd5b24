#include "server/runtime/admin_port_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "platform/trusted_file.h"

std::string AdminPortStatePath(const std::string& runtimeFolder) {
  return runtimeFolder + "/" + kAdminPortStateFileName;
}

bool NoteAdminPortHeld(const std::string& runtimeFolder, int port) {
  const std::string path = AdminPortStatePath(runtimeFolder);
  const std::string fresh = path + ".new" + std::to_string(::getpid());
  ::unlink(fresh.c_str());  // one a killed start of this process number left
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string line = "held " + std::to_string(port) + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const int writeError = errno;
  if (::close(fd) != 0 || !written || ::rename(fresh.c_str(), path.c_str()) != 0) {
    const int error = written ? errno : writeError;
    ::unlink(fresh.c_str());
    errno = error;
    return false;
  }
  return true;
}

bool ForgetAdminPortHeld(const std::string& runtimeFolder) {
  return ::unlink(AdminPortStatePath(runtimeFolder).c_str()) == 0 || errno == ENOENT;
}

std::optional<int> HeldAdminPort(const std::string& runtimeFolder, uid_t owner) {
  std::string text;
  if (!plat::ReadTrustedFile(AdminPortStatePath(runtimeFolder), owner, &text, 64)) return std::nullopt;
  constexpr std::string_view kWord = "held ";
  if (!text.starts_with(kWord) || !text.ends_with('\n')) return std::nullopt;
  int port = 0;
  const char* end = text.data() + text.size() - 1;
  const auto [at, ec] = std::from_chars(text.data() + kWord.size(), end, port);
  if (ec != std::errc() || at != end || port <= 0 || port > 65535) return std::nullopt;
  return port;
}
