#include "platform/win_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/held_folder.h"
#include "platform/held_place.h"
#include "platform/host_path.h"
#include "platform/reach_folders.h"
#include "platform/scoped_fd.h"
#include "platform/share_table.h"
#include "platform/system_random.h"

namespace plat {
namespace internal {

struct FileObject {
  int fd = -1;
  FileKey key;
  std::uint64_t shareId = 0;
  bool emptied = false;  // an existing file with content, emptied by the open
};

}  // namespace internal

namespace {

using internal::ErrorFromErrno;
using internal::Fail;
using internal::FileKey;
using internal::FileObject;
using internal::HostPath;

FileKey KeyOf(const struct statx& st) {
  return FileKey{(static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor, st.stx_ino};
}

FileHandle FailOpen(DWORD error) {
  SetLastError(error);
  return nullptr;
}

bool ReadOnly(const struct statx& st) { return (st.stx_mode & S_IWUSR) == 0; }

// Ends a call that changes names: what the command kept of the folders
// below its reach, and the places it holds, may name something else now.
struct NamesChanged {
  explicit NamesChanged(HeldPlace& place, HeldPlace* other = nullptr) : place_(place), other_(other) {
    place_.SetLeftAt({});
  }
  NamesChanged(const NamesChanged&) = delete;
  NamesChanged& operator=(const NamesChanged&) = delete;
  ~NamesChanged() {
    place_.NamesChanged();
    if (other_ != nullptr) other_->NamesChanged();
    internal::ForgetCommandFolders();
  }

 private:
  HeldPlace& place_;
  HeldPlace* other_;
};

// The place's resolution for a kind of call; null (last error set) when
// the path cannot be resolved.
const HostPath* Resolve(const HeldPlace& place, internal::LastLink last = internal::LastLink::kFollow) {
  DWORD error = ERROR_SUCCESS;
  const HostPath* host = place.Resolved(last, &error);
  if (host == nullptr) Fail(error);
  return host;
}

// The status of what a resolved path names; false (last error set) when
// it does not exist.
bool StatResolved(const HostPath& host, struct statx& st) {
  if (host.exists && host.statted) {
    st = host.st;
    return true;
  }
  if (!host.exists || !internal::StatHost(host.at(), host.leaf.c_str(), st)) {
    return Fail(internal::MissingError(host));
  }
  return true;
}

// The place's resolution and the status of what it names; null (last
// error set) when it cannot be resolved or does not exist.
const HostPath* ResolveExisting(const HeldPlace& place, struct statx& st) {
  const HostPath* host = Resolve(place);
  return host != nullptr && StatResolved(*host, st) ? host : nullptr;
}

// ResolveExisting for a call on the name itself (delete, remove, move): a
// host link there is the link, wherever it leads and whether or not the
// reach follows it. link tells which; st is then the link's own status.
const HostPath* ResolveName(const HeldPlace& place, struct statx& st, bool& link) {
  link = false;
  const HostPath* resolved = Resolve(place, internal::LastLink::kKeep);
  if (resolved == nullptr) return nullptr;
  const HostPath& host = *resolved;
  // A link the reach does not follow is missing to the walk, but it is
  // there in the folder the walk opened, and the name is all a call acts
  // on. Read where the call acts, so a name swapped since shows as it is.
  const bool leafInHand = host.parentExists && (host.folder() >= 0 || !host.confined);
  if (!host.notLink && leafInHand && internal::StatOwn(host.at(), host.leaf.c_str(), st)) {
    link = S_ISLNK(st.stx_mode);
    return resolved;
  }
  return StatResolved(host, st) ? resolved : nullptr;
}

// Where a link leads for a call on its name: the folder or file the
// thread's reach lets it follow to, else nowhere (dangling, refused, on no
// drive), and then it is only itself.
enum class LinkLeads { kNowhere, kFile, kFolder };

LinkLeads LeadsTo(const HeldPlace& place) {
  struct statx st {};
  const DWORD before = GetLastError();
  if (ResolveExisting(place, st) == nullptr) {
    SetLastError(before);
    return LinkLeads::kNowhere;
  }
  return S_ISDIR(st.stx_mode) ? LinkLeads::kFolder : LinkLeads::kFile;
}

// The seam run between a call's look at a name and its act on it.
std::function<void()>& BeforeTake() {
  static std::function<void()> hook;
  return hook;
}

// The seam run before a call puts back what it moved aside.
std::function<void()>& BeforePutBack() {
  static std::function<void()> hook;
  return hook;
}

// The seam run before a call makes a name it found free.
std::function<void()>& BeforeMake() {
  static std::function<void()> hook;
  return hook;
}

void RunBeforeMake() {
  if (auto& hook = BeforeMake(); hook) std::exchange(hook, nullptr)();
}

bool SameThing(const struct statx& a, const struct statx& b) {
  return KeyOf(a) == KeyOf(b) && (a.stx_mode & S_IFMT) == (b.stx_mode & S_IFMT);
}

// The folder a resolved name lies in and the name there: the folder the
// walk opened, or for a free path the host's folder of it, opened here.
struct NameInFolder {
  std::optional<file_internal::ScopedFd> owned;
  int folder = AT_FDCWD;
  std::string name;
};

bool Locate(const HostPath& host, NameInFolder& out) {
  if (host.folder() >= 0) {
    out.folder = host.folder();
    out.name = host.leaf;
    return true;
  }
  const std::size_t slash = host.leaf.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : host.leaf.substr(0, slash);
  out.name = slash == std::string::npos ? host.leaf : host.leaf.substr(slash + 1);
  out.folder = out.owned.emplace(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)).get();
  if (out.folder < 0) return Fail(ErrorFromErrno(errno));
  return true;
}

// Where a failed call left what it took, when not back at its name: a
// name in the folder it came from (beside its name), or, when it could
// not leave the folder the call made for it, in there.
struct Stray {
  std::string name;  // relative to the folder it came from
};

// Puts what held holds back into its folder at name, or beside it; where
// it lies when not at name. The last error is kept.
std::optional<Stray> PutBack(internal::HeldFolder& held, const std::string& name) {
  if (auto& hook = BeforePutBack(); hook) std::exchange(hook, nullptr)();
  const std::optional<std::string> at = held.PutBack(name);
  if (at && *at == name) return std::nullopt;
  // Never given to a target: it may be anything another program exchanged
  // in. The held folder stays and keeps it.
  return Stray{at ? *at : held.name() + "/" + internal::HeldFolder::kThing};
}

// Takes name of folder into held, a folder made beside it, and keeps it
// there only when what it took is what the call judged (accept tells,
// given what it took; false with the last error set): anything else goes
// back, stray telling where it lies when not at its name.
bool TakeJudged(internal::HeldFolder& held, int folder, const std::string& name,
                const std::function<bool(const struct statx&)>& accept, std::optional<Stray>& stray) {
  if (auto& hook = BeforeTake(); hook) std::exchange(hook, nullptr)();
  struct statx took {};
  if (!held.Make(folder)) return false;
  if (held.Take(name, took) && accept(took)) return true;
  if (!held.holds()) return false;
  const DWORD error = GetLastError();
  stray = PutBack(held, name);
  return Fail(error);
}

// Whether what name holds in folder is the thing judged (any, when judged
// is null): its generation as well, which a number given back to a new
// file does not share.
bool IsJudged(int folder, const std::string& name, const FileIdentity* judged) {
  FileIdentity now;
  return judged == nullptr || (internal::IdentityAt(folder, name.c_str(), now) && now == *judged);
}

// Removes the name only when what lies there is still what was judged
// (the same file, and accept given its status now; identity, when given); otherwise it stays
// and the call fails. No host call removes "only if still this", so the
// thing is taken into a folder made for the act and looked at there, where
// nobody else names it, and removed from there.
bool RemoveJudged(const HostPath& host, const struct statx& judged, int flags,
                  const std::function<bool(const struct statx&)>& accept, std::optional<Stray>& stray,
                  const FileIdentity* identity = nullptr) {
  NameInFolder at;
  if (!Locate(host, at)) return false;
  internal::HeldFolder held;
  const auto same = [&](const struct statx& now) {
    return SameThing(now, judged) && IsJudged(held.fd(), internal::HeldFolder::kThing, identity)
               ? accept(now)
               : Fail(ERROR_SHARING_VIOLATION);
  };
  if (!TakeJudged(held, at.folder, at.name, same, stray)) return false;
  if (held.Remove(flags)) return true;
  const DWORD error = GetLastError();
  stray = PutBack(held, at.name);
  return Fail(error);
}

// The Windows path of a host name (relative to the folder of windowsPath's
// last name): in the same folder as the path named it when the call acted.
std::string WindowsBeside(std::string_view windowsPath, std::string hostName) {
  std::replace(hostName.begin(), hostName.end(), '/', '\\');
  const std::size_t end = windowsPath.find_last_of("\\/");
  return std::string(windowsPath.substr(0, end == std::string_view::npos ? 0 : end + 1)) + hostName;
}

// Tells the place whose thing a failed call took where it was left, when
// it could not be put back.
void TellStray(HeldPlace& place, const std::optional<Stray>& stray) {
  if (!stray) return;
  place.SetLeftAt(WindowsBeside(place.path(), stray->name));
}

// A descriptor of what host names, for calls that take one; -1 (errno set)
// when it cannot be opened.
int OpenPath(const HostPath& host) {
  return ::openat(host.at(), host.leaf.c_str(), O_PATH | O_CLOEXEC | host.noFollow());
}

int OpenFlags(DWORD access) {
  bool read = (access & GENERIC_READ) != 0;
  bool write = (access & GENERIC_WRITE) != 0;
  const int append = write && (access & FILE_APPEND_DATA) != 0 ? O_APPEND : 0;
  // O_NONBLOCK: a pipe a local account left in a file's place would hold
  // the open until a peer came; it changes nothing for a regular file.
  return (write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY) | append | O_NONBLOCK | O_CLOEXEC;
}

timespec ToTimespec(const FILETIME* time) {
  if (time == nullptr) return timespec{0, UTIME_OMIT};
  constexpr std::int64_t kEpochTicks = 116444736000000000;  // 1970 in 1601 ticks
  std::int64_t ticks = static_cast<std::int64_t>(FileTimeValue(*time)) - kEpochTicks;
  std::int64_t seconds = ticks / 10000000;
  std::int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  return timespec{static_cast<time_t>(seconds), static_cast<long>(rest * 100)};
}

// Copies a regular file to a new target for a move across file systems:
// the file st judged, or nothing (32 for another one at the name now);
// copy is the new file's status. The target is removed again when
// anything fails.
bool CopyForMove(const HostPath& from, const HostPath& to, const std::string& toLeaf, const struct statx& st,
                 struct statx& copy) {
  int in = ::openat(from.at(), from.leaf.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | from.noFollow());
  if (in < 0) return Fail(ErrorFromErrno(errno));
  struct statx opened {};
  if (::statx(in, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &opened) != 0 || !SameThing(opened, st)) {
    ::close(in);
    return Fail(ERROR_SHARING_VIOLATION);
  }
  int out = ::openat(to.at(), toLeaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | to.noFollow(),
                     st.stx_mode & 07777);
  if (out < 0) {
    int error = errno;
    ::close(in);
    return Fail(ErrorFromErrno(error));
  }
  char buffer[64 * 1024];
  int error = 0;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0) error = errno;
      break;
    }
    for (ssize_t done = 0; done < n && error == 0;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno != EINTR) error = errno;
      if (w > 0) done += w;
    }
    if (error != 0) break;
  }
  timespec times[2] = {{st.stx_atime.tv_sec, st.stx_atime.tv_nsec}, {st.stx_mtime.tv_sec, st.stx_mtime.tv_nsec}};
  if (error == 0 && ::futimens(out, times) != 0) error = errno;
  if (error == 0 && ::statx(out, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &copy) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  ::close(in);
  if (error != 0) {
    ::unlinkat(to.at(), toLeaf.c_str(), 0);
    return Fail(ErrorFromErrno(error));
  }
  return true;
}

}  // namespace

