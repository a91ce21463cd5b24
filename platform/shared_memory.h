// SharedMemory, SharedMemoryView: named shared memory that other programs
// read (the performance block).
//
// POSIX shared memory under the plain name (a "Global\" prefix is dropped).
// The creator always makes a fresh object, so no other process can hand the
// server a block it prepared; mode 0644 lets other accounts read it. The
// object is unmapped and its name removed when it is destroyed. Readers map
// it read-only through a SharedMemoryView and never remove it.
//
// Thread rule: created and destroyed on one thread; the mapping itself may
// be read from anywhere.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

namespace plat {

class SharedMemory {
 public:
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // A zero-filled block of size bytes, mapped for writing; null (errno set)
  // when it cannot be made.
  static std::unique_ptr<SharedMemory> CreateFileMapping(const std::string& name,
                                                         std::size_t size);

  void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  SharedMemory(std::string name, void* data, std::size_t size);
  std::string name_;
  void* data_;
  std::size_t size_;
};

// A read-only view of a block another process created.
class SharedMemoryView {
 public:
  ~SharedMemoryView();
  SharedMemoryView(const SharedMemoryView&) = delete;
  SharedMemoryView& operator=(const SharedMemoryView&) = delete;

  // Maps the first size bytes of the block; null when no block of that
  // name exists or it is smaller than size.
  static std::unique_ptr<SharedMemoryView> OpenFileMapping(const std::string& name,
                                                           std::size_t size);

  const void* data() const { return data_; }
  std::size_t size() const { return size_; }

  // True while the name still names the mapped block. A writer that ends
  // removes the name and a new one makes a fresh block, which a view held
  // across that never shows.
  bool IsCurrent() const;

 private:
  SharedMemoryView(std::string name, const void* data, std::size_t size, dev_t device, ino_t inode);
  std::string name_;
  const void* data_;
  std::size_t size_;
  dev_t device_;
  ino_t inode_;
};

// Copies size bytes from the start of the named block another program
// created, read-only; false when it does not exist or is smaller.
[[nodiscard]] bool ReadSharedMemory(const std::string& name, void* out, std::size_t size);

}  // namespace plat
