// FileIdentity: which file or folder of the host something is: the device,
// the inode's number there, and the kernel's file handle of the inode
// (name_to_handle_at), which holds the inode's generation. A plain value:
// any thread. Filled by plat::GetFileIdentity (win_files.h), from a name
// or from an open file.
//
// What equal identities prove:
// - ext4, xfs, btrfs, tmpfs: the same inode, not merely the same number.
//   These file systems give an inode number back to the next file made
//   (ext4 did so here in 49 of 50 remove-and-make tries), but the
//   handle's generation changes with every new inode, so a file or folder
//   made in the place of a removed one has another identity. tmpfs also
//   numbers its inodes afresh, so there the number alone would tell them
//   apart for a long time.
// - A file system that gives no handles (name_to_handle_at answers
//   EOPNOTSUPP: some network, fuse and pseudo file systems): the device and
//   the number only, as both sides then have no handle. A file made in the
//   place of a removed one can have the same identity there.
// One file keeps its identity when renamed or moved within its device.
#pragma once

#include <array>
#include <compare>
#include <cstdint>

namespace plat {

struct FileIdentity {
  // The largest handle the kernel gives (MAX_HANDLE_SZ).
  static constexpr std::uint32_t kHandleBytes = 128;
  std::uint64_t device = 0;
  std::uint64_t number = 0;
  bool folder = false;
  // The handle's type and bytes; handleSize 0 where the file system gives
  // none. Bytes past handleSize stay zero.
  std::int32_t handleType = 0;
  std::uint32_t handleSize = 0;
  std::array<unsigned char, kHandleBytes> handle{};
  auto operator<=>(const FileIdentity&) const = default;
};

}  // namespace plat