namespace {

// CreateFile once the path is resolved.
FileHandle OpenResolved(const HostPath& host, DWORD access, DWORD share, DWORD creation, DWORD flags) {
  if (!host.parentExists) return FailOpen(ERROR_PATH_NOT_FOUND);
  struct statx st {};
  bool exists = host.exists && (host.statted || internal::StatHost(host.at(), host.leaf.c_str(), st));
  if (exists && host.statted) st = host.st;
  bool empty = creation == CREATE_ALWAYS || creation == TRUNCATE_EXISTING;
  const bool emptiesContent = exists && empty && !S_ISDIR(st.stx_mode) && st.stx_size > 0;
  int fd = -1;
  if (exists) {
    if (creation == CREATE_NEW) return FailOpen(ERROR_FILE_EXISTS);
    if (S_ISDIR(st.stx_mode)) {
      if ((flags & FILE_FLAG_BACKUP_SEMANTICS) == 0 || empty) return FailOpen(ERROR_ACCESS_DENIED);
      fd = ::openat(host.at(), host.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | host.noFollow());
    } else {
      // Root ignores mode bits; Windows refuses writing a read-only file to everyone.
      if (ReadOnly(st) && ((access & GENERIC_WRITE) != 0 || empty)) return FailOpen(ERROR_ACCESS_DENIED);
      // Emptied only after the share check, so a refused open changes nothing.
      fd = ::openat(host.at(), host.leaf.c_str(), OpenFlags(access) | host.noFollow());
    }
  } else {
    if (creation == OPEN_EXISTING || creation == TRUNCATE_EXISTING) return FailOpen(ERROR_FILE_NOT_FOUND);
    // Made only where nothing stands yet: what another program put at the
    // name since the look is never emptied or written as if made here.
    RunBeforeMake();
    fd = ::openat(host.at(), host.leaf.c_str(), OpenFlags(access) | O_CREAT | O_EXCL | host.noFollow(), 0666);
  }
  // ENXIO: a pipe nobody reads, or a socket, in the file's place.
  if (fd < 0 && errno == EEXIST && creation == CREATE_NEW) return FailOpen(ERROR_FILE_EXISTS);
  if (fd < 0) return FailOpen(errno == ENXIO ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_INO, &st) != 0) {
    int error = errno;
    ::close(fd);
    return FailOpen(ErrorFromErrno(error));
  }
  // Only files and folders are files here: pipes, sockets and devices are
  // no place for a transfer, a message or a log.
  if (!S_ISREG(st.stx_mode) && !S_ISDIR(st.stx_mode)) {
    ::close(fd);
    return FailOpen(ERROR_ACCESS_DENIED);
  }
  FileKey key = KeyOf(st);
  std::uint64_t id = internal::BeginOpen(key, access, share);
  if (id == 0) {
    ::close(fd);
    return FailOpen(ERROR_SHARING_VIOLATION);
  }
  if (exists && empty && ::ftruncate(fd, 0) != 0) {
    int error = errno;
    internal::EndOpen(key, id);
    ::close(fd);
    return FailOpen(ErrorFromErrno(error));
  }
  // As Windows: success on an existing file still tells that it existed.
  SetLastError(exists && (creation == CREATE_ALWAYS || creation == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                : ERROR_SUCCESS);
  return new FileObject{fd, key, id, emptiesContent};
}

}  // namespace

