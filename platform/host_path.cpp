/*
 * Turns a Windows path into a host path, and host facts into Windows errors, attributes and times.
 * ResolveHostPath maps the path through the drive table, asks HoldingReach whether the thread's
 * reach folders hold it, and passes it to the walk inside the reach, to the resolution of the
 * reach folder itself, or to ResolveFree. ResolveFree tries the path as written first and, when
 * that fails, goes down name by name, looking for spellings that differ in letter case. The mapped
 * reach folders are cached per thread, so no lock guards them.
 */
#include "platform/host_path.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/file_reach.h"
#include "platform/held_folder.h"

namespace plat::internal {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The reach folders through the drive table, kept for the next resolution:
// a reach resolves several paths with the same folders.
struct MappedReach {
  std::vector<std::string> folders;
  // Held, not just compared: while the cache owns the table, no new table can get its address and
  // pass for this one.
  std::shared_ptr<const DriveTable> table;
  // Runs index for index with folders, hence the empty slot for one that does not map:
  // HoldingReach goes back from the index to the folder's name.
  std::vector<std::optional<MappedPath>> mapped;  // none: the folder does not map
};
thread_local MappedReach t_mappedReach;

const std::vector<std::optional<MappedPath>>& MapReach(const std::vector<std::string>& folders,
                                                       const std::shared_ptr<const DriveTable>& table) {
  MappedReach& kept = t_mappedReach;
  if (kept.table == table && kept.folders == folders) return kept.mapped;
  kept.folders = folders;
  kept.table = table;
  kept.mapped.clear();
  for (const std::string& folder : folders) {
    MappedPath reach;
    kept.mapped.push_back(table->Map(folder, reach) == ERROR_SUCCESS ? std::optional(std::move(reach)) : std::nullopt);
  }
  return kept.mapped;
}

// The deepest folder of the thread's reach that holds mapped, when the
// path lies at or below one.
std::optional<ReachHolding> HoldingReach(const MappedPath& mapped, const std::shared_ptr<const DriveTable>& table) {
  const std::vector<std::string>* folders = CurrentReachFolders();
  // A reach of no folder (a judge's own calls) holds nothing, and keeps
  // the folders mapped for the reach it interrupts.
  if (folders == nullptr || folders->empty()) return std::nullopt;
  std::optional<ReachHolding> deepest;
  const std::vector<std::optional<MappedPath>>& mappedFolders = MapReach(*folders, table);
  for (std::size_t f = 0; f < mappedFolders.size(); ++f) {
    const std::optional<MappedPath>& found = mappedFolders[f];
    if (!found || found->hostRoot != mapped.hostRoot) continue;
    const MappedPath& reach = *found;
    const std::size_t depth = reach.components.size();
    // A folder deeper than the path cannot hold it, and only a strictly deeper one takes over from
    // an earlier match, so of two names for one folder the first wins.
    if (depth > mapped.components.size() || (deepest && deepest->depth >= depth)) continue;
    bool holds = true;
    // Whole components are compared, so a reach [srv, data] holds [SRV, Data, a.ini] at depth 2
    // but not [srv, data2].
    for (std::size_t i = 0; i < depth && holds; ++i) holds = FoldCase(reach.components[i]) == FoldCase(mapped.components[i]);
    if (holds) deepest = ReachHolding{depth, (*folders)[f], CurrentReachJudge()};
  }
  return deepest;
}

}  // namespace

