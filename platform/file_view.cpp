/*
 * Maps a stretch of an open file read-only and keeps two pairs: the page-aligned mapping that
 * munmap needs, and the pointer and size that callers see. Map and move assignment drop the old
 * mapping through Reset first, so a view holds at most one. A failed Map leaves the view empty.
 */
#include "platform/file_view.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/host_path.h"
#include "platform/last_error.h"

namespace plat {

FileView::FileView(FileView&& other) noexcept { *this = std::move(other); }

FileView& FileView::operator=(FileView&& other) noexcept {
  if (this != &other) {
    Reset();
    // After Reset this side is null and zero, so the swaps leave the source empty and its
    // destructor unmaps nothing.
    std::swap(mapping_, other.mapping_);
    std::swap(mappingSize_, other.mappingSize_);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
  }
  return *this;
}

bool IsRegularFile(FileHandle file) {
  struct stat st {};
  const int fd = FileDescriptor(file);
  return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool FileView::Map(FileHandle file, std::int64_t offset, std::size_t length) {
  Reset();
  const int fd = FileDescriptor(file);
  if (fd < 0 || offset < 0 || length == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // A mapping starts on a page boundary; the view starts inside it.
  static const std::int64_t page = ::sysconf(_SC_PAGESIZE);
  // With 4096-byte pages, offset 100001 gives start 98304 and lead 1697.
  const std::int64_t start = offset - offset % page;
  const std::size_t lead = static_cast<std::size_t>(offset - start);
  void* mapping = ::mmap(nullptr, lead + length, PROT_READ, MAP_SHARED, fd, start);
  if (mapping == MAP_FAILED) {
    SetLastError(internal::ErrorFromErrno(errno));
    return false;
  }
  mapping_ = mapping;
  mappingSize_ = lead + length;
  data_ = static_cast<const char*>(mapping) + lead;
  size_ = length;
  return true;
}

void FileView::Reset() {
  if (mapping_ != nullptr) ::munmap(mapping_, mappingSize_);
  mapping_ = nullptr;
  mappingSize_ = 0;
  data_ = nullptr;
  size_ = 0;
}

}  // namespace plat
