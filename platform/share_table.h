// Internal to the file calls (win_files.h): the process-wide table of open
// files with their access and share modes, keyed by device and inode, so
// that opens, deletes and moves see each other as on Windows.
//
// Thread rule: any thread; the table has its own lock.
#pragma once

#include <compare>
#include <cstdint>

#include "platform/last_error.h"

namespace plat::internal {

struct FileKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileKey&) const = default;
};

// Registers an open of key with access (GENERIC_READ, GENERIC_WRITE,
// DELETE) and share (FILE_SHARE_*). Returns an ID for EndOpen, or 0 when an
// open already registered conflicts (a sharing violation).
std::uint64_t BeginOpen(FileKey key, DWORD access, DWORD share);
void EndOpen(FileKey key, std::uint64_t id);

// True when every open of key shares deleting (a delete or move may go on).
bool DeleteShared(FileKey key);

}  // namespace plat::internal
