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

// One result as the search keeps it: a whole WIN32_FIND_DATA is made only
// when it is handed out.
struct FoundEntry {
  std::string name;
  DWORD attributes = 0;
  FILETIME creation;
  FILETIME lastAccess;
  FILETIME lastWrite;
  std::uint64_t size = 0;
};

struct FindObject {
  std::vector<FoundEntry> entries;  // sorted; taken whole at the start
  std::size_t next = 0;
};

}  // namespace internal

namespace {

using internal::Fail;
using internal::FindObject;
using internal::FoundEntry;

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
    switch (c) {
      case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return false;
      default:
        if (c < 32) return false;
    }
  }
  return true;
}

FoundEntry Found(const struct statx& st, std::string_view shownName, bool link) {
  FoundEntry entry;
  entry.name = std::string(shownName.substr(0, sizeof WIN32_FIND_DATA::cFileName - 1));
  entry.attributes = internal::AttributesOf(st, shownName, link);
  entry.creation = internal::CreationTimeOf(st);
  entry.lastAccess = internal::ToFileTime(st.stx_atime);
  entry.lastWrite = internal::ToFileTime(st.stx_mtime);
  entry.size = S_ISDIR(st.stx_mode) ? 0 : st.stx_size;
  return entry;
}

void HandOut(const FoundEntry& entry, WIN32_FIND_DATA& data) {
  data = WIN32_FIND_DATA();
  data.dwFileAttributes = entry.attributes;
  data.ftCreationTime = entry.creation;
  data.ftLastAccessTime = entry.lastAccess;
  data.ftLastWriteTime = entry.lastWrite;
  data.nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(entry.size);
  std::memcpy(data.cFileName, entry.name.c_str(), entry.name.size() + 1);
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

// The order of search results: names folded to lower case, then as
// found. Each name is folded once, and the sort compares eight bytes of it
// as one number first: the bytes after the prefix that every name of the
// folder shares, so that names such as file-00001 ... file-10000 are
// mostly told apart by that number alone.
struct SortKey {
  std::uint64_t head;  // big-endian, zero-padded: no name holds a zero byte
  std::uint32_t index;
};

void SortByName(std::vector<FoundEntry>& names) {
  std::vector<std::string> folded;
  folded.reserve(names.size());
  for (const FoundEntry& entry : names) folded.push_back(FoldCase(entry.name));
  std::size_t shared = folded.empty() ? 0 : folded[0].size();
  for (const std::string& name : folded) {
    std::size_t i = 0;
    while (i < shared && i < name.size() && name[i] == folded[0][i]) ++i;
    shared = i;
  }
  std::vector<SortKey> keys(names.size());
  for (std::uint32_t i = 0; i < keys.size(); ++i) {
    std::uint64_t head = 0;
    for (std::size_t at = shared; at < shared + 8; ++at) {
      head = (head << 8) | (at < folded[i].size() ? static_cast<unsigned char>(folded[i][at]) : 0u);
    }
    keys[i] = SortKey{head, i};
  }
  std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.head != b.head) return a.head < b.head;
    int order = folded[a.index].compare(folded[b.index]);
    return order != 0 ? order < 0 : names[a.index].name < names[b.index].name;
  });
  std::vector<FoundEntry> sorted;
  sorted.reserve(names.size());
  for (const SortKey& key : keys) sorted.push_back(std::move(names[key.index]));
  names = std::move(sorted);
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
  struct statx st {};
  if (!root) {
    for (const char* dots : {".", ".."}) {
      if (MatchPattern(dots, windowsPattern) && internal::StatHost(dirFd, dots, st)) {
        find->entries.push_back(Found(st, dots, false));
      }
    }
  }
  std::vector<FoundEntry> names;
  if (DIR* dir = ::fdopendir(::dup(dirFd))) {
    while (dirent* found = ::readdir(dir)) {
      std::string_view name = found->d_name;
      if (name == "." || name == ".." || !Addressable(name) || !MatchPattern(name, windowsPattern)) continue;
      bool link = found->d_type == DT_LNK;
      if (found->d_type == DT_UNKNOWN && ::statx(dirFd, found->d_name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) == 0) {
        link = S_ISLNK(st.stx_mode);
      }
      if (!EntryStatus(host, dirFd, found->d_name, link, st)) continue;
      names.push_back(Found(st, name, link));
    }
    ::closedir(dir);
  }
  ::close(dirFd);
  SortByName(names);
  find->entries.reserve(find->entries.size() + names.size());
  for (FoundEntry& found : names) find->entries.push_back(std::move(found));
  if (find->entries.empty()) {
    delete find;
    Fail(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (data != nullptr) HandOut(find->entries[0], *data);
  find->next = 1;
  SetLastError(ERROR_SUCCESS);
  return find;
}

bool FindNextFile(FindHandle find, WIN32_FIND_DATA* data) {
  if (find == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  if (data != nullptr) HandOut(find->entries[find->next], *data);
  ++find->next;
  return true;
}

bool FindClose(FindHandle find) {
  if (find == nullptr) return Fail(ERROR_INVALID_HANDLE);
  delete find;
  return true;
}

}  // namespace plat
