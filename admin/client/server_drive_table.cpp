#include "admin/client/server_drive_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/lock_holder.h"
#include "platform/named_event.h"
#include "platform/object_name.h"
#include "server/runtime/daemon_names.h"

namespace {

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
  const plat::FlockHolding holding = plat::FlockHolderOf(lockFile, procRoot);
  if (holding.fileError != 0) {
    out.problem = "the running server's lock " + (lockFile.empty() ? std::string("file") : lockFile) +
                  " cannot be found" + (lockFile.empty() ? "" : std::string(": ") + std::strerror(holding.fileError));
    return out;
  }
  if (holding.pid == 0) {
    out.problem = holding.listError == 0 ? "no process holds the server's lock " + lockFile
                                         : "the locks list " + procRoot + "/locks cannot be read: " +
                                               std::strerror(holding.listError);
    return out;
  }
  const pid_t pid = holding.pid;
  const std::string environPath = procRoot + "/" + std::to_string(pid) + "/environ";
  int error = 0;
  const std::optional<std::string> block = ReadAll(environPath, &error);
  if (!block) {
    out.problem = "the environment of the running server (" + environPath + ") cannot be read: " +
                  std::strerror(error) + "; only root or the server's own account may read it";
    return out;
  }
  out.table = DriveTableOfEnvironment(*block);
  return out;
}
