// SharedMemory, SharedMemoryView: named shared memory that other programs
// read (the performance block).
//
// POSIX shared memory under the plain name (a "Global\" prefix is dropped).
// The creator always makes a fresh object, so no other process can hand the
// server a block it prepared; mode 0644 lets other accounts read it. The
// object is unmapped and its name removed when it is destroyed. Readers map
// it read-only through a SharedMemoryView, which accepts only a block made by
// the server it looks for, and never remove it.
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

// A read-only view of a block another process created. The view keeps the
// block's descriptor, so that each read can first check the block is still
// as long as the mapping (see data()).
class SharedMemoryView {
 public:
  ~SharedMemoryView();
  SharedMemoryView(const SharedMemoryView&) = delete;
  SharedMemoryView& operator=(const SharedMemoryView&) = delete;

  // Maps the first size bytes of the block made by the server whose runtime
  // folder is ownerFolder: owned by root, by that folder's owner or by this
  // process's own account, and writable by its owner alone (the 0644 that
  // CreateFileMapping gives). Null when no block of that name exists, when
  // it is smaller than size, or when another account made it or may write
  // it: such a block could show false figures, or be cut short to crash
  // the reader.
  static std::unique_ptr<SharedMemoryView> OpenFileMapping(const std::string& name, std::size_t size,
                                                           const std::string& ownerFolder);

  // The mapped bytes, or null when the block is now shorter than size:
  // reading the mapping past the block's end would kill the process
  // (SIGBUS). Checked on every call, so read at once and ask again for the
  // next read; only the block's owner can cut it in between.
  const void* data() const;
  std::size_t size() const { return size_; }

  // True while the name still names the mapped block. A writer that ends
  // removes the name and a new one makes a fresh block, which a view held
  // across that never shows.
  bool IsCurrent() const;

 private:
  SharedMemoryView(std::string name, int fd, const void* data, std::size_t size, dev_t device, ino_t inode);
  std::string name_;
  int fd_;
  const void* data_;
  std::size_t size_;
  dev_t device_;
  ino_t inode_;
};

}  // namespace plat
