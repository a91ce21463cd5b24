// FindFirstFile / FindNextFile / FindClose of win_files.h.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drive_table.h"  // FoldCase
#include "platform/host_path.h"
#include "platform/win_files.h"

namespace plat {
namespace internal {

struct FindObject {
  std::vector<WIN32_FIND_DATA> entries;  // sorted; taken whole at the start
  std::size_t next = 0;
};

}  // namespace internal

namespace {

using internal::Fail;
using internal::FindObject;

// '*' any run, '?' any one character, letters without regard to case.
// Iterative with one back-tracking point, so hostile patterns stay linear
// per star.
bool MatchPattern(std::string_view name, std::string_view pattern) {
  if (pattern == "*" || pattern == "*.*") return true;
  std::string n = FoldCase(name);
  std::string p = FoldCase(pattern);
  std::size_t i = 0, j = 0, star = std::string::npos, resume = 0;
  while (i < n.size()) {
    if (j < p.size() && (p[j] == '?' || p[j] == n[i])) {
      ++i;
      ++j;
    } else if (j < p.size() && p[j] == '*') {
      star = j++;
      resume = i;
    } else if (star != std::string::npos) {
      j = star + 1;
      i = ++resume;
    } else {
      return false;
    }
  }
  while (j < p.size() && p[j] == '*') ++j;
  return j == p.size();
}

// A host name that some Windows path can name.
bool Addressable(std::string_view name) {
  if (name.empty() || name.back() == '.' || name.back() == ' ') return false;
  for (unsigned char c : name) {
    if (c < 32 || std::strchr("\\:*?\"<>|", c) != nullptr) return false;
  }
  return true;
}

void Fill(const struct statx& st, std::string_view shownName, bool link, WIN32_FIND_DATA& data) {
  data = WIN32_FIND_DATA();
  data.dwFileAttributes = internal::AttributesOf(st, shownName, link);
  data.ftCreationTime = internal::CreationTimeOf(st);
  data.ftLastAccessTime = internal::ToFileTime(st.stx_atime);
  data.ftLastWriteTime = internal::ToFileTime(st.stx_mtime);
  std::uint64_t size = S_ISDIR(st.stx_mode) ? 0 : st.stx_size;
  data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(size);
  std::size_t length = std::min(shownName.size(), sizeof data.cFileName - 1);
  std::memcpy(data.cFileName, shownName.data(), length);
  data.cFileName[length] = '\0';
}

// The status an entry of the folder is shown with: a link's is that of
// what it leads to. False when the entry is left out: it vanished, or it
// is a link that leads out of the folder's reach.
bool EntryStatus(const internal::HostPath& folder, int dirFd, const char* name, bool& link, struct statx& st) {
  if (!folder.confined) return internal::StatHost(dirFd, name, st);
  if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return false;
  link = S_ISLNK(st.stx_mode);
  return !link || internal::LinkInReach(folder, name, st);
}

bool NameLess(const WIN32_FIND_DATA& a, const WIN32_FIND_DATA& b) {
  std::string fa = FoldCase(a.cFileName), fb = FoldCase(b.cFileName);
  return fa != fb ? fa < fb : std::strcmp(a.cFileName, b.cFileName) < 0;
}

}  // namespace

FindHandle FindFirstFile(std::string_view pattern, WIN32_FIND_DATA* data) {
  internal::HostPath host;
  if (DWORD error = internal::ResolveHostPath(pattern, host, /*wildcardLast=*/true); error != ERROR_SUCCESS) {
    Fail(error);
    return nullptr;
  }
  if (host.isRoot || !host.parentExists) {
    Fail(host.isRoot ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  int dirFd = -1;
  if (host.confined) {
    dirFd = ::openat(host.folderFd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } else {
    const std::string folder = host.path.substr(0, host.path.size() - host.name.size());
    dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dirFd < 0) {
    Fail(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  // The mapped root has no "." and ".." entries, as a Windows drive root.
  const std::string& windowsPattern = host.given;
  bool root = host.depth == 1;
  auto* find = new FindObject;
  WIN32_FIND_DATA entry;
  struct statx st {};
  if (!root) {
    for (const char* dots : {".", ".."}) {
      if (MatchPattern(dots, windowsPattern) && internal::StatHost(dirFd, dots, st)) {
        Fill(st, dots, false, entry);
        find->entries.push_back(entry);
      }
    }
  }
  std::vector<WIN32_FIND_DATA> names;
  if (DIR* dir = ::fdopendir(::dup(dirFd))) {
    while (dirent* found = ::readdir(dir)) {
      std::string_view name = found->d_name;
      if (name == "." || name == ".." || !Addressable(name) || !MatchPattern(name, windowsPattern)) continue;
      bool link = found->d_type == DT_LNK;
      if (found->d_type == DT_UNKNOWN && ::statx(dirFd, found->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) == 0) {
        link = S_ISLNK(st.stx_mode);
      }
      if (!EntryStatus(host, dirFd, found->d_name, link, st)) continue;
      Fill(st, name, link, entry);
      names.push_back(entry);
    }
    ::closedir(dir);
  }
  ::close(dirFd);
  std::sort(names.begin(), names.end(), NameLess);
  find->entries.insert(find->entries.end(), names.begin(), names.end());
  if (find->entries.empty()) {
    delete find;
    Fail(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (data != nullptr) *data = find->entries[0];
  find->next = 1;
  SetLastError(ERROR_SUCCESS);
  return find;
}

bool FindNextFile(FindHandle find, WIN32_FIND_DATA* data) {
  if (find == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  if (data != nullptr) *data = find->entries[find->next];
  ++find->next;
  return true;
}

bool FindClose(FindHandle find) {
  if (find == nullptr) return Fail(ERROR_INVALID_HANDLE);
  delete find;
  return true;
}

}  // namespace plat
