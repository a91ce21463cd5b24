#include "platform/host_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "platform/atomic_file.h"
#include "platform/host_path.h"
#include "platform/last_error.h"

namespace plat {
namespace {

using internal::ErrorFromErrno;
using internal::Fail;

bool FailErrno() { return Fail(errno != 0 ? ErrorFromErrno(errno) : ERROR_GEN_FAILURE); }

// A file opened to be read whole, closed on every path out, keeping errno
// for the caller.
class Descriptor {
 public:
  Descriptor() = default;
  ~Descriptor() {
    if (fd_ >= 0) {
      const int saved = errno;
      ::close(fd_);
      errno = saved;
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

  // Opens path, once: as OpenTrustedFile takes it with an owner, else with
  // flags. True for a regular file, its status then in st; else false with
  // the last error (681 for a link the open refused, 5 for anything but a
  // regular file).
  bool OpenRegular(const std::string& path, std::optional<uid_t> owner, int flags, struct stat& st) {
    fd_ = owner ? OpenTrustedFile(path, O_RDONLY, *owner) : ::open(path.c_str(), flags);
    if (fd_ < 0) return errno == ELOOP ? Fail(ERROR_STOPPED_ON_SYMLINK) : FailErrno();
    if (::fstat(fd_, &st) != 0) return FailErrno();
    return S_ISREG(st.st_mode) || Fail(ERROR_ACCESS_DENIED);
  }

 private:
  int fd_ = -1;
};

// Reads the rest of the open file into bytes; a file of limit bytes or
// more, or one that grows to it while being read, fails with 8.
bool ReadOpened(int fd, std::string& bytes, std::uint64_t limit) {
  struct stat st {};
  if (limit > 0 && file_internal::ReadOpenedFile(fd, bytes, st, limit - 1) == file_internal::ReadStatus::kOk) {
    return true;
  }
  return limit == 0 || errno == EFBIG ? Fail(ERROR_NOT_ENOUGH_MEMORY) : FailErrno();
}

}  // namespace

bool ReadFileUnshared(const std::string& path, std::string& bytes, std::uint64_t limit,
                      std::optional<uid_t> owner) {
  bytes.clear();
  // O_NONBLOCK: a pipe at the name must not hold the open.
  Descriptor fd;
  struct stat st {};
  if (!fd.OpenRegular(path, owner, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, st)) return false;
  // The lock goes with the descriptor; it is only held while reading.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? Fail(ERROR_SHARING_VIOLATION) : FailErrno();
  }
  return ReadOpened(fd.get(), bytes, limit);
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0;
}

bool ReplaceFileWhole(const std::string& path, std::string_view bytes, uid_t owner) {
  errno = 0;
  const bool replaced =
      owner == kNoOtherOwner
          ? file_internal::ReplaceNameLocked(path, std::string(bytes))
          : file_internal::EditTrustedFileLocked(
                path,
                [&bytes](std::string& text, bool) {
                  text.assign(bytes);
                  return file_internal::Edit::kReplace;
                },
                owner);
  if (replaced) return true;
  if (errno == EMLINK) return Fail(ERROR_ACCESS_DENIED);
  return errno == ELOOP ? Fail(ERROR_STOPPED_ON_SYMLINK) : FailErrno();
}

bool CopyFileWhole(const std::string& from, const std::string& to, uid_t owner) {
  std::string bytes;
  // The file itself, never what a link at its name leads to; O_NONBLOCK so
  // that a pipe at the name cannot hold the open.
  Descriptor fd;
  struct stat st {};
  if (!fd.OpenRegular(from, owner == kNoOtherOwner ? std::nullopt : std::optional(owner),
                      O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, st)) {
    return false;
  }
  if (!ReadOpened(fd.get(), bytes, std::numeric_limits<std::uint64_t>::max())) return false;
  return ReplaceFileWhole(to, bytes, owner);
}

}  // namespace plat
