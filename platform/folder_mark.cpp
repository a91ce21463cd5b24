#include "platform/folder_mark.h"

#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include "platform/drive_table.h"
#include "platform/file_reach.h"
#include "platform/host_path.h"
#include "platform/name_owner.h"

namespace plat {

namespace {

// As the host: a path that takes more links than this is a loop.
constexpr int kMaxLinks = 40;

// The folder at a host path, not through a link in its last place.
bool FolderAt(const std::string& hostPath, struct stat& st) {
  return ::lstat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

struct Name {
  std::string text;
  bool anyCase;  // a Windows name: matched as the file calls match it
};

void PushNames(std::deque<Name>& names, std::string_view path, bool anyCase) {
  std::deque<Name> parts;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    parts.push_back({std::string(path.substr(0, slash)), anyCase});
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  names.insert(names.begin(), parts.begin(), parts.end());
}

// The first link, walking the host path of windowsPath from the host's
// root as the host resolves it, that belongs to another account than root
// or this process's own: its host path and owner. Empty when there is
// none, or when the walk stops (the mark then fails by itself).
std::string ForeignLinkOnTheWay(std::string_view windowsPath) {
  MappedPath mapped;
  if (CurrentDriveTable()->Map(windowsPath, mapped) != ERROR_SUCCESS) return {};
  std::deque<Name> names;
  for (const std::string& component : mapped.components) names.push_back({component, true});
  PushNames(names, mapped.hostRoot, false);
  std::string real = "/";
  int links = 0;
  while (!names.empty()) {
    const Name name = std::move(names.front());
    names.pop_front();
    if (name.text.empty() || name.text == ".") continue;
    if (name.text == "..") {
      const std::size_t slash = real.rfind('/');
      real = slash == 0 || slash == std::string::npos ? std::string("/") : real.substr(0, slash);
      continue;
    }
    std::string entry = internal::JoinHost(real, name.text);
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) {
      if (errno != ENOENT || !name.anyCase) return {};
      const std::string found = internal::FindCaseVariant(real, name.text);
      if (found.empty()) return {};
      entry = internal::JoinHost(real, found);
      if (::lstat(entry.c_str(), &st) != 0) return {};
    }
    if (!S_ISLNK(st.st_mode)) {
      real = std::move(entry);
      continue;
    }
    if (!internal::MayKeepOwner(st.st_uid)) return entry + " (uid " + std::to_string(st.st_uid) + ")";
    char text[PATH_MAX];
    const ssize_t length = ::readlink(entry.c_str(), text, sizeof text);
    if (++links > kMaxLinks || length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return {};
    const std::string_view target(text, static_cast<std::size_t>(length));
    if (target.starts_with('/')) real = "/";
    PushNames(names, target, false);
  }
  return {};
}

}  // namespace

bool MarkFolder(std::string_view windowsPath, FolderMark& out) {
  std::string location;
  struct stat st {};
  if (!HostLocation(windowsPath, location) || !FolderAt(location, st)) return false;
  out.location = std::move(location);
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.foreignLink = ForeignLinkOnTheWay(windowsPath);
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
