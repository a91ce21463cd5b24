#include "platform/host_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/atomic_file.h"
#include "platform/host_path.h"
#include "platform/last_error.h"

namespace plat {
namespace {

using internal::ErrorFromErrno;
using internal::Fail;

bool FailErrno() { return Fail(errno != 0 ? ErrorFromErrno(errno) : ERROR_GEN_FAILURE); }

// Closes a descriptor on every path out, keeping errno for the caller.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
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

 private:
  int fd_;
};

}  // namespace

bool ReadFileUnshared(const std::string& path, std::string& bytes, std::uint64_t limit) {
  bytes.clear();
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return FailErrno();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return FailErrno();
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // The lock goes with the descriptor; it is only held while reading.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? Fail(ERROR_SHARING_VIOLATION) : FailErrno();
  }
  if (static_cast<std::uint64_t>(st.st_size) >= limit) return Fail(ERROR_NOT_ENOUGH_MEMORY);
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char block[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailErrno();
    }
    if (n == 0) return true;
    // A file that grew while being read is held to the same limit.
    if (bytes.size() + static_cast<std::size_t>(n) >= limit) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    bytes.append(block, static_cast<std::size_t>(n));
  }
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool ReplaceFileWhole(const std::string& path, std::string_view bytes) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  errno = 0;
  const bool ok = file_internal::EditFileLocked(path, [&](std::string& text, bool /*existed*/) {
    text.assign(bytes);
    return file_internal::Edit::kReplace;
  });
  return ok || FailErrno();
}

bool CopyFileWhole(const std::string& from, const std::string& to) {
  std::string bytes;
  errno = 0;
  switch (file_internal::ReadWholeFile(from, bytes)) {
    case file_internal::ReadStatus::kOk:
      return ReplaceFileWhole(to, bytes);
    case file_internal::ReadStatus::kMissing:
      return Fail(ERROR_FILE_NOT_FOUND);
    case file_internal::ReadStatus::kError:
      break;
  }
  return errno != 0 ? FailErrno() : Fail(ERROR_ACCESS_DENIED);
}

}  // namespace plat
