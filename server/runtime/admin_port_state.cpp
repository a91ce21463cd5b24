/*
 * Keeps a one-line file, "held <port>", that tells a reader in another process which port is
 * taken. The writer is handed its folder and fills a temporary file before renaming it into place,
 * so a reader never meets a half-written line. The reader trusts less: it first works out which
 * folder to believe, then accepts only that exact line.
 */
#include "server/runtime/admin_port_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "platform/runtime_scope.h"
#include "platform/trusted_file.h"

std::string AdminPortStatePath(const std::string& folder) { return folder + "/" + kAdminPortStateFileName; }

namespace {

bool IsServersOwnFolder(const std::string& folder, uid_t serverUid) {
  // lstat does not follow a link, so a link to a folder fails S_ISDIR. Mask 022 is write access
  // for group and others: 0755 passes, 0770 does not.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != serverUid || (st.st_mode & 022) != 0)
    return false;
  // Nobody else may swap the folder on the way to it either.
  bool exists = false;
  std::string why;
  return plat::IsTrustedWay(AdminPortStatePath(folder), serverUid, &exists, &why);
}

}  // namespace

std::string AdminPortWordFolder(const std::string& runtimeFolder, uid_t serverUid) {
  for (const std::string& folder : {runtimeFolder, plat::OwnInstanceFolderBeside(runtimeFolder, serverUid)}) {
    if (IsServersOwnFolder(folder, serverUid)) return folder;
  }
  return {};
}

bool NoteAdminPortHeld(const std::string& folder, int port) {
  // An empty folder would otherwise make a path in the root of the file system.
  if (folder.empty()) {
    errno = EPERM;
    return false;
  }
  const std::string path = AdminPortStatePath(folder);
  const std::string fresh = path + ".new" + std::to_string(::getpid());
  ::unlink(fresh.c_str());  // one a killed start of this process number left
  const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const std::string line = "held " + std::to_string(port) + "\n";
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  const int writeError = errno;
  // close comes first so the descriptor is released even after a failed write; rename runs only if
  // both went well.
  if (::close(fd) != 0 || !written || ::rename(fresh.c_str(), path.c_str()) != 0) {
    const int error = written ? errno : writeError;
    ::unlink(fresh.c_str());
    errno = error;
    return false;
  }
  return true;
}

bool ForgetAdminPortHeld(const std::string& folder) {
  if (folder.empty()) {
    errno = EPERM;
    return false;
  }
  return ::unlink(AdminPortStatePath(folder).c_str()) == 0 || errno == ENOENT;
}

std::optional<int> HeldAdminPort(const std::string& runtimeFolder, uid_t serverUid) {
  const std::string folder = AdminPortWordFolder(runtimeFolder, serverUid);
  std::string text;
  if (folder.empty() || !plat::ReadTrustedFile(AdminPortStatePath(folder), serverUid, &text, 64)) return std::nullopt;
  constexpr std::string_view kWord = "held ";
  if (!text.starts_with(kWord) || !text.ends_with('\n')) return std::nullopt;
  int port = 0;
  const char* end = text.data() + text.size() - 1;
  const auto [at, ec] = std::from_chars(text.data() + kWord.size(), end, port);
  // "held \n" fails in ec, "held 43958 x\n" stops before end, and 70000 parses but is out of
  // range.
  if (ec != std::errc() || at != end || port <= 0 || port > 65535) return std::nullopt;
  return port;
}
