#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/scoped_fd.h"
#include "platform/trusted_file.h"

namespace plat::file_internal {
namespace {

std::atomic<bool> g_fail_next_replace{false};
std::atomic<bool> g_abandon_next_replace{false};
std::atomic<std::uint64_t> g_replaces{0};
std::function<void()> g_before_rename;

using Fd = file_internal::ScopedFd;

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// A symlinked store file stays a symlink: the rewrite goes to its target.
std::string ResolveTarget(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) != nullptr) return resolved;
  return path;
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

constexpr std::string_view kTempSuffix = ".tmp";
constexpr int kTrustedLockStepMs = 50;
constexpr std::size_t kTempRandomLength = 6;  // the XXXXXX of mkostemp

// Whether name is a temporary file of a rewrite of the file base.
bool IsTemporaryOf(std::string_view name, std::string_view base) {
  if (name.size() != base.size() + kTempSuffix.size() + kTempRandomLength) return false;
  if (!name.starts_with(base) || name.substr(base.size(), kTempSuffix.size()) != kTempSuffix) {
    return false;
  }
  for (char c : name.substr(base.size() + kTempSuffix.size())) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// Holds the exclusive lock of a folder that every rewrite of a file in it
// takes; released when the descriptor closes.
bool LockFolder(const Fd& folder) {
  if (folder.get() < 0) return false;
  while (::flock(folder.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// LockFolder for a folder another account owns, which that account could
// hold locked for ever: gives up after kTrustedLockWaitMs (errno
// EWOULDBLOCK).
bool LockFolderWithin(const Fd& folder) {
  if (folder.get() < 0) return false;
  for (int waited = 0;; waited += kTrustedLockStepMs) {
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (waited >= kTrustedLockWaitMs) {
      errno = EWOULDBLOCK;
      return false;
    }
    ::usleep(kTrustedLockStepMs * 1000);
  }
}

FileStamp StampFrom(const struct stat& st);

// Writes text to a fresh temporary file beside path and renames it over
// path, which then has mode final_mode. The temporary file is removed on
// every failure.
bool ReplaceFile(const std::string& path, const std::string& text, const struct stat* old,
                 mode_t final_mode, int folder_fd, const EditHooks* hooks = nullptr) {
  ++g_replaces;
  std::string temp = path + std::string(kTempSuffix) + std::string(kTempRandomLength, 'X');
  // mkostemp creates the name exclusively, so nothing planted there (a link
  // included) is ever opened. The file is 0600 before the first byte and
  // stays so until the rename: a crash before it leaves a copy of the
  // settings only the owner can read.
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  bool ok = ::fchmod(fd.get(), 0600) == 0 && WriteAll(fd.get(), text);
  if (ok && old != nullptr && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
    // Only a privileged writer may hand the file back to its owner; for
    // anyone else the owner already is the writer or the folder's rules
    // decide, so a refusal here is expected and not an error.
    (void)::fchown(fd.get(), old->st_uid, old->st_gid);
  }
  ok = ok && ::fsync(fd.get()) == 0;
  if (ok && g_fail_next_replace.exchange(false)) ok = false;
  if (ok && g_abandon_next_replace.exchange(false)) return false;
  if (ok && hooks != nullptr && hooks->beforeRename) {
    // Nothing writes the new file after this point, so its stamp now is
    // the one it has at the name.
    struct stat st {};
    ok = ::fstat(fd.get(), &st) == 0;
    if (ok) hooks->beforeRename(text, StampFrom(st));
  }
  if (ok && g_before_rename) std::exchange(g_before_rename, nullptr)();
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Only now the file may become as open as the one it replaced. A refusal
  // leaves it owner-only, the safe side, and its new text is in place, so
  // the write still succeeded.
  if (final_mode != 0600) (void)::fchmod(fd.get(), final_mode);
  ok = fd.Close();
  // The rename itself must reach the disk before the caller is told.
  return ::fsync(folder_fd) == 0 && ok;
}

FileStamp StampFrom(const struct stat& st) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtime = st.st_mtim;
  return stamp;
}

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

ReadStatus ReadOpenFile(const std::string& path, std::string& out, struct stat& st) {
  out.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kError;
  return ReadOpenedFile(fd.get(), out, st);
}

}  // namespace

ReadStatus ReadOpenedFile(int fd, std::string& out, struct stat& st, std::uint64_t limit) {
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ReadStatus::kError;
  const auto tooLarge = [] {
    errno = EFBIG;
    return ReadStatus::kError;
  };
  if (static_cast<std::uint64_t>(st.st_size) > limit) return tooLarge();
  out.reserve(out.size() + static_cast<std::size_t>(st.st_size));
  char block[65536];
  for (std::uint64_t read = 0;;) {
    ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::kError;
    }
    if (n == 0) return ReadStatus::kOk;
    // It may grow while it is read.
    read += static_cast<std::uint64_t>(n);
    if (read > limit) return tooLarge();
    out.append(block, static_cast<std::size_t>(n));
  }
}

FileStamp StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return FileStamp{};
  return StampFrom(st);
}

bool StampSettled(const FileStamp& stamp) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return Before(stamp.mtime, now);
}

