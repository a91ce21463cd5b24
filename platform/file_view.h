// A read-only view of a stretch of an open file, mapped into memory, so
// that a send can take the bytes straight from the file cache instead of
// through a buffer of our own (one copy fewer per byte).
//
// Only system calls may read a view. A file that someone cuts short while
// it is mapped makes plain reads of the lost part raise SIGBUS; a system
// call given such an address fails with EFAULT instead, so handing the view
// to send is safe and reading it in user code is not.
//
// Owner: the transfer that maps it; one thread. Moving only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win_files.h"

namespace plat {

class FileView {
 public:
  FileView() = default;
  ~FileView() { Reset(); }
  FileView(FileView&& other) noexcept;
  FileView& operator=(FileView&& other) noexcept;
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;

  // Maps length bytes from offset (any offset >= 0; length > 0), dropping
  // the previous view. False with the last error set when the file cannot
  // be mapped (a pipe or device, no memory): read it instead.
  bool Map(FileHandle file, std::int64_t offset, std::size_t length);
  void Reset();

  const char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

// Whether an open file is a regular file, which a socket can send from
// directly (SendFromFile); pipes and devices are read instead.
bool IsRegularFile(FileHandle file);

}  // namespace plat
