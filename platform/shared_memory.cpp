#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

SharedMemoryView::SharedMemoryView(std::string name, int fd, const void* data, std::size_t size,
                                   dev_t device, ino_t inode)
    : name_(std::move(name)), fd_(fd), data_(data), size_(size), device_(device), inode_(inode) {}

SharedMemoryView::~SharedMemoryView() {
  munmap(const_cast<void*>(data_), size_);
  close(fd_);
}

std::unique_ptr<SharedMemoryView> SharedMemoryView::OpenFileMapping(const std::string& name,
                                                                    std::size_t size,
                                                                    const std::string& ownerFolder) {
  std::string shm = ShmName(name);
  if (shm.size() < 2 || shm.find('/', 1) != std::string::npos || size == 0) return nullptr;
  int fd = shm_open(shm.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* data = MAP_FAILED;
  // A shorter object would fault the reader past its end.
  if (fstat(fd, &st) == 0 && IsServerBlock(st, ownerFolder) && static_cast<std::size_t>(st.st_size) >= size)
    data = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  return std::unique_ptr<SharedMemoryView>(
      new SharedMemoryView(std::move(shm), fd, data, size, st.st_dev, st.st_ino));
}

const void* SharedMemoryView::data() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0 || static_cast<std::size_t>(st.st_size) < size_) return nullptr;
  return data_;
}

bool SharedMemoryView::IsCurrent() const {
  int fd = shm_open(name_.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st {};
  const bool same = fstat(fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
  close(fd);
  return same;
}

}  // namespace plat
