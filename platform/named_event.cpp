#include "platform/named_event.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/name_owner.h"
#include "platform/object_name.h"
#include "platform/runtime_scope.h"
#include "platform/scoped_fd.h"
#include "platform/trusted_file.h"

namespace plat {
namespace {

bool IsOwnFolder(const std::string& dir, bool requireOwner) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return !requireOwner || st.st_uid == geteuid();
}

// A folder of this account's that nobody else may write, nor a folder above.
bool IsOwnTrustedFolder(const std::string& dir) { return IsOwnFolder(dir, true) && IsTrustedFolder(dir); }

// Writes text at the start of the lock file held (named file in folder)
// through a descriptor of its own, only while the name is still the file
// held; truncate first when asked. False, with errno, otherwise.
bool WriteHeld(int folder, const char* file, const struct stat& held, std::string_view text, bool truncate) {
  const int fd = openat(folder, file, O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat named {};
  bool written = fstat(fd, &named) == 0;
  if (written && (named.st_ino != held.st_ino || named.st_dev != held.st_dev)) {
    errno = ESTALE;
    written = false;
  }
  written = written && (!truncate || ftruncate(fd, 0) == 0) &&
            pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  const int err = errno;
  close(fd);
  errno = err;
  return written;
}

// The lock file's name in its folder; empty when the name could leave it.
std::string BaseOf(const std::string& name) {
  std::string base = internal::PlainObjectName(name);
  if (base.empty() || base[0] == '.' || base.find('/') != std::string::npos) return {};
  return base + ".lock";
}

// Opens dir one name at a time from "/" (or the current folder), never
// through a link another account could have made or swapped in: a folder
// on the way that another account owns may be swapped for a link to one of
// root's between any two opens, so a link there is not followed. A link is
// followed only where root made it in a folder that only root may write
// (such as /var/run). -1 with errno otherwise (ELOOP for a refused link).
int OpenFolderByNames(const std::string& dir) {
  // The folders on the way are only passed through (O_PATH): one that
  // others may enter but not list still leads on.
  int at = open(dir.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t start = 0;
  while (at >= 0 && start < dir.size()) {
    std::size_t end = dir.find('/', start);
    if (end == std::string::npos) end = dir.size();
    const std::string name = dir.substr(start, end - start);
    start = end + 1;
    if (name.empty() || name == ".") continue;
    const int mode = dir.find_first_not_of('/', start) == std::string::npos ? O_RDONLY : O_PATH;
    int next = openat(at, name.c_str(), mode | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      struct stat link {}, folder {};
      if (fstatat(at, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) && link.st_uid == 0 &&
          fstat(at, &folder) == 0 && folder.st_uid == 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) {
        next = openat(at, name.c_str(), mode | O_DIRECTORY | O_CLOEXEC);
      } else {
        errno = ELOOP;
      }
    }
    const int error = errno;
    close(at);
    errno = error;
    at = next;
  }
  return at;
}

// Opens a folder of events once, not through a link, and only when root,
// this account or the account root gave it to owns it: a folder of anyone
// else's, or a name swapped for a link to one of root's, would let that
// account choose which file root locks, truncates and removes. -1 with
// errno otherwise.
int OpenOwnEventFolder(const std::string& dir) {
  if (dir.empty()) return -1;
  const int fd = OpenFolderByNames(dir);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || (!internal::MayKeepOwner(st.st_uid) && st.st_uid != GivenFolderOwner(dir))) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  return fd;
}

int OpenEventFolder(EventScope scope, bool make) {
  if (scope == EventScope::kOwnInstance) return OpenOwnEventFolder(InstanceDirectory());
  return OpenOwnEventFolder(make ? RuntimeDirectory() : ExistingRuntimeDirectory());
}

// Removes what lies at file in folder when it is still the thing st
// describes (taken without following a link: a link itself goes). False,
// with errno, when it cannot: then something this account may not remove
// holds the name.
bool RemoveJudged(int folder, const char* file, const struct stat& st) {
  struct stat now {};
  if (fstatat(folder, file, &now, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (now.st_ino != st.st_ino || now.st_dev != st.st_dev) return true;  // swapped meanwhile: judged again
  return unlinkat(folder, file, 0) == 0 || errno == ENOENT;
}

// What a creator does with something at the lock's name that is not a
// lock file of its own kind (a link, no regular file, more names than one,
// another account's file, held or not): any account that may add names to
// the folder could have put it there, so it counts as no server; it is
// removed and made anew. True when it went; false, *error EEXIST, when it
// cannot be removed.
bool RemoveForeign(int folder, const char* file, const struct stat& st, int* error) {
  if (RemoveJudged(folder, file, st)) return true;
  *error = EEXIST;
  return false;
}

// A lock file's name as a caller gives it: one name inside the folder.
bool IsPlainFileName(const std::string& file) {
  return !file.empty() && file != "." && file != ".." && file.find('/') == std::string::npos &&
         file.find('\0') == std::string::npos;
}

}  // namespace

namespace {

std::string RuntimeDirectoryMadeOrNot(bool make) {
  const char* env = std::getenv("VELTO_RUNTIME_DIR");
  // A folder the administrator chose is taken as it is, and so is root's
  // default, the system's folder: only root can make it, and installed as
  // a service it belongs to the service's account.
  const bool requireOwner = (env == nullptr || *env == '\0') && geteuid() != 0;
  const std::string dir = ConfiguredRuntimeDirectory();
  if (make && mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // A folder in a shared place that someone else made could be used to
  // fake or hide our events.
  if (!IsOwnFolder(dir, requireOwner)) {
    errno = EPERM;
    return {};
  }
  return dir;
}

}  // namespace

std::string RuntimeDirectory() { return RuntimeDirectoryMadeOrNot(true); }

std::string ExistingRuntimeDirectory() { return RuntimeDirectoryMadeOrNot(false); }

std::string EventLockFile(const std::string& name) {
  const std::string folder = ExistingRuntimeDirectory();
  const std::string base = BaseOf(name);
  return folder.empty() || base.empty() ? std::string() : folder + "/" + base;
}

std::string InstanceDirectory() {
  const std::string runtime = RuntimeDirectory();
  if (!runtime.empty() && IsOwnTrustedFolder(runtime)) return runtime;
  // Installed as a service, the runtime folder is the service account's:
  // it could plant our names there, or remove them.
  const std::string own = OwnInstanceFolderBeside(ConfiguredRuntimeDirectory(), geteuid());
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return {};
  if (!IsOwnTrustedFolder(own)) {
    errno = EPERM;
    return {};
  }
  return own;
}

NamedEvent::NamedEvent(int folder, int fd, std::string base, bool owner)
    : folder_(folder), fd_(fd), base_(std::move(base)), owner_(owner) {}

NamedEvent::~NamedEvent() {
  // Unlink while still holding the lock, so a new creator never locks a
  // file that is about to disappear (it checks the inode after locking).
  if (owner_) unlinkat(folder_, base_.c_str(), 0);
  close(fd_);
  close(folder_);
}

std::unique_ptr<NamedEvent> NamedEvent::CreateEvent(const std::string& name, CreateResult* result, int* error,
                                                    EventScope scope, const std::string& note) {
  *result = CreateResult::kFailed;
  *error = 0;
  const std::string base = BaseOf(name);
  if (base.empty()) {
    *error = EINVAL;
    return nullptr;
  }
  const int folder = OpenEventFolder(scope, true);
  if (folder < 0) {
    *error = errno != 0 ? errno : EINVAL;
    return nullptr;
  }
  return CreateIn(folder, base, result, error, note);
}

std::unique_ptr<NamedEvent> NamedEvent::CreateEventIn(const std::string& dir, const std::string& file,
                                                      CreateResult* result, int* error, const std::string& note) {
  *result = CreateResult::kFailed;
  *error = 0;
  if (!IsPlainFileName(file)) {
    *error = EINVAL;
    return nullptr;
  }
  const int folder = OpenOwnEventFolder(dir);
  if (folder < 0) {
    *error = errno != 0 ? errno : EINVAL;
    return nullptr;
  }
  return CreateIn(folder, file, result, error, note);
}

std::unique_ptr<NamedEvent> NamedEvent::CreateIn(int dirFd, const std::string& base, CreateResult* result, int* error,
                                                 const std::string& note) {
  file_internal::ScopedFd folder(dirFd);
  const std::string text = "0" + note.substr(0, kNoteLimit);
  const char* file = base.c_str();
  struct stat dir {};
  if (fstat(folder.get(), &dir) != 0) {
    *error = errno;
    return nullptr;
  }
  // A reader probing for the event holds a shared lock for an instant, and
  // an old owner may unlink the file between our open and lock: a few
  // short retries tell those apart from a live owner.
  constexpr int kAttempts = 4;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // O_NONBLOCK: a pipe at the name must not hold the open. Read-only:
    // a descriptor held open for writing keeps its file system from being
    // remounted read-only under the running program; writes go through a
    // short-lived one (WriteHeld).
    int fd = openat(folder.get(), file, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
      *error = errno;
      *result = CreateResult::kFailed;
      struct stat there {};
      if (fstatat(folder.get(), file, &there, AT_SYMLINK_NOFOLLOW) != 0) return nullptr;  // the folder's own error
      // The name's error (a link, a folder, a file this account may not
      // open), never the folder's, which would mean that no file can be
      // saved here.
      if (internal::TrustedFileError(there, dir.st_uid) != 0 && RemoveForeign(folder.get(), file, there, error))
        continue;
      *error = EEXIST;
      return nullptr;
    }
    // Checked before its lock is: a file of another kind that some process
    // holds is no server of these settings either.
    struct stat opened {};
    if (fstat(fd, &opened) != 0) {
      *error = errno;
      *result = CreateResult::kFailed;
      close(fd);
      return nullptr;
    }
    if (internal::TrustedFileError(opened, dir.st_uid) != 0) {
      const bool removed = RemoveForeign(folder.get(), file, opened, error);
      close(fd);
      if (removed) continue;
      *result = CreateResult::kFailed;
      return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int err = errno;
      close(fd);
      if (err != EWOULDBLOCK) {
        *error = err;
        return nullptr;
      }
      *result = CreateResult::kAlreadyExists;
      continue;
    }
    struct stat held {}, named {};
    if (fstat(fd, &held) != 0 || fstatat(folder.get(), file, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        held.st_ino != named.st_ino || held.st_dev != named.st_dev) {
      close(fd);  // locked a file its old owner has just removed
      continue;
    }
    // Nobody holds it, and it is not ours to write: the runtime folder may
    // be another account's, which could have left a file of its own or a
    // second name of one of root's here. Its name goes; ours is made anew.
    if (internal::TrustedFileError(held, kNoOtherOwner) != 0) {
      const bool removed = RemoveForeign(folder.get(), file, held, error);
      close(fd);
      if (removed) continue;
      *result = CreateResult::kFailed;
      return nullptr;
    }
    if (!WriteHeld(folder.get(), file, held, text, true)) {
      *error = errno != 0 ? errno : EIO;
      // A file of root's this account may not write is the name's error.
      if (*error == EACCES || *error == EPERM) *error = EEXIST;
      unlinkat(folder.get(), file, 0);
      close(fd);
      *result = CreateResult::kFailed;
      return nullptr;
    }
    *result = CreateResult::kCreated;
    return std::unique_ptr<NamedEvent>(new NamedEvent(folder.Release(), fd, base, true));
  }
  if (*result != CreateResult::kAlreadyExists) *error = EAGAIN;
  return nullptr;
}

std::unique_ptr<NamedEvent> NamedEvent::OpenEvent(const std::string& name, EventScope scope) {
  const std::string base = BaseOf(name);
  if (base.empty()) return nullptr;
  const int folder = OpenEventFolder(scope, false);
  if (folder < 0) return nullptr;
  return OpenIn(folder, base);
}

std::unique_ptr<NamedEvent> NamedEvent::OpenEventIn(const std::string& dir, const std::string& file) {
  if (!IsPlainFileName(file)) return nullptr;
  // Whoever owns the folder: the file itself must be its owner's (or
  // root's, or ours), so no other account's file is written through it.
  const int folder = OpenFolderByNames(dir);
  if (folder < 0) return nullptr;
  return OpenIn(folder, file);
}

std::unique_ptr<NamedEvent> NamedEvent::OpenIn(int dirFd, const std::string& base) {
  file_internal::ScopedFd folder(dirFd);
  int fd = openat(folder.get(), base.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return nullptr;
  // The flag is written into it: only the event file of the folder's
  // owner (or ours, or root's), never a second name of another file.
  struct stat st {}, dir {};
  if (fstat(fd, &st) != 0 || fstat(folder.get(), &dir) != 0 || internal::TrustedFileError(st, dir.st_uid) != 0) {
    close(fd);
    return nullptr;
  }
  if (flock(fd, LOCK_SH | LOCK_NB) == 0) {
    // Nobody holds it: a file left by an owner that died.
    flock(fd, LOCK_UN);
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<NamedEvent>(new NamedEvent(folder.Release(), fd, base, false));
}

bool NamedEvent::SetEvent() {
  if (!owner_) return pwrite(fd_, "1", 1, 0) == 1;
  struct stat held {};
  return fstat(fd_, &held) == 0 && WriteHeld(folder_, base_.c_str(), held, "1", false);
}

std::string NamedEvent::Note() const {
  std::string text(kNoteLimit + 1, '\0');
  const ssize_t got = pread(fd_, text.data(), text.size(), 0);
  if (got <= 1) return {};
  return text.substr(1, static_cast<std::size_t>(got) - 1);
}

bool NamedEvent::IsSet() const {
  char flag = 0;
  return pread(fd_, &flag, 1, 0) == 1 && flag == '1';
}

}  // namespace plat