DWORD ResolveFree(const MappedPath& mapped, bool wildcardLast, HostPath& out) {
  out.path = mapped.hostRoot;
  out.isRoot = mapped.components.empty();
  out.depth = mapped.components.size();
  out.parentExists = true;
  const bool wildcard = wildcardLast && !mapped.components.empty() &&
                        mapped.components.back().find_first_of("*?") != std::string::npos;
  if (!out.isRoot && !wildcard) {
    // The common case in one call: the path exists as written, so every
    // folder on the way is one and each name is its own exact match; a
    // last name that is no link has the status it leads to.
    std::string exact = JoinComponents(out.path, mapped, 0, mapped.components.size());
    if (StatOwn(AT_FDCWD, exact.c_str(), out.st)) {
      const bool link = S_ISLNK(out.st.stx_mode);
      // For a link the second call puts the target's status over the link's own. StatHost falls
      // back to the link when it dangles, so a dangling link still counts as existing.
      if (!link || StatHost(AT_FDCWD, exact.c_str(), out.st)) {
        out.path = std::move(exact);
        out.name = out.given = mapped.components.back();
        out.exists = true;
        out.statted = true;
        out.notLink = !link;
        out.leaf = out.path;
        return ERROR_SUCCESS;
      }
    }
  }
  if (out.isRoot) {
    // Its status, read once for the call that asks for it.
    out.exists = out.statted = StatHost(AT_FDCWD, out.path.c_str(), out.st) && S_ISDIR(out.st.stx_mode);
    out.leaf = out.path;
    return ERROR_SUCCESS;
  }
  out.exists = IsFolder(out.path);
  for (std::size_t i = 0; i < mapped.components.size(); ++i) {
    const std::string& component = mapped.components[i];
    bool last = i + 1 == mapped.components.size();
    out.given = component;
    // Once a folder is missing or is no folder, the names left are appended as written and
    // parentExists stays false, which MissingError turns into ERROR_PATH_NOT_FOUND.
    if (!out.exists || !IsFolder(out.path)) {
      out.parentExists = false;
      out.exists = false;
      AppendHost(out.path, component);
      out.name = component;
      continue;
    }
    std::string exact = JoinHost(out.path, component);
    struct stat st {};
    bool wildcard = last && wildcardLast && component.find_first_of("*?") != std::string::npos;
    // lstat, so a dangling link is found here too. A pattern such as *.ini is kept as the name
    // without a lookup and never counts as existing.
    if (wildcard || ::lstat(exact.c_str(), &st) == 0) {
      out.path = exact;
      out.name = component;
      out.exists = !wildcard;
      continue;
    }
    std::string variant = FindCaseVariant(out.path, component);
    out.name = variant.empty() ? component : variant;
    AppendHost(out.path, out.name);
    out.exists = !variant.empty();
  }
  out.leaf = out.path;
  return ERROR_SUCCESS;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-assignment would close the descriptor it is meant to keep.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool IdentityOf(int fd, FileIdentity& id, struct statx* st) {
  struct statx own {};
  if (st == nullptr) st = &own;
  return ::statx(fd, "", AT_EMPTY_PATH, kStatMask, st) == 0 && IdentityOf(*st, fd, "", AT_EMPTY_PATH, id);
}

bool IdentityOf(const struct statx& st, int folderFd, const char* name, int flags, FileIdentity& id) {
  id = FileIdentity{};
  // Major 8 and minor 1 give 0x800000001: the two halves cannot run into each other.
  id.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  id.number = st.stx_ino;
  id.folder = S_ISDIR(st.stx_mode);
  // The handle holds the inode's generation: a number given back to a new
  // file then still names another identity.
  alignas(file_handle) unsigned char buffer[sizeof(file_handle) + FileIdentity::kHandleBytes] = {};
  auto* handle = reinterpret_cast<file_handle*>(buffer);
  // Going in, the room in the buffer; coming out, the size used. A larger handle makes the call
  // fail with EOVERFLOW, so the copy below never exceeds kHandleBytes.
  handle->handle_bytes = FileIdentity::kHandleBytes;
  int mount = 0;
  if (::name_to_handle_at(folderFd, name, handle, &mount, flags) == 0) {
    id.handleType = handle->handle_type;
    id.handleSize = handle->handle_bytes;
    std::memcpy(id.handle.data(), handle->f_handle, handle->handle_bytes);
    return true;
  }
  // A file system without handles: the device and the number only.
  return errno == EOPNOTSUPP;
}

bool IdentityAt(int folderFd, const char* name, FileIdentity& id, struct statx* st) {
  const int fd = ::openat(folderFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = IdentityOf(fd, id, st);
  // close may change errno, which tells the caller why the read failed.
  const int error = errno;
  ::close(fd);
  errno = error;
  return read;
}

std::string DescriptorPath(int fd) {
  char text[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), text, sizeof text);
  // readlink adds no terminator and cuts silently, so a full buffer is taken as cut off. Pipes and
  // sockets read as text like pipe:[7] and have no path, hence the test for '/'.
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text || text[0] != '/') return {};
  return std::string(text, static_cast<std::size_t>(length));
}

std::string JoinHost(const std::string& folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path = folder;
  AppendHost(path, name);
  return path;
}

void AppendHost(std::string& path, std::string_view name) {
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
}

