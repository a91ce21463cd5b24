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

namespace plat::file_internal {
namespace {

std::atomic<bool> g_fail_next_replace{false};

// Temporary files are named path + ".tmp" + six letters (mkostemp).
constexpr const char* kTemporarySuffix = ".tmp";
constexpr std::size_t kTemporaryLetters = 6;

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now so that the caller can check the result.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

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

std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A writer killed between making its temporary file and the rename leaves
// it behind. Every writer of path holds the folder's lock while its own is
// out, so under the lock any temporary of path is such a leftover.
void RemoveLeftovers(const std::string& path, int folder_fd) {
  const std::string prefix = BaseName(path) + kTemporarySuffix;
  const int listing = ::dup(folder_fd);
  if (listing < 0) return;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name.size() == prefix.size() + kTemporaryLetters && name.starts_with(prefix)) {
      ::unlinkat(folder_fd, entry->d_name, 0);
    }
  }
  ::closedir(dir);
}

// Writes text to a fresh temporary file beside path and renames it over
// path. The temporary file is removed on every failure.
bool ReplaceFile(const std::string& path, const std::string& text, const struct stat* old,
                 int folder_fd) {
  std::string temp = path + kTemporarySuffix + std::string(kTemporaryLetters, 'X');
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  mode_t mode = old != nullptr ? (old->st_mode & 07777) : 0600;
  bool ok = WriteAll(fd.get(), text) && ::fchmod(fd.get(), mode) == 0;
  if (ok && old != nullptr && (old->st_uid != ::geteuid() || old->st_gid != ::getegid())) {
    // Only a privileged writer may hand the file back to its owner; for
    // anyone else the owner already is the writer or the folder's rules
    // decide, so a refusal here is expected and not an error.
    (void)::fchown(fd.get(), old->st_uid, old->st_gid);
  }
  ok = ok && ::fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  if (ok && g_fail_next_replace.exchange(false)) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // The rename itself must reach the disk before the caller is told.
  return ::fsync(folder_fd) == 0;
}

}  // namespace

FileStamp StampOf(const std::string& path) {
  FileStamp stamp;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtime = st.st_mtim;
  return stamp;
}

ReadStatus ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? ReadStatus::kMissing : ReadStatus::kError;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ReadStatus::kError;
  char block[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::kError;
    }
    if (n == 0) return ReadStatus::kOk;
    out.append(block, static_cast<std::size_t>(n));
  }
}

bool EditFileLocked(const std::string& given_path, const Editor& edit) {
  if (given_path.empty()) return false;
  const std::string path = ResolveTarget(given_path);
  Fd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return false;
  while (::flock(folder.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  // The lock goes with the folder descriptor when it is closed.
  std::string text;
  ReadStatus status = ReadWholeFile(path, text);
  if (status == ReadStatus::kError) return false;
  struct stat old {};
  bool existed = status == ReadStatus::kOk;
  if (existed && ::stat(path.c_str(), &old) != 0) return false;
  switch (edit(text, existed)) {
    case Edit::kKeep:
      return true;
    case Edit::kFail:
      return false;
    case Edit::kReplace:
      break;
  }
  RemoveLeftovers(path, folder.get());
  return ReplaceFile(path, text, existed ? &old : nullptr, folder.get());
}

void FailNextReplaceForTest() { g_fail_next_replace = true; }

}  // namespace plat::file_internal
