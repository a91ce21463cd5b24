#include "admin/client/server_drive_table.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "platform/named_event.h"
#include "platform/object_name.h"
#include "server/runtime/daemon_names.h"

namespace {

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

// "fd:01:1234": the device's major and minor number in hexadecimal, then
// the inode in decimal.
bool SameFile(std::string_view field, dev_t dev, ino_t ino) {
  unsigned major = 0, minor = 0;
  unsigned long long inode = 0;
  const std::string text(field);
  char end = 0;
  if (std::sscanf(text.c_str(), "%x:%x:%llu%c", &major, &minor, &inode, &end) != 3) return false;
  return major == ::major(dev) && minor == ::minor(dev) && inode == static_cast<unsigned long long>(ino);
}

// The whole file, or nothing with *error set.
std::optional<std::string> ReadAll(const std::string& path, int* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = errno != 0 ? errno : EACCES;
    return std::nullopt;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    *error = EIO;
    return std::nullopt;
  }
  return text.str();
}

}  // namespace

std::string LocalServerLockFile() {
  const std::string folder = plat::RuntimeDirectory();
  if (folder.empty()) return {};
  return folder + "/" + plat::internal::PlainObjectName(kDaemonEventName) + ".lock";
}

pid_t FlockHolderIn(std::string_view procLocks, dev_t dev, ino_t ino) {
  while (!procLocks.empty()) {
    const std::size_t eol = std::min(procLocks.find('\n'), procLocks.size());
    const std::vector<std::string_view> w = Words(procLocks.substr(0, eol));
    procLocks.remove_prefix(std::min(eol + 1, procLocks.size()));
    // "1: FLOCK ADVISORY WRITE 1234 fd:01:1234 0 EOF"; a waiter's line
    // has "->" after the number and holds nothing.
    if (w.size() < 6 || w[1] != "FLOCK" || w[3] != "WRITE" || !SameFile(w[5], dev, ino)) continue;
    const long pid = std::strtol(std::string(w[4]).c_str(), nullptr, 10);
    if (pid > 0) return static_cast<pid_t>(pid);
  }
  return 0;
}

plat::DriveTable DriveTableOfEnvironment(std::string_view block) {
  constexpr std::string_view kName = "VELTO_DRIVES=";
  while (!block.empty()) {
    const std::size_t end = std::min(block.find('\0'), block.size());
    const std::string_view entry = block.substr(0, end);
    if (entry.starts_with(kName)) return plat::DriveTable::Parse(entry.substr(kName.size()));
    block.remove_prefix(std::min(end + 1, block.size()));
  }
  return plat::DriveTable::Parse("C=/");
}

RServerDriveTable RunningServerDriveTable(const std::string& lockFile, const std::string& procRoot) {
  RServerDriveTable out;
  struct stat st {};
  if (lockFile.empty() || ::stat(lockFile.c_str(), &st) != 0) {
    out.problem = "the running server's lock " + (lockFile.empty() ? std::string("file") : lockFile) +
                  " cannot be found" + (lockFile.empty() ? "" : std::string(": ") + std::strerror(errno));
    return out;
  }
  int error = 0;
  const std::optional<std::string> locks = ReadAll(procRoot + "/locks", &error);
  const pid_t pid = locks ? FlockHolderIn(*locks, st.st_dev, st.st_ino) : 0;
  if (pid == 0) {
    out.problem = locks ? "no process holds the server's lock " + lockFile
                        : "the locks list " + procRoot + "/locks cannot be read: " + std::strerror(error);
    return out;
  }
  const std::string environPath = procRoot + "/" + std::to_string(pid) + "/environ";
  error = 0;
  const std::optional<std::string> block = ReadAll(environPath, &error);
  if (!block) {
    out.problem = "the environment of the running server (" + environPath + ") cannot be read: " +
                  std::strerror(error) + "; only root or the server's own account may read it";
    return out;
  }
  out.table = DriveTableOfEnvironment(*block);
  return out;
}
