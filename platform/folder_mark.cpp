#include "platform/folder_mark.h"

#include <sys/stat.h>

#include <string>

#include "platform/file_reach.h"

namespace plat {

namespace {

// The folder at a host path, not through a link in its last place.
bool FolderAt(const std::string& hostPath, struct stat& st) {
  return ::lstat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool MarkFolder(std::string_view windowsPath, FolderMark& out) {
  std::string location;
  RefusedLink refused;
  if (!HostLocation(windowsPath, location, &refused)) {
    if (refused.hostPath.empty()) return false;
    // A mark that holds nothing, and says why.
    out = FolderMark{};
    out.foreignLink = refused.hostPath + " (uid " + std::to_string(refused.owner) + ")";
    return true;
  }
  struct stat st {};
  if (!FolderAt(location, st)) return false;
  out.location = std::move(location);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.foreignLink.clear();
  return true;
}

bool LiesAtOrIn(std::string_view hostLocation, const FolderMark& mark) {
  if (mark.location.empty() || !mark.foreignLink.empty()) return false;
  if (hostLocation != mark.location) {
    const std::size_t cut = hostLocation.rfind('/');
    if (cut == std::string_view::npos) return false;
    // The root's entries have "/" as their folder.
    const std::string_view folder = cut == 0 ? std::string_view("/") : hostLocation.substr(0, cut);
    if (folder != mark.location) return false;
  }
  struct stat st {};
  return FolderAt(mark.location, st) && static_cast<std::uint64_t>(st.st_dev) == mark.device &&
         static_cast<std::uint64_t>(st.st_ino) == mark.inode;
}

}  // namespace plat
