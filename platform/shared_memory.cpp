#include "platform/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/object_name.h"

namespace plat {
namespace {

std::string ShmName(const std::string& name) { return "/" + internal::PlainObjectName(name); }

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

SharedMemoryView::SharedMemoryView(std::string name, const void* data, std::size_t size,
                                   dev_t device, ino_t inode)
    : name_(std::move(name)), data_(data), size_(size), device_(device), inode_(inode) {}

SharedMemoryView::~SharedMemoryView() { munmap(const_cast<void*>(data_), size_); }

std::unique_ptr<SharedMemoryView> SharedMemoryView::OpenFileMapping(const std::string& name,
                                                                    std::size_t size) {
  std::string shm = ShmName(name);
  if (shm.size() < 2 || shm.find('/', 1) != std::string::npos || size == 0) return nullptr;
  int fd = shm_open(shm.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* data = MAP_FAILED;
  // A shorter object would fault the reader past its end.
  if (fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= size)
    data = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  close(fd);
  if (data == MAP_FAILED) return nullptr;
  return std::unique_ptr<SharedMemoryView>(
      new SharedMemoryView(std::move(shm), data, size, st.st_dev, st.st_ino));
}

bool SharedMemoryView::IsCurrent() const {
  int fd = shm_open(name_.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st {};
  const bool same = fstat(fd, &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
  close(fd);
  return same;
}

bool ReadSharedMemory(const std::string& name, void* out, std::size_t size) {
  std::unique_ptr<SharedMemoryView> view = SharedMemoryView::OpenFileMapping(name, size);
  if (view == nullptr) return false;
  std::memcpy(out, view->data(), size);
  return true;
}

}  // namespace plat
