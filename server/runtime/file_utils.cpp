#include "server/runtime/file_utils.h"

#include <cstddef>

#include "server/runtime/path_utils.h"
#include "server/runtime/system_files.h"

namespace {

// The status of a regular file that is neither a drive root nor a folder.
bool RegularFileStatus(std::string_view path, const StatusReader& stat, FileStatus& status) {
  if (!stat(status)) return false;
  return status.isRegular && !status.isDirectory && !IsDriveRoot(path);
}

StatusReader SystemStat(std::string_view path) {
  return [path](FileStatus& status) { return CurrentSystemFiles().Stat(path, status); };
}

// End of the first level that CreateDirectoryPath makes sure of, or npos for
// the whole path.
std::size_t FirstLevelEnd(std::string_view path) {
  constexpr auto npos = std::string_view::npos;
  const bool drivePath = path.size() > 3 && IsDriveRoot(path.substr(0, 3));
  if (drivePath) return path.find('\\', 3);
  const bool sharePath = path.size() > 4 && path[0] == '\\' && path[1] == '\\';
  if (sharePath) {
    const std::size_t serverEnd = path.find('\\', 2);
    if (serverEnd != npos) {
      const std::size_t shareEnd = path.find('\\', serverEnd + 1);
      if (shareEnd != npos) return shareEnd;
    }
  }
  return npos;
}

}  // namespace

bool DirectoryExists(std::string_view path) { return DirectoryExists(path, SystemStat(path)); }

bool DirectoryExists(std::string_view path, const StatusReader& stat) {
  if (HasWildcard(path) || HasDeviceName(path)) return false;
  if (IsShareRoot(path)) return true;
  FileStatus status;
  if (!stat(status)) return false;
  return status.isDirectory || (status.isRegular && IsDriveRoot(path));
}

bool FileExists(std::string_view path) { return FileExists(path, SystemStat(path)); }

bool FileExists(std::string_view path, const StatusReader& stat) {
  if (HasWildcard(path) || HasDeviceName(path)) return false;
  FileStatus status;
  return RegularFileStatus(path, stat, status);
}

bool PathExists(std::string_view path) {
  if (HasDeviceName(path)) return true;
  if (HasWildcard(path)) return false;
  if (IsShareRoot(path)) return true;
  FileStatus status;
  if (!CurrentSystemFiles().Stat(path, status)) return false;
  return status.isDirectory || status.isRegular;
}

std::int64_t GetFileSize64(std::string_view path) { return GetFileSize64(path, SystemStat(path)); }

std::int64_t GetFileSize64(std::string_view path, const StatusReader& stat) {
  FileStatus status;
  return RegularFileStatus(path, stat, status) ? status.size : -1;
}

bool CreateDirectoryPath(std::string_view path) {
  constexpr auto npos = std::string_view::npos;
  // No folder can carry such a name; refusing here keeps a host that would
  // accept it from making one.
  if (HasWildcard(path) || HasDeviceName(path)) return false;
  std::size_t end = FirstLevelEnd(path);
  // end only grows, so the walk ends after at most one level per '\'.
  while (true) {
    const std::string_view level = end == npos ? path : path.substr(0, end);
    if (!DirectoryExists(level) && !CurrentSystemFiles().MakeDirectory(level)) return false;
    if (end == npos || end + 1 == path.size()) return true;
    end = path.find('\\', end + 1);
  }
}

std::uint64_t GetFreeDiskSpace(std::string_view root) {
  std::uint64_t bytes = 0;
  return CurrentSystemFiles().FreeBytes(root, bytes) ? bytes : 0;
}