FileHandle CreateFile(const HeldPlace& place, DWORD access, DWORD share, DWORD creation, DWORD flags) {
  if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING) return FailOpen(ERROR_INVALID_PARAMETER);
  const HostPath* host = Resolve(place);
  return host != nullptr ? OpenResolved(*host, access, share, creation, flags) : nullptr;
}

FileHandle CreateFile(std::string_view path, DWORD access, DWORD share, DWORD creation, DWORD flags) {
  return CreateFile(HeldPlace(path), access, share, creation, flags);
}

namespace {

// A name of an entry of a folder, no path.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// name, a plain name, in the folder open as folderFd, with no link
// followed in name's place.
FileHandle OpenInFolder(std::shared_ptr<const internal::UniqueFd> folderFd, std::string_view name, DWORD access,
                        DWORD share, DWORD creation) {
  if (creation < CREATE_NEW || creation > TRUNCATE_EXISTING) return FailOpen(ERROR_INVALID_PARAMETER);
  if (!IsPlainName(name)) return FailOpen(ERROR_INVALID_NAME);
  HostPath host;
  host.folderFd = std::move(folderFd);
  host.confined = true;
  host.parentExists = true;
  host.name = host.given = host.leaf = name;
  host.path = name;
  if (internal::StatOwn(host.folder(), host.leaf.c_str(), host.st)) {
    host.exists = host.statted = true;
  } else if (errno != ENOENT) {
    return FailOpen(ErrorFromErrno(errno));
  }
  return OpenResolved(host, access, share, creation, 0);
}

}  // namespace

