#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/object_name.h"

namespace plat {
namespace {

std::string ShmName(const std::string& name) { return "/" + internal::PlainObjectName(name); }

// Whether block (its status) is one the server of ownerFolder made: owned by
// root, the folder's owner or ourselves, and writable by nobody else, who
// could cut it short under a reader or write false figures.
bool IsServerBlock(const struct stat& block, const std::string& ownerFolder) {
  if (!S_ISREG(block.st_mode) || (block.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
  if (block.st_uid == 0 || block.st_uid == geteuid()) return true;
  struct stat folder {};
  return !ownerFolder.empty() && stat(ownerFolder.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) &&
         block.st_uid == folder.st_uid;
}

// Opens what lies at the name for reading without waiting: a pipe that
// another account put there would hold a plain open until someone writes
// to it. Nor is a link followed. What was opened is checked afterwards.
int OpenForReading(const std::string& shm) {
  return shm_open(shm.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
}

// The first size bytes of the object; false when it holds fewer.
bool ReadAt(int fd, void* buffer, std::size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pread(fd, bytes + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

constexpr int kCopyTries = 4;

}  // namespace

SharedMemory::SharedMemory(std::string name, void* data, std::size_t size)
    : name_(std::move(name)), data_(data), size_(size) {}

SharedMemory::~SharedMemory() {
  munmap(data_, size_);
  shm_unlink(name_.c_str());
}

std::unique_ptr<SharedMemory> SharedMemory::CreateFileMapping(const std::string& name,
                                                              std::size_t size) {
  std::string shm = ShmName(name);
  if (shm.size() < 2 || shm.find('/', 1) != std::string::npos || size == 0) {
    errno = EINVAL;
    return nullptr;
  }
  // Created fresh: a block left by a crashed server, or planted by another
  // account, is dropped rather than reused.
  shm_unlink(shm.c_str());
  int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  void* data = MAP_FAILED;
  // fchmod because the umask may have narrowed the mode given to shm_open.
  if (fchmod(fd, 0644) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0)
    data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  int err = errno;
  close(fd);
  if (data == MAP_FAILED) {
    shm_unlink(shm.c_str());
    errno = err;
    return nullptr;
  }
  return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(shm), data, size));
}

SharedMemoryView::SharedMemoryView(std::string name, int fd, std::size_t size, dev_t device, ino_t inode)
    : name_(std::move(name)), fd_(fd), size_(size), device_(device), inode_(inode) {}

SharedMemoryView::~SharedMemoryView() { close(fd_); }

std::unique_ptr<SharedMemoryView> SharedMemoryView::OpenFileMapping(const std::string& name,
                                                                    std::size_t size,
                                                                    const std::string& ownerFolder) {
  std::string shm = ShmName(name);
  if (shm.size() < 2 || shm.find('/', 1) != std::string::npos || size == 0) return nullptr;
  int fd = OpenForReading(shm);
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !IsServerBlock(st, ownerFolder) || static_cast<std::size_t>(st.st_size) < size) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<SharedMemoryView>(new SharedMemoryView(std::move(shm), fd, size, st.st_dev, st.st_ino));
}

bool SharedMemoryView::Read(void* buffer) const {
  // The writer stores each value whole, but the kernel's copy of a value
  // being stored may mix its old and new bytes: a copy counts once the
  // next one matches it. Rewrites come far apart, so the second copy
  // nearly always does.
  std::vector<unsigned char> again(size_);
  if (!ReadAt(fd_, buffer, size_)) return false;
  for (int tries = 0; tries < kCopyTries; ++tries) {
    if (!ReadAt(fd_, again.data(), size_)) return false;
    if (std::memcmp(again.data(), buffer, size_) == 0) break;
    std::memcpy(buffer, again.data(), size_);
  }
  return true;
}

bool SharedMemoryView::IsCurrent() const {
  int fd = OpenForReading(name_);
  if (fd < 0) return false;
  struct stat st {};
  const bool same = fstat(fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
  close(fd);
  return same;
}

}  // namespace plat
