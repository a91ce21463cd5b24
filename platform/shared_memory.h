// SharedMemory, SharedMemoryView: named shared memory that other programs
// read (the performance block).
//
// POSIX shared memory under the plain name (a "Global\" prefix is dropped).
// The creator always makes a fresh object, so no other process can hand the
// server a block it prepared; mode 0644 lets other accounts read it. The
// object is unmapped and its name removed when it is destroyed. Readers
// copy it through a read-only SharedMemoryView, which accepts only a block
// made by the server it looks for, and never remove it.
//
// Thread rule: created and destroyed on one thread; the mapping and a
// view's reads may be used from anywhere.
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

// A read-only view of a block another process created. Each read copies
// the block (pread) instead of mapping it: the block's owner may cut it at
// any moment, and a mapping read past the block's end kills the reader
// (SIGBUS) however closely its length was checked just before.
class SharedMemoryView {
 public:
  ~SharedMemoryView();
  SharedMemoryView(const SharedMemoryView&) = delete;
  SharedMemoryView& operator=(const SharedMemoryView&) = delete;

  // Opens the block made by the server whose runtime folder is
  // ownerFolder, for reads of its first size bytes: owned by root, by that
  // folder's owner or by this process's own account, and writable by its
  // owner alone (the 0644 that CreateFileMapping gives). Null when no block
  // of that name exists, when it is smaller than size, when anything but a
  // plain object lies at the name (a pipe or a link, which any account may
  // put in the shared folder; neither is followed nor waited on), or when
  // another account made it or may write it: such a block could show false
  // figures.
  static std::unique_ptr<SharedMemoryView> OpenFileMapping(const std::string& name, std::size_t size,
                                                           const std::string& ownerFolder);

  // Copies the block's first size() bytes into buffer (size() bytes);
  // false (buffer then unspecified) when the block is now shorter, having
  // been cut since it was opened.
  [[nodiscard]] bool Read(void* buffer) const;
  std::size_t size() const { return size_; }

  // True while the name still names the opened block. A writer that ends
  // removes the name and a new one makes a fresh block, which a view held
  // across that never shows.
  bool IsCurrent() const;

 private:
  SharedMemoryView(std::string name, int fd, std::size_t size, dev_t device, ino_t inode);
  std::string name_;
  int fd_;
  std::size_t size_;
  dev_t device_;
  ino_t inode_;
};

}  // namespace plat