FileHandle OpenHostFolder(std::string_view hostFolder) {
  const int fd = ::open(std::string(hostFolder.empty() ? "." : hostFolder).c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FailOpen(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_INO, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return FailOpen(ErrorFromErrno(error));
  }
  // Held for its descriptor only: it shares everything.
  const std::uint64_t id = internal::BeginOpen(KeyOf(st), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  return new FileObject{fd, KeyOf(st), id, false};
}

bool AppendToFileIn(FileHandle folder, std::string_view name, std::string_view text) {
  if (folder == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (!IsPlainName(name)) return Fail(ERROR_INVALID_NAME);
  // Non-blocking: a FIFO put in the file's place must not hold the caller.
  const int fd = ::openat(folder->fd, std::string(name).c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return Fail(ErrorFromErrno(errno));
  ssize_t written;
  do {
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  const int error = written < 0 ? errno : 0;
  ::close(fd);
  if (error != 0) return Fail(ErrorFromErrno(error));
  return static_cast<std::size_t>(written) == text.size() || Fail(ERROR_DISK_FULL);
}

FileHandle CreateFileIn(FileHandle folder, std::string_view name, DWORD access, DWORD share, DWORD creation) {
  if (folder == nullptr) return FailOpen(ERROR_INVALID_HANDLE);
  // The folder's descriptor stays the folder handle's.
  std::shared_ptr<const internal::UniqueFd> borrowed(new internal::UniqueFd(folder->fd), [](const internal::UniqueFd* fd) {
    const_cast<internal::UniqueFd*>(fd)->release();
    delete fd;
  });
  return OpenInFolder(std::move(borrowed), name, access, share, creation);
}

namespace {

// Closes descriptors in the background, one after the other, on a thread
// of its own started with the first. The closes waiting are bounded: where
// the disk writes out slower than uploads replace files, each would hold
// its descriptor and its unwritten pages without end; past the bound the
// caller closes itself, and so waits for the disk as the uploads must.
class BackgroundCloser {
 public:
  // False when the closes waiting reached the limit, or no thread could be
  // started: the caller closes.
  bool Close(int fd) {
    std::lock_guard lock(mu_);
    if (pending_ >= limit_) return false;
    if (!started_) {
      try {
        std::thread([this] { Run(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    waiting_.push_back(fd);
    ++pending_;
    wake_.notify_one();
    return true;
  }

  std::size_t pending() {
    std::lock_guard lock(mu_);
    return pending_;
  }

  void SetLimit(std::size_t limit) {
    std::lock_guard lock(mu_);
    limit_ = limit;
  }

  void Pause(bool paused) {
    std::lock_guard lock(mu_);
    paused_ = paused;
    wake_.notify_one();
  }

 private:
  [[noreturn]] void Run() {
    for (;;) {
      int fd;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [this] { return !waiting_.empty() && !paused_; });
        fd = waiting_.front();
        waiting_.pop_front();
      }
      ::close(fd);
      std::lock_guard lock(mu_);
      --pending_;
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<int> waiting_;
  std::size_t pending_ = 0;  // waiting, or being closed
  std::size_t limit_ = kBackgroundCloseLimit;
  bool started_ = false;
  bool paused_ = false;
};

BackgroundCloser& Closer() {
  static BackgroundCloser* closer = new BackgroundCloser;  // its thread outlives every static
  return *closer;
}

}  // namespace

bool internal::CloseInBackground(int fd) { return Closer().Close(fd); }

bool CloseHandle(FileHandle file) {
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  internal::EndOpen(file->key, file->shareId);
  const int fd = file->fd;
  const bool emptied = file->emptied;
  delete file;
  // A file emptied and written again is written out by the file system
  // when it is closed (ext4, so that a crash cannot leave it empty): for
  // a large upload that close takes as long as the writing out, so it is
  // left to the background closer. The file is shared again already; its
  // descriptor goes when the close is done.
  if (emptied && Closer().Close(fd)) return true;
  return ::close(fd) == 0 || Fail(ErrorFromErrno(errno));
}

bool ReadFile(FileHandle file, void* buffer, DWORD size, DWORD* read) {
  if (read != nullptr) *read = 0;
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  ssize_t n;
  do {
    n = ::read(file->fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(ErrorFromErrno(errno));
  if (read != nullptr) *read = static_cast<DWORD>(n);
  return true;
}

int FileDescriptor(FileHandle file) { return file != nullptr ? file->fd : -1; }

std::size_t PendingBackgroundCloses() { return Closer().pending(); }

void SetBackgroundCloseLimitForTesting(std::size_t limit) { Closer().SetLimit(limit); }

void PauseBackgroundClosesForTesting(bool paused) { Closer().Pause(paused); }

bool WriteFile(FileHandle file, const void* buffer, DWORD size, DWORD* written) {
  if (written != nullptr) *written = 0;
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  const char* bytes = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < size) {
    ssize_t n = ::write(file->fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(ErrorFromErrno(errno));
    done += static_cast<DWORD>(n);
    if (written != nullptr) *written = done;
  }
  return true;
}

bool SetFilePointerEx(FileHandle file, std::int64_t distance, std::int64_t* newPosition, DWORD method) {
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) return Fail(ERROR_INVALID_PARAMETER);
  off_t position = ::lseek(file->fd, distance, whence);
  if (position < 0) return Fail(errno == EINVAL ? ERROR_NEGATIVE_SEEK : ErrorFromErrno(errno));
  if (newPosition != nullptr) *newPosition = position;
  return true;
}

bool SetEndOfFile(FileHandle file) {
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  off_t position = ::lseek(file->fd, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(file->fd, position) != 0) return Fail(ErrorFromErrno(errno));
  return true;
}

bool GetFileSizeEx(FileHandle file, std::int64_t* size) {
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) return Fail(ErrorFromErrno(errno));
  if (size != nullptr) *size = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  return true;
}

namespace {

// An open file's status; false (last error set) when it cannot be read.
bool StatHandle(FileHandle file, struct statx& st) {
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (::statx(file->fd, "", AT_EMPTY_PATH, internal::kStatMask, &st) != 0) return Fail(ErrorFromErrno(errno));
  return true;
}

}  // namespace

bool GetFileTime(FileHandle file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  struct statx st {};
  if (!StatHandle(file, st)) return false;
  if (creation != nullptr) *creation = internal::CreationTimeOf(st);
  if (lastAccess != nullptr) *lastAccess = internal::ToFileTime(st.stx_atime);
  if (lastWrite != nullptr) *lastWrite = internal::ToFileTime(st.stx_mtime);
  return true;
}

bool SetFileTime(FileHandle file, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) {
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  timespec times[2] = {ToTimespec(lastAccess), ToTimespec(lastWrite)};
  if (::futimens(file->fd, times) != 0) return Fail(ErrorFromErrno(errno));
  return true;
}

DWORD GetFileAttributes(const HeldPlace& place) {
  struct statx st {};
  const HostPath* host = ResolveExisting(place, st);
  return host != nullptr ? internal::AttributesOf(st, host->name) : INVALID_FILE_ATTRIBUTES;
}

DWORD GetFileAttributes(std::string_view path) { return GetFileAttributes(HeldPlace(path)); }

namespace {

void FillAttributeData(const struct statx& st, std::string_view name, WIN32_FILE_ATTRIBUTE_DATA* data) {
  if (data == nullptr) return;
  data->dwFileAttributes = internal::AttributesOf(st, name);
  data->ftCreationTime = internal::CreationTimeOf(st);
  data->ftLastAccessTime = internal::ToFileTime(st.stx_atime);
  data->ftLastWriteTime = internal::ToFileTime(st.stx_mtime);
  std::uint64_t size = S_ISDIR(st.stx_mode) ? 0 : st.stx_size;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
}

}  // namespace

bool GetFileAttributesEx(const HeldPlace& place, WIN32_FILE_ATTRIBUTE_DATA* data) {
  struct statx st {};
  const HostPath* host = ResolveExisting(place, st);
  if (host == nullptr) return false;
  FillAttributeData(st, host->name, data);
  return true;
}

bool GetFileAttributesEx(std::string_view path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  return GetFileAttributesEx(HeldPlace(path), data);
}

bool GetFileInformationByHandle(FileHandle file, WIN32_FILE_ATTRIBUTE_DATA* data) {
  struct statx st {};
  if (!StatHandle(file, st)) return false;
  FillAttributeData(st, {}, data);
  return true;
}

bool SetFileAttributes(std::string_view path, DWORD attributes) {
  return SetFileAttributes(HeldPlace(path), attributes);
}

bool SetFileAttributes(const HeldPlace& place, DWORD attributes) {
  struct statx st {};
  const HostPath* resolved = ResolveExisting(place, st);
  if (resolved == nullptr) return false;
  const HostPath& host = *resolved;
  DWORD current = internal::AttributesOf(st, host.name);
  if ((attributes & FILE_ATTRIBUTE_HIDDEN) != (current & FILE_ATTRIBUTE_HIDDEN)) return Fail(ERROR_ACCESS_DENIED);
  // A folder's read-only mark does not stop writes in it: it changes no
  // write bit, or the folder would refuse everyone what it holds.
  if (S_ISDIR(st.stx_mode)) return true;
  mode_t mode = st.stx_mode & 07777;
  mode = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
  if (mode == (st.stx_mode & 07777)) return true;
  // A leaf swapped for a link since the resolution is refused, not followed.
  if (::fchmodat(host.at(), host.leaf.c_str(), mode, host.confined ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
    return Fail(ErrorFromErrno(errno));
  }
  return true;
}

bool GetFileIdentity(std::string_view path, FileIdentity* identity) {
  return GetFileIdentity(HeldPlace(path), identity);
}

bool GetFileIdentity(const HeldPlace& place, FileIdentity* identity, WIN32_FILE_ATTRIBUTE_DATA* data) {
  struct statx st {};
  const HostPath* host = ResolveExisting(place, st);
  if (host == nullptr) return false;
  if (data == nullptr) {
    // The handle by name, one call: where another thing came to the name
    // since the resolution, the identity is of neither (no later one
    // matches it) or, where the host gave it the same number, of the
    // thing the name holds now.
    const int follow = host->noFollow() != 0 ? 0 : AT_SYMLINK_FOLLOW;
    if (!internal::IdentityOf(st, host->at(), host->leaf.c_str(), follow | (host->leaf.empty() ? AT_EMPTY_PATH : 0),
                              *identity)) {
      return Fail(ErrorFromErrno(errno));
    }
    return true;
  }
  // One open for both: the identity and the attributes are of one thing.
  const file_internal::ScopedFd fd(OpenPath(*host));
  if (fd.get() < 0 || !internal::IdentityOf(fd.get(), *identity, &st)) return Fail(ErrorFromErrno(errno));
  FillAttributeData(st, host->name, data);
  return true;
}

bool GetFileIdentity(FileHandle file, FileIdentity* identity) {
  if (file == nullptr) return Fail(ERROR_INVALID_HANDLE);
  if (!internal::IdentityOf(file->fd, *identity)) return Fail(ErrorFromErrno(errno));
  return true;
}

void SetBeforeNameMadeForTesting(std::function<void()> hook) { BeforeMake() = std::move(hook); }

void SetBeforeNameTakenForTesting(std::function<void()> hook) { BeforeTake() = std::move(hook); }

void SetBeforePutBackForTesting(std::function<void()> hook) { BeforePutBack() = std::move(hook); }

bool IsLinkName(std::string_view path) { return IsLinkName(HeldPlace(path)); }

bool IsLinkName(const HeldPlace& place) {
  struct statx st {};
  bool link = false;
  const DWORD before = GetLastError();
  const bool found = ResolveName(place, st, link) != nullptr;
  SetLastError(before);
  return found && link;
}

namespace {

NameIdentity::Kind KindOf(const struct statx& st) {
  switch (st.stx_mode & S_IFMT) {
    case S_IFREG:
      return NameIdentity::Kind::kFile;
    case S_IFDIR:
      return NameIdentity::Kind::kFolder;
    case S_IFLNK:
      return NameIdentity::Kind::kLink;
    default:
      return NameIdentity::Kind::kOther;
  }
}

// The identity of a resolved name whose own status is st, with the folder
// the name lies in; false (last error set) when that cannot be read.
bool IdentityOfName(const HostPath& host, const struct statx& st, NameIdentity& identity) {
  NameInFolder at;
  if (!Locate(host, at)) return false;
  struct statx own {};
  if (!internal::IdentityAt(at.folder, at.name.c_str(), identity.thing, &own) ||
      !internal::IdentityOf(at.folder, identity.folder)) {
    return Fail(ErrorFromErrno(errno));
  }
  // Another thing at the name since st was read: the name changed.
  if (!SameThing(own, st)) return Fail(ERROR_FILE_NOT_FOUND);
  identity.kind = KindOf(st);
  return true;
}

// Whether a resolved name whose own status is st holds what was judged
// there (the same thing, kind and folder); false with 2, as for a name
// gone, when it holds anything else.
bool IsJudgedName(const HostPath& host, const struct statx& st, const NameIdentity& judged) {
  NameIdentity now;
  if (!IdentityOfName(host, st, now)) return false;
  return now == judged || Fail(ERROR_FILE_NOT_FOUND);
}

}  // namespace

bool DeleteFile(std::string_view path) {
  HeldPlace place(path);
  return DeleteFile(place);
}

namespace {

// DeleteFile of what the place names, when made is given only while the
// name holds that thing, when judged is given only while the name holds
// what was judged there.
bool DeleteName(HeldPlace& place, const FileIdentity* made, const NameIdentity* judged) {
  const NamesChanged changes(place);
  struct statx st {};
  bool link = false;
  const HostPath* host = ResolveName(place, st, link);
  if (host == nullptr) return false;
  // Another thing at the name is not the one asked for: as for one gone.
  FileIdentity now;
  if (made != nullptr && (link || !internal::IdentityAt(host->at(), host->leaf.c_str(), now) || now != *made)) {
    return Fail(ERROR_FILE_NOT_FOUND);
  }
  if (judged != nullptr) {
    if (!IsJudgedName(*host, st, *judged)) return false;
    made = &judged->thing;
  }
  // As on Windows, a link to a folder is a folder to a delete.
  if (link ? LeadsTo(place) == LinkLeads::kFolder : S_ISDIR(st.stx_mode) || ReadOnly(st)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  if (!internal::DeleteShared(KeyOf(st))) return Fail(ERROR_SHARING_VIOLATION);
  std::optional<Stray> stray;
  const bool removed = RemoveJudged(
      *host, st, 0, [link](const struct statx& now) { return link || !ReadOnly(now) || Fail(ERROR_ACCESS_DENIED); },
      stray, made);
  TellStray(place, stray);
  return removed;
}

}  // namespace

bool DeleteFile(HeldPlace& place) { return DeleteName(place, nullptr, nullptr); }

bool DeleteFile(HeldPlace& place, const FileIdentity& made) { return DeleteName(place, &made, nullptr); }

bool DeleteFile(HeldPlace& place, const NameIdentity& judged) { return DeleteName(place, nullptr, &judged); }

bool CreateDirectory(std::string_view path) {
  HeldPlace place(path);
  return CreateDirectory(place);
}

bool CreateDirectory(HeldPlace& place) {
  const NamesChanged changes(place);
  const HostPath* resolved = Resolve(place, internal::LastLink::kKeep);
  if (resolved == nullptr) return false;
  const HostPath& host = *resolved;
  if (!host.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
  if (host.exists) return Fail(ERROR_ALREADY_EXISTS);
  RunBeforeMake();
  if (::mkdirat(host.at(), host.leaf.c_str(), 0777) != 0) return Fail(ErrorFromErrno(errno));
  return true;
}

bool RemoveDirectory(std::string_view path) {
  HeldPlace place(path);
  return RemoveDirectory(place);
}

namespace {

// Whether the folder host names holds any entry; true as well (last error
// set) when it cannot be read, so that a caller leaves it alone.
bool HoldsEntries(const HostPath& host) {
  const int fd = ::openat(host.at(), host.leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  DIR* folder = fd >= 0 ? ::fdopendir(fd) : nullptr;
  if (folder == nullptr) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    return !Fail(ErrorFromErrno(error));
  }
  bool any = false;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      any = !Fail(ErrorFromErrno(ENOTEMPTY));
      break;
    }
  }
  ::closedir(folder);
  return any;
}

// Removes the empty held folders a stopped server left in the folder host
// names; false when it cannot be opened or one of them holds anything.
bool RemoveLeftHeldFoldersIn(const HostPath& host) {
  const file_internal::ScopedFd folder(
      ::openat(host.at(), host.leaf.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return folder.get() >= 0 && internal::RemoveLeftHeldFolders(folder.get());
}

bool RemoveFolder(HeldPlace& place, const NameIdentity* judged) {
  const NamesChanged changes(place);
  struct statx st {};
  bool link = false;
  const HostPath* resolved = ResolveName(place, st, link);
  if (resolved == nullptr) return false;
  const HostPath& host = *resolved;
  if (judged != nullptr && !IsJudgedName(host, st, *judged)) return false;
  const FileIdentity* thing = judged != nullptr ? &judged->thing : nullptr;
  if (host.isRoot || ReadOnly(st)) return Fail(ERROR_ACCESS_DENIED);
  if (link) {
    // The link goes, never what its folder holds; one that leads nowhere
    // the call may follow is only itself, whatever it once named.
    if (LeadsTo(place) == LinkLeads::kFile) return Fail(ERROR_DIRECTORY);
    std::optional<Stray> stray;
    const bool removed = RemoveJudged(host, st, 0, [](const struct statx&) { return true; }, stray, thing);
    TellStray(place, stray);
    return removed;
  }
  if (!S_ISDIR(st.stx_mode)) return Fail(ERROR_DIRECTORY);
  // Removing a folder removes nothing else that an exchange could put in
  // its name (a link, a file) and no folder that holds anything. Only the
  // folder judged: another one made in its place since stays. One that
  // holds anything is not moved aside to find that out; a stopped
  // server's empty held folders in it go first.
  if (thing != nullptr) {
    if (HoldsEntries(host) && (!RemoveLeftHeldFoldersIn(host) || HoldsEntries(host))) return false;
    std::optional<Stray> stray;
    const bool removed = RemoveJudged(host, st, AT_REMOVEDIR, [](const struct statx&) { return true; }, stray, thing);
    TellStray(place, stray);
    return removed;
  }
  if (::unlinkat(host.at(), host.leaf.c_str(), AT_REMOVEDIR) == 0) return true;
  if (errno != ENOTEMPTY) return Fail(ErrorFromErrno(errno));
  // Empty only to clients: a stopped server's empty held folders go first.
  if (!RemoveLeftHeldFoldersIn(host) || ::unlinkat(host.at(), host.leaf.c_str(), AT_REMOVEDIR) != 0) {
    return Fail(ERROR_DIR_NOT_EMPTY);
  }
  return true;
}

}  // namespace

bool RemoveDirectory(HeldPlace& place) { return RemoveFolder(place, nullptr); }

bool RemoveDirectory(HeldPlace& place, const NameIdentity& judged) { return RemoveFolder(place, &judged); }

bool MoveFileEx(std::string_view from, std::string_view to, DWORD flags) {
  HeldPlace source(from), target(to);
  return MoveFileEx(source, target, flags);
}

namespace {

bool Move(HeldPlace& from, HeldPlace& to, DWORD flags, const NameIdentity* judged) {
  const NamesChanged changes(from, &to);
  struct statx st {};
  bool link = false;
  const HostPath* heldSource = ResolveName(from, st, link);
  if (heldSource == nullptr) return false;
  const HostPath& source = *heldSource;
  if (source.isRoot) return Fail(ERROR_ACCESS_DENIED);
  if (judged != nullptr && !IsJudgedName(source, st, *judged)) return false;
  const HostPath* heldTarget = Resolve(to, internal::LastLink::kKeep);
  if (heldTarget == nullptr) return false;
  const HostPath& target = *heldTarget;
  if (!target.parentExists) return Fail(ERROR_PATH_NOT_FOUND);
  if (target.isRoot) return Fail(ERROR_ACCESS_DENIED);
  std::string targetLeaf = target.leaf;
  // A link the reach does not follow is a name in the way all the same;
  // it and a link moved are compared as themselves, never followed.
  struct statx existing {};
  const auto own = [&] { return internal::StatOwn(target.at(), target.leaf.c_str(), existing); };
  if (target.exists || (!target.notLink && target.folder() >= 0 && own())) {
    const bool read = link || !target.exists ? own() : internal::StatHost(target.at(), target.leaf.c_str(), existing);
    if (!read || KeyOf(existing) != KeyOf(st)) {
      return Fail(ERROR_ALREADY_EXISTS);
    }
    // The source itself under another letter case: rename to the name as written.
    targetLeaf.resize(targetLeaf.size() - target.name.size());
    targetLeaf += target.given;
    if (target.path.substr(0, target.path.size() - target.name.size()) + target.given == source.path) return true;
  }
  if (!internal::DeleteShared(KeyOf(st))) return Fail(ERROR_SHARING_VIOLATION);
  NameInFolder sourceAt, targetAt;
  if (!Locate(source, sourceAt)) return false;
  HostPath named = target;
  named.leaf = targetLeaf;
  if (!Locate(named, targetAt)) return false;
  // What moves is taken into a folder made for the move beside it, and
  // goes on only when it is what was looked at; else it goes back, into a
  // folder that cannot be removed while it holds the one made here. Onto
  // another file system, it goes back before it is copied.
  {
    std::optional<Stray> stray;
    internal::HeldFolder held;
    const auto same = [&](const struct statx& now) {
      return (SameThing(now, st) &&
              IsJudged(held.fd(), internal::HeldFolder::kThing, judged != nullptr ? &judged->thing : nullptr)) ||
             Fail(ERROR_SHARING_VIOLATION);
    };
    if (!TakeJudged(held, sourceAt.folder, sourceAt.name, same, stray)) {
      TellStray(from, stray);
      return false;
    }
    if (held.GiveTo(targetAt.folder, targetAt.name)) return true;
    stray = PutBack(held, sourceAt.name);
    TellStray(from, stray);
    if (stray) return false;
  }
  // A link is never copied: the copy would hold what it leads to.
  if (GetLastError() != ERROR_NOT_SAME_DEVICE || (flags & MOVEFILE_COPY_ALLOWED) == 0 || S_ISDIR(st.stx_mode) ||
      link) {
    return false;
  }
  struct statx copy {};
  if (!CopyForMove(source, target, targetLeaf, st, copy)) return false;
  // The source name goes only while it holds what was copied; else the
  // copy goes again.
  const auto any = [](const struct statx&) { return true; };
  std::optional<Stray> left;
  if (RemoveJudged(source, st, 0, any, left)) return true;
  const DWORD error = GetLastError();
  TellStray(from, left);
  HostPath copied = target;
  copied.leaf = targetLeaf;
  std::optional<Stray> copyLeft;
  (void)RemoveJudged(copied, copy, 0, any, copyLeft);
  return Fail(error);
}

}  // namespace

bool MoveFileEx(HeldPlace& from, HeldPlace& to, DWORD flags) { return Move(from, to, flags, nullptr); }

bool MoveFileEx(HeldPlace& from, HeldPlace& to, DWORD flags, const NameIdentity& judged) {
  return Move(from, to, flags, &judged);
}

bool GetNameIdentity(const HeldPlace& place, NameIdentity* identity) {
  struct statx st {};
  bool link = false;
  const HostPath* host = ResolveName(place, st, link);
  return host != nullptr && IdentityOfName(*host, st, *identity);
}

HeldAside::HeldAside() = default;

HeldAside::~HeldAside() {
  if (holds()) held_->PutBack(name_);
}

bool HeldAside::holds() const { return held_ != nullptr && held_->holds(); }

bool HeldAside::Take(HeldPlace& place, const NameIdentity& judged) {
  const NamesChanged changes(place);
  struct statx st {};
  bool link = false;
  const HostPath* host = ResolveName(place, st, link);
  if (host == nullptr) return false;
  if (!IsJudgedName(*host, st, judged)) return false;
  // What a delete of the name would refuse stays, as on Windows.
  if (link ? LeadsTo(place) == LinkLeads::kFolder : S_ISDIR(st.stx_mode) || ReadOnly(st)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  if (!internal::DeleteShared(KeyOf(st))) return Fail(ERROR_SHARING_VIOLATION);
  NameInFolder at;
  if (!Locate(*host, at)) return false;
  const auto same = [&](const struct statx& took) {
    if (!SameThing(took, st)) return Fail(ERROR_FILE_NOT_FOUND);
    return link || !ReadOnly(took) || Fail(ERROR_ACCESS_DENIED);
  };
  auto held = std::make_unique<internal::HeldFolder>();
  std::optional<Stray> stray;
  if (!TakeJudged(*held, at.folder, at.name, same, stray)) {
    TellStray(place, stray);
    return false;
  }
  held_ = std::move(held);
  name_ = at.name;
  return true;
}

bool HeldAside::Remove(HeldPlace& place) {
  const NamesChanged changes(place);
  if (!holds()) return Fail(ERROR_FILE_NOT_FOUND);
  const bool removed = held_->Remove(0);
  const DWORD error = GetLastError();
  if (!removed) TellStray(place, plat::PutBack(*held_, name_));
  // The folder made for it goes as well, unless it still holds it.
  if (!holds()) held_.reset();
  return removed || Fail(error);
}

bool HeldAside::PutBack(HeldPlace& place) {
  const NamesChanged changes(place);
  if (!holds()) return true;
  const std::optional<Stray> stray = plat::PutBack(*held_, name_);
  TellStray(place, stray);
  if (!holds()) held_.reset();
  return !stray;
}

namespace {

// The folder that holds place's name itself, and the name there; false
// (last error set) when there is none (a drive's root has no folder).
bool LocateName(const HeldPlace& place, NameInFolder& at) {
  const HostPath* host = Resolve(place, internal::LastLink::kKeep);
  if (host == nullptr) return false;
  if (!host->parentExists) return Fail(ERROR_PATH_NOT_FOUND);
  if (host->isRoot) return Fail(ERROR_ACCESS_DENIED);
  return Locate(*host, at);
}

}  // namespace

HeldNewFile::HeldNewFile() = default;

HeldNewFile::~HeldNewFile() {
  if (holds()) (void)held_->Remove(0);
}

bool HeldNewFile::holds() const { return held_ != nullptr && held_->holds(); }

FileHandle HeldNewFile::Make(const HeldPlace& place, DWORD access, DWORD share) {
  if (held_ != nullptr) return FailOpen(ERROR_INVALID_PARAMETER);
  NameInFolder at;
  if (!LocateName(place, at)) return nullptr;
  auto held = std::make_unique<internal::HeldFolder>();
  if (!held->Make(at.folder)) return nullptr;
  const int folder = ::fcntl(held->fd(), F_DUPFD_CLOEXEC, 0);
  if (folder < 0) return FailOpen(ErrorFromErrno(errno));
  const FileHandle file = OpenInFolder(std::make_shared<const internal::UniqueFd>(folder),
                                       internal::HeldFolder::kThing, access, share, CREATE_NEW);
  if (file == nullptr) return nullptr;
  held->Made();
  held_ = std::move(held);
  if (!GetFileIdentity(file, &made_)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    (void)Remove();
    return FailOpen(error);
  }
  return file;
}

bool HeldNewFile::GiveTo(HeldPlace& place) {
  const NamesChanged changes(place);
  if (!holds()) return Fail(ERROR_FILE_NOT_FOUND);
  struct statx now {};
  FileIdentity thing;
  if (!internal::IdentityAt(held_->fd(), internal::HeldFolder::kThing, thing, &now)) {
    return Fail(ErrorFromErrno(errno));
  }
  if (!S_ISREG(now.stx_mode) || thing != made_) return Fail(ERROR_FILE_NOT_FOUND);
  NameInFolder at;
  if (!LocateName(place, at)) return false;
  if (auto& hook = BeforeTake(); hook) std::exchange(hook, nullptr)();
  if (held_->GiveTo(at.folder, at.name)) {
    held_.reset();
    return true;
  }
  return false;
}

bool HeldNewFile::Remove() {
  if (!holds()) return Fail(ERROR_FILE_NOT_FOUND);
  if (!held_->Remove(0)) return false;
  held_.reset();
  return true;
}

bool GetDiskFreeSpaceEx(std::string_view path, std::uint64_t* freeToCaller, std::uint64_t* total,
                        std::uint64_t* totalFree) {
  const HeldPlace place(path);
  struct statx st {};
  const HostPath* host = ResolveExisting(place, st);
  if (host == nullptr) return false;
  const int fd = OpenPath(*host);
  if (fd < 0) return Fail(ErrorFromErrno(errno));
  struct statvfs vfs {};
  const int result = ::fstatvfs(fd, &vfs);
  const int error = errno;
  ::close(fd);
  if (result != 0) return Fail(ErrorFromErrno(error));
  if (freeToCaller != nullptr) *freeToCaller = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  if (total != nullptr) *total = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  if (totalFree != nullptr) *totalFree = static_cast<std::uint64_t>(vfs.f_bfree) * vfs.f_frsize;
  return true;
}

}  // namespace plat
