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

bool ReadSharedMemory(const std::string& name, void* out, std::size_t size) {
  const std::string shm = ShmName(name);
  if (shm.size() < 2 || shm.find('/', 1) != std::string::npos || size == 0) return false;
  const int fd = shm_open(shm.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  struct stat st {};
  void* view = fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= size
                   ? mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
  close(fd);
  if (view == MAP_FAILED) return false;
  std::memcpy(out, view, size);
  munmap(view, size);
  return true;
}

}  // namespace plat