std::string JoinComponents(std::string root, const MappedPath& mapped, std::size_t from, std::size_t to) {
  std::size_t size = root.size();
  for (std::size_t i = from; i < to; ++i) size += 1 + mapped.components[i].size();
  root.reserve(size);
  for (std::size_t i = from; i < to; ++i) AppendHost(root, mapped.components[i]);
  return root;
}

namespace {

// The case variant of name among dir's entries; closes dir.
std::string CaseVariantIn(DIR* dir, std::string_view name) {
  std::string wanted = FoldCase(name);
  std::string best;
  if (dir == nullptr) return best;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view candidate = entry->d_name;
    if (candidate.size() != wanted.size() || FoldCase(candidate) != wanted || IsHeldFolderName(candidate)) continue;
    // The smallest in byte order wins whatever order readdir gives: of Readme and README it is
    // README. best is a copy, since the next readdir may overwrite d_name.
    if (best.empty() || candidate < best) best = candidate;
  }
  ::closedir(dir);
  return best;
}

}  // namespace

std::string FindCaseVariant(const std::string& folder, std::string_view name) {
  return CaseVariantIn(::opendir(folder.c_str()), name);
}

std::string FindCaseVariantAt(int folderFd, std::string_view name) {
  // readdir does not work on an O_PATH descriptor, so the folder is opened anew. That also leaves
  // folderFd open, as closedir closes only the new one.
  const int fd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) ::close(fd);
  return CaseVariantIn(dir, name);
}

DWORD ResolveHostPath(std::string_view windowsPath, HostPath& out, bool wildcardLast, LastLink last) {
  out = HostPath();
  MappedPath mapped;
  const std::shared_ptr<const DriveTable> table = CurrentDriveTable();
  if (DWORD error = table->Map(windowsPath, mapped, wildcardLast); error != ERROR_SUCCESS) return error;
  if (const std::optional<ReachHolding> reach = HoldingReach(mapped, table)) {
    // With a reach folder of two components, a path of three goes to the walk and a path of two
    // names the folder itself. A search pattern in that last place falls through to ResolveFree.
    if (reach->depth < mapped.components.size()) return ResolveInReach(mapped, *reach, wildcardLast, last, out);
    if (!wildcardLast) return ResolveReachItself(mapped, last, out);
  }
  return ResolveFree(mapped, wildcardLast, out);
}

bool Addressable(std::string_view name) {
  // Windows drops dots and spaces at the end of a name, so such a name could not be reached as
  // written. This also refuses the entries . and .. of a folder.
  if (name.empty() || name.back() == '.' || name.back() == ' ' || IsHeldFolderName(name)) return false;
  for (unsigned char c : name) {
    switch (c) {
      case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': return false;
      default:
        if (c < 32) return false;
    }
  }
  return true;
}

DWORD MissingError(const HostPath& path) {
  return path.parentExists ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    // ENOENT does not tell which name is missing, so a folder missing on the way gives this too;
    // MissingError can tell the two apart.
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EBUSY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

bool Fail(DWORD error) {
  SetLastError(error);
  return false;
}

bool StatHost(int dirFd, const char* path, struct statx& st) {
  return ::statx(dirFd, path, 0, kStatMask, &st) == 0 || StatOwn(dirFd, path, st);
}

bool StatOwn(int dirFd, const char* name, struct statx& st) {
  return ::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, kStatMask, &st) == 0;
}

DWORD AttributesOf(const struct statx& st, std::string_view name, bool link) {
  DWORD attributes = 0;
  if (S_ISDIR(st.stx_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (link) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  // Judged by the owner's write bit alone, not by what this process may do: 0444 is read-only,
  // 0640 is not.
  if ((st.stx_mode & S_IWUSR) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (name.size() > 1 && name.front() == '.' && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

FILETIME ToFileTime(const struct statx_timestamp& t) {
  constexpr std::int64_t kEpochDifference = 11644473600;  // 1601 to 1970, seconds
  // FILETIME counts steps of 100 ns: 1 s and 250 ns after 1970 give 11644473601 * 10000000 + 2. A
  // time before 1601 comes out negative and becomes 0.
  std::int64_t ticks = (t.tv_sec + kEpochDifference) * 10000000 + t.tv_nsec / 100;
  return MakeFileTime(ticks > 0 ? static_cast<std::uint64_t>(ticks) : 0);
}

FILETIME CreationTimeOf(const struct statx& st) {
  // Not every file system keeps a birth time; stx_mask tells whether the kernel filled it in.
  return ToFileTime((st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime : st.stx_mtime);
}

}  // namespace plat::internal
