// Named shared memory that other programs read (the performance block).
//
// POSIX shared memory under the plain name (a "Global\" prefix is dropped).
// The creator always makes a fresh object, so no other process can hand the
// server a block it prepared; mode 0644 lets other accounts read it. The
// object is unmapped and its name removed when it is destroyed.
//
// Thread rule: created and destroyed on one thread; the mapping itself may
// be read from anywhere.
#pragma once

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

// Copies size bytes from the start of the named block another program
// created, read-only; false when it does not exist or is smaller.
[[nodiscard]] bool ReadSharedMemory(const std::string& name, void* out, std::size_t size);

}  // namespace plat
