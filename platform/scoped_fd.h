// ScopedFd: a file descriptor closed on every path out of a scope.
//
// Internal to the platform layer. Owned by the scope that made it; one
// thread at a time.
#pragma once

#include <unistd.h>

namespace plat::file_internal {

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  // Closes now so that the caller can check the result.
  bool Close() { return ::close(Release()) == 0; }
  // Hands the descriptor to the caller, who closes it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

}  // namespace plat::file_internal