ReadStatus ReadWholeFile(const std::string& path, std::string& out) {
  struct stat st {};
  return ReadOpenFile(path, out, st);
}

ReadStatus ReadStampedFile(const std::string& path, std::string& out, FileStamp& stamp,
                           bool& settled) {
  // File times come from the same coarse clock: a change after this moment
  // gets a time at or after began, so a file last changed before it cannot
  // change again without a new time.
  timespec began{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &began);
  struct stat st {};
  ReadStatus status = ReadOpenFile(path, out, st);
  stamp = status == ReadStatus::kOk ? StampFrom(st) : FileStamp{};
  settled = status == ReadStatus::kOk && Before(st.st_mtim, began);
  return status;
}

bool EditFileLocked(const std::string& given_path, const Editor& edit, KeepMode keep, const EditHooks& hooks) {
  if (given_path.empty()) return false;
  const std::string path = ResolveTarget(given_path);
  Fd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!LockFolder(folder)) return false;
  // The lock goes with the folder descriptor when it is closed.
  std::string text;
  struct stat old {};
  bool existed = false;
  if (hooks.known && ::stat(path.c_str(), &old) == 0 && hooks.known(StampFrom(old), text)) {
    existed = true;
  } else {
    text.clear();
    ReadStatus status = ReadOpenFile(path, text, old);
    if (status == ReadStatus::kError) return false;
    existed = status == ReadStatus::kOk;
  }
  // The replacement takes the old file's mode, narrowed where asked.
  if (keep == KeepMode::kOwnerOnly) old.st_mode &= ~static_cast<mode_t>(07177);
  switch (edit(text, existed)) {
    case Edit::kKeep:
      return true;
    case Edit::kFail:
      return false;
    case Edit::kReplace:
      break;
  }
  if (!ReplaceFile(path, text, existed ? &old : nullptr, existed ? (old.st_mode & 07777) : 0600, folder.get(),
                   &hooks)) {
    return false;
  }
  if (hooks.replaced) hooks.replaced(std::move(text));
  return true;
}

bool ReplaceNameLocked(const std::string& path, const std::string& text) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  Fd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!LockFolder(folder)) return false;
  struct stat old {};
  const bool existed = ::lstat(path.c_str(), &old) == 0;
  if (!existed && errno != ENOENT) return false;
  // The new file keeps the old one's owner: never an account that only
  // made the name first.
  if (existed) {
    if (const int error = plat::internal::TrustedFileError(old, kNoOtherOwner); error != 0) {
      errno = error;
      return false;
    }
  }
  // A link put at path after the check is replaced by the rename, never
  // written through: nothing below opens path.
  return ReplaceFile(path, text, existed ? &old : nullptr, 0600, folder.get());
}

bool EditTrustedFileLocked(const std::string& path, const Editor& edit, uid_t owner, std::uint64_t limit) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  Fd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!LockFolderWithin(folder)) return false;
  std::string text;
  struct stat old {};
  bool existed = false;
  {
    Fd fd(OpenTrustedFile(path, O_RDONLY, owner));
    if (fd.get() < 0 && errno != ENOENT) return false;
    existed = fd.get() >= 0;
    if (existed && ReadOpenedFile(fd.get(), text, old, limit) != ReadStatus::kOk) return false;
  }
  // A new file is the folder owner's when that is the expected one: the
  // service must be able to read what root writes into its folder.
  struct stat folderStat {};
  const bool forOwner = !existed && owner != kNoOtherOwner && ::fstat(folder.get(), &folderStat) == 0 &&
                        folderStat.st_uid == owner;
  switch (edit(text, existed)) {
    case Edit::kKeep: return true;
    case Edit::kFail: return false;
    case Edit::kReplace: break;
  }
  // The rename replaces whatever lies at the name by then, a link
  // included; nothing is written through it.
  const struct stat* keep = existed ? &old : (forOwner ? &folderStat : nullptr);
  return ReplaceFile(path, text, keep, 0600, folder.get());
}

bool RemoveStaleTemporaries(const std::string& given_path) {
  if (given_path.empty()) return false;
  const std::string path = ResolveTarget(given_path);
  const std::string base = path.substr(path.rfind('/') + 1);
  Fd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0 && errno == ENOENT) return true;  // nothing can lie there
  if (!LockFolder(folder)) return false;
  // The stream gets its own descriptor, so the lock stays with folder.
  int listing = ::dup(folder.get());
  if (listing < 0) return false;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return false;
  }
  bool ok = true;
  while (dirent* entry = ::readdir(dir)) {
    if (!IsTemporaryOf(entry->d_name, base)) continue;
    struct stat st {};
    if (::fstatat(folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode)) continue;
    if (::unlinkat(folder.get(), entry->d_name, 0) != 0 && errno != ENOENT) ok = false;
  }
  ::closedir(dir);
  return ok;
}

void FailNextReplaceForTest() { g_fail_next_replace = true; }

void AbandonNextReplaceForTest() { g_abandon_next_replace = true; }

std::uint64_t ReplacesForTest() { return g_replaces.load(); }
void BeforeNextRenameForTest(std::function<void()> hook) { g_before_rename = std::move(hook); }

}  // namespace plat::file_internal
