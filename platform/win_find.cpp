// FindFirstFile / FindNextFile / FindClose of win_files.h.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/drive_table.h"  // FoldCase
#include "platform/held_place.h"
#include "platform/host_path.h"
#include "platform/host_walk.h"
#include "platform/win_files.h"

namespace plat {
namespace internal {

// One result as the search keeps it: a whole WIN32_FIND_DATA is made only
// when it is handed out, and the name lies in the search's name text.
struct FoundEntry {
  std::uint32_t nameAt = 0;  // offset in FindObject::names; each name ends with '\0'
  DWORD attributes = 0;
  FILETIME creation;
  FILETIME lastAccess;
  FILETIME lastWrite;
  std::uint64_t size = 0;
};

struct FindObject {
  std::string names;                 // every name, each with its '\0'
  std::vector<FoundEntry> entries;   // as found; taken whole at the start
  std::vector<std::uint32_t> order;  // the entries in the order handed out
  std::size_t next = 0;
  // The real folder read, when a host link below the reach folder led there.
  std::string throughLink;
  // An entry was a host link, shown or left out by where it leads.
  bool judgedLinks = false;

  const char* NameOf(const FoundEntry& entry) const { return names.data() + entry.nameAt; }
  // Adds a name to the name text; its offset.
  std::uint32_t AddName(std::string_view name) {
    const auto at = static_cast<std::uint32_t>(names.size());
    names.append(name.substr(0, sizeof WIN32_FIND_DATA::cFileName - 1));
    names += '\0';
    return at;
  }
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

// Fills in what the status tells of an entry called name.
void Describe(const struct statx& st, std::string_view name, bool link, FoundEntry& entry) {
  entry.attributes = internal::AttributesOf(st, name, link);
  entry.creation = internal::CreationTimeOf(st);
  entry.lastAccess = internal::ToFileTime(st.stx_atime);
  entry.lastWrite = internal::ToFileTime(st.stx_mtime);
  entry.size = S_ISDIR(st.stx_mode) ? 0 : st.stx_size;
}

void HandOut(const FindObject& find, const FoundEntry& entry, WIN32_FIND_DATA& data) {
  data = WIN32_FIND_DATA();
  data.dwFileAttributes = entry.attributes;
  data.ftCreationTime = entry.creation;
  data.ftLastAccessTime = entry.lastAccess;
  data.ftLastWriteTime = entry.lastWrite;
  data.nFileSizeHigh = static_cast<DWORD>(entry.size >> 32);
  data.nFileSizeLow = static_cast<DWORD>(entry.size);
  const char* name = find.NameOf(entry);
  std::memcpy(data.cFileName, name, std::strlen(name) + 1);
}

// The status an entry of the folder is shown with: a link's is that of
// what it leads to. False when the entry is left out: it vanished, or the
// folder's reach does not show it (internal::EntryInReach).
bool EntryStatus(const internal::HostPath& folder, int dirFd, const char* name, bool& link, struct statx& st) {
  if (!folder.confined) return internal::StatHost(dirFd, name, st);
  if (!internal::StatOwn(dirFd, name, st)) return false;
  link = S_ISLNK(st.stx_mode);
  return internal::EntryInReach(folder, name, link, st);
}

// Folders this large have their entries' status read by several threads:
// reading it is most of a large folder's search, and all of it is the
// kernel's path lookups, which run side by side.
constexpr std::size_t kSharedStatusFrom = 2048;
constexpr unsigned kStatusThreads = 4;

// Fills in the status of the search's entries from first on (types:
// their d_type) and drops those that vanished or lead out of the folder's
// reach; the others keep their order.
void ReadStatus(const internal::HostPath& folder, int dirFd, FindObject& find, std::size_t first,
                const std::vector<unsigned char>& types) {
  FoundEntry* listed = find.entries.data() + first;
  const std::size_t count = find.entries.size() - first;
  std::vector<char> kept(count, 0);
  std::size_t slices = 1;
  if (count >= kSharedStatusFrom) {
    slices = std::min<std::size_t>(kStatusThreads, std::max(1u, std::thread::hardware_concurrency()));
  }
  const std::size_t step = std::max<std::size_t>(1, (count + slices - 1) / slices);
  slices = std::max<std::size_t>(1, (count + step - 1) / step);
  std::vector<char> done(slices, 0);
  std::vector<char> judged(slices, 0);
  auto read = [&](std::size_t slice) {
    const std::size_t from = slice * step;
    const std::size_t to = std::min(from + step, count);
    struct statx st {};
    for (std::size_t i = from; i < to; ++i) {
      kept[i] = 0;
      const char* name = find.NameOf(listed[i]);
      bool link = types[i] == DT_LNK;
      if (types[i] == DT_UNKNOWN && ::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) == 0) {
        link = S_ISLNK(st.stx_mode);
      }
      const bool shown = EntryStatus(folder, dirFd, name, link, st);
      if (link && folder.confined) judged[slice] = 1;
      if (!shown) continue;
      Describe(st, name, link, listed[i]);
      kept[i] = 1;
    }
    done[slice] = 1;
  };
  // A slice whose thread could not start, or whose work failed there, is
  // read again on this thread, where a failure reaches the caller.
  std::vector<std::thread> helpers;
  for (std::size_t slice = 1; slice < slices; ++slice) {
    try {
      helpers.emplace_back([&read, slice] {
        try {
          read(slice);
        } catch (...) {
        }
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  try {
    read(0);
  } catch (...) {
    for (std::thread& helper : helpers) helper.join();
    throw;
  }
  for (std::thread& helper : helpers) helper.join();
  for (std::size_t slice = 1; slice < slices; ++slice) {
    if (!done[slice]) read(slice);
  }

  find.judgedLinks = find.judgedLinks || std::find(judged.begin(), judged.end(), 1) != judged.end();
  std::size_t keep = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (kept[i]) listed[keep++] = listed[i];
  }
  find.entries.resize(first + keep);
}

// Appends the entries from first on to the search's order: names folded
// to lower case, then as found. The sort compares eight bytes of each
// folded name as one number first: the bytes after the prefix that every
// name of the folder shares, so that names such as file-00001 ...
// file-10000 are mostly told apart by that number alone.
void SortByName(FindObject& find, std::size_t first) {
  struct SortKey {
    std::uint64_t head;  // big-endian, zero-padded: no name holds a zero byte
    std::uint32_t index;
  };
  // Folding keeps every name's length, so each folded name lies at the
  // offset of its name.
  const std::string folded = FoldCase(find.names);
  auto foldedOf = [&](std::uint32_t index) { return folded.data() + find.entries[index].nameAt; };
  auto nameOf = [&](std::uint32_t index) { return find.NameOf(find.entries[index]); };
  const std::size_t count = find.entries.size() - first;
  std::size_t shared = count == 0 ? 0 : std::strlen(foldedOf(static_cast<std::uint32_t>(first)));
  for (std::size_t i = first + 1; i < find.entries.size(); ++i) {
    const char* name = foldedOf(static_cast<std::uint32_t>(i));
    const char* base = foldedOf(static_cast<std::uint32_t>(first));
    std::size_t same = 0;
    while (same < shared && name[same] == base[same]) ++same;
    shared = same;
  }
  std::vector<SortKey> keys(count);
  for (std::size_t k = 0; k < count; ++k) {
    const auto index = static_cast<std::uint32_t>(first + k);
    const char* name = foldedOf(index) + shared;  // ends with '\0', within the shared part or after it
    std::uint64_t head = 0;
    bool ended = false;
    for (int byte = 0; byte < 8; ++byte) {
      ended = ended || name[byte] == '\0';
      head = (head << 8) | (ended ? 0u : static_cast<unsigned char>(name[byte]));
    }
    keys[k] = SortKey{head, index};
  }
  std::sort(keys.begin(), keys.end(), [&](const SortKey& a, const SortKey& b) {
    if (a.head != b.head) return a.head < b.head;
    int order = std::strcmp(foldedOf(a.index), foldedOf(b.index));
    return order != 0 ? order < 0 : std::strcmp(nameOf(a.index), nameOf(b.index)) < 0;
  });
  find.order.reserve(find.order.size() + count);
  for (const SortKey& key : keys) find.order.push_back(key.index);
}

// The result of a search for one name: host is its resolution (exists,
// name, the folder's reach) and st what the name shows (a link's the
// status of where it leads); link: the name itself is a host link.
FindHandle ShowOne(const internal::HostPath& host, const struct statx& st, bool link, WIN32_FIND_DATA* data) {
  if (!host.exists || !internal::Addressable(host.name)) {
    Fail(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto* find = new FindObject;
  if (host.confined && host.linked) find->throughLink = host.realFolder;
  find->judgedLinks = link && host.confined;
  FoundEntry& entry = find->entries.emplace_back();
  entry.nameAt = find->AddName(host.name);
  Describe(st, host.name, link, entry);
  find->order.push_back(0);
  if (data != nullptr) HandOut(*find, entry, *data);
  find->next = 1;
  SetLastError(ERROR_SUCCESS);
  return find;
}

// A search for one name: the entry the other calls find under it, from
// its resolution alone, without reading the folder.
FindHandle FindOne(std::string_view path, WIN32_FIND_DATA* data) {
  internal::HostPath host;
  if (DWORD error = internal::ResolveHostPath(path, host, false, internal::LastLink::kShow); error != ERROR_SUCCESS) {
    Fail(error);
    return nullptr;
  }
  if (host.isRoot || !host.parentExists) {
    Fail(host.isRoot ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  // It shows no more than the search of its folder would.
  if (!internal::FolderInReach(host)) {
    Fail(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  struct statx st = host.st;
  bool link = false;
  if (host.exists && !host.notLink) {
    // The resolution read what the name leads to; the listing also tells
    // whether the name itself is a link.
    struct statx own {};
    if (::statx(host.at(), host.leaf.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &own) != 0) {
      host.exists = false;
    } else {
      link = S_ISLNK(own.stx_mode);
      if (!host.statted && !internal::StatHost(host.at(), host.leaf.c_str(), st)) host.exists = false;
    }
  }
  return ShowOne(host, st, link, data);
}

// The same in a folder held open (inside: its resolution, the name as the
// last one): the name is matched as a walk matches it and shown as the
// search of that folder shows its entry (internal::EntryInReach).
FindHandle FindOneIn(internal::HostPath& inside, WIN32_FIND_DATA* data) {
  if (!internal::FolderInReach(inside)) {
    Fail(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  const internal::WalkFolder at{inside.folderFd, inside.realFolder};
  std::string found;
  struct statx st {};
  bool link = false;
  if (internal::HostWalk::Find(at, inside.given, found, st)) {
    link = S_ISLNK(st.stx_mode);
    inside.name = inside.leaf = found;
    inside.exists = internal::EntryInReach(inside, found, link, st);
  }
  return ShowOne(inside, st, link, data);
}

// The search of the folder dirFd holds (host: that folder's resolution, its
// pattern as the last name); root: a mapped drive or share root, which
// has no "." and "..". dirFd stays the caller's.
FindHandle SearchFolder(const internal::HostPath& host, int dirFd, bool root, WIN32_FIND_DATA* data) {
  const std::string& windowsPattern = host.given;
  auto* find = new FindObject;
  if (host.confined && host.linked) find->throughLink = host.realFolder;
  struct statx st {};
  if (!root) {
    for (const char* dots : {".", ".."}) {
      if (MatchPattern(dots, windowsPattern) && internal::StatHost(dirFd, dots, st)) {
        FoundEntry& entry = find->entries.emplace_back();
        entry.nameAt = find->AddName(dots);
        Describe(st, dots, false, entry);
        find->order.push_back(static_cast<std::uint32_t>(find->order.size()));
      }
    }
  }
  // Names first, into one text; then every status at once.
  const std::size_t first = find->entries.size();
  std::vector<unsigned char> types;
  if (DIR* dir = ::fdopendir(::dup(dirFd))) {
    std::vector<std::uint32_t> offsets;
    while (dirent* found = ::readdir(dir)) {
      std::string_view name = found->d_name;
      if (name == "." || name == ".." || !internal::Addressable(name) || !MatchPattern(name, windowsPattern)) continue;
      offsets.push_back(find->AddName(name));
      types.push_back(found->d_type);
    }
    ::closedir(dir);
    find->entries.resize(first + offsets.size());
    for (std::size_t i = 0; i < offsets.size(); ++i) find->entries[first + i].nameAt = offsets[i];
  }
  ReadStatus(host, dirFd, *find, first, types);
  SortByName(*find, first);
  if (find->entries.empty()) {
    delete find;
    Fail(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (data != nullptr) HandOut(*find, find->entries[find->order[0]], *data);
  find->next = 1;
  SetLastError(ERROR_SUCCESS);
  return find;
}

// The folder a confined search reads, opened for reading; -1 with the
// host's refusal noted for the caller's log.
int OpenForSearch(int at, const char* name, const std::string& realFolder) {
  const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A folder the host lets the process pass but not read.
  if (fd < 0 && (errno == EACCES || errno == EPERM)) NoteHostRefusedFolder(realFolder);
  return fd;
}

// The last name of joined (folder's path and one name) as the drive
// table maps it; false when it maps to no name of that folder.
bool OneNameOf(std::string_view folder, std::string_view joined, std::string& name) {
  const std::shared_ptr<const DriveTable> table = CurrentDriveTable();
  MappedPath inFolder, named;
  if (table->Map(folder, inFolder) != ERROR_SUCCESS || table->Map(joined, named) != ERROR_SUCCESS ||
      named.hostRoot != inFolder.hostRoot || named.components.size() != inFolder.components.size() + 1 ||
      !std::equal(inFolder.components.begin(), inFolder.components.end(), named.components.begin())) {
    return false;
  }
  name = std::move(named.components.back());
  return true;
}

}  // namespace

FindHandle FindFirstFile(std::string_view pattern, WIN32_FIND_DATA* data) {
  if (pattern.find_first_of("*?") == std::string_view::npos) return FindOne(pattern, data);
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
    dirFd = OpenForSearch(host.folder(), ".", host.realFolder);
  } else {
    const std::string folder = host.path.substr(0, host.path.size() - host.name.size());
    dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  if (dirFd < 0) return Fail(ERROR_PATH_NOT_FOUND), nullptr;
  FindHandle find = SearchFolder(host, dirFd, host.depth == 1, data);
  ::close(dirFd);
  return find;
}

FindHandle FindFirstFile(const HeldPlace& folder, std::string_view pattern, const FileIdentity& seen,
                         WIN32_FIND_DATA* data) {
  const bool wildcards = pattern.find_first_of("*?") != std::string_view::npos;
  std::string joined = folder.path();
  if (joined.empty() || joined.back() != '\\') joined += '\\';
  joined += pattern;
  // One name is read by the drive table's rules of a name (trailing dots
  // and blanks, device names, characters); one that is no single name of
  // the folder ("..", a separator) or none at all is searched by path.
  std::string name(pattern);
  if (!wildcards && !OneNameOf(folder.path(), joined, name)) return FindFirstFile(joined, data);
  DWORD error = ERROR_SUCCESS;
  const internal::HostPath* held = folder.Resolved(internal::LastLink::kFollow, &error);
  // A drive's root and a reach folder itself are kept open by the thread
  // (reach_folders.h): by path, the search reads the folder the look saw.
  if (held != nullptr && !held->belowReach) return FindFirstFile(joined, data);
  if (held == nullptr) return Fail(error), nullptr;
  if (!held->exists || !held->parentExists || held->folder() < 0 || !S_ISDIR(held->st.stx_mode)) {
    return Fail(ERROR_PATH_NOT_FOUND), nullptr;
  }
  internal::HostPath inside = *held;
  inside.realFolder = internal::JoinHost(held->realFolder, held->leaf);
  inside.given = inside.name = inside.leaf = name;
  inside.path = internal::JoinHost(inside.realFolder, name);
  inside.exists = inside.statted = inside.notLink = false;
  inside.isRoot = false;
  inside.linkPlace.reset();
  // A search of one name only passes through the folder, as its path
  // would: it needs no right to read the folder.
  const int dirFd = wildcards ? OpenForSearch(held->folder(), held->leaf.c_str(), inside.realFolder)
                              : ::openat(held->folder(), held->leaf.c_str(),
                                         O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return Fail(ERROR_PATH_NOT_FOUND), nullptr;
  inside.folderFd = std::make_shared<internal::UniqueFd>(dirFd);
  // Another folder in the name's place since the look (moved in, or
  // exchanged with it) is not the folder looked at: that one is gone.
  FileIdentity now;
  if (!internal::IdentityOf(dirFd, now) || now != seen) {
    return Fail(ERROR_PATH_NOT_FOUND), nullptr;
  }
  if (!wildcards) return FindOneIn(inside, data);
  return SearchFolder(inside, dirFd, false, data);
}

bool FindNextFile(FindHandle find, WIN32_FIND_DATA* data) {
  if (find == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  if (data != nullptr) HandOut(*find, find->entries[find->order[find->next]], *data);
  ++find->next;
  return true;
}

bool FindClose(FindHandle find) {
  if (find == nullptr) return Fail(ERROR_INVALID_HANDLE);
  delete find;
  return true;
}

bool FindReadThroughLink(FindHandle find, std::string& hostFolder) {
  if (find == nullptr || find->throughLink.empty()) return false;
  hostFolder = find->throughLink;
  return true;
}

bool FindJudgedLinks(FindHandle find) { return find != nullptr && find->judgedLinks; }

}  // namespace plat
