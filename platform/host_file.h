// Whole host files for a program that rewrites a settings file in one piece
// (the settings converter): a read that no other opener may hold locked, an
// existence test, and durable replacement under the same folder lock that
// every profile write takes (profile.h).
//
// Paths are host paths, not Windows paths. A call that fails sets the
// thread's last error (last_error.h).
// Thread rule: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/trusted_file.h"

namespace plat {

// Reads the whole file while holding an exclusive lock on it, as an open
// without sharing does on Windows: while another process holds a lock on
// the file the read fails with 32. A file of limit bytes or more fails with
// 8 (it would not fit in memory); a folder, a pipe or anything else that
// is no regular file with 5 (a pipe is never waited on); a missing file
// with 2. With an owner, the file is opened only as OpenTrustedFile takes
// it (trusted_file.h): a link fails with 681, a file with several names or
// of another account with 5.
[[nodiscard]] bool ReadFileUnshared(const std::string& path, std::string& bytes, std::uint64_t limit,
                                    std::optional<uid_t> owner = std::nullopt);

// True when anything, a folder or a symbolic link (dangling or not)
// included, exists at path.
bool PathExists(const std::string& path);

// Replaces the file at path with bytes in one step: a temporary file beside
// it, owner-only from its creation, is written, flushed and renamed over
// it, under the folder lock of the profile writers. The result is always
// readable and writable by its owner only, whatever the mode of the file it
// replaced (the files hold passwords), and keeps that file's owner where the
// process may set it; a file of another account than root or this
// process's, or one with other names (hard links), is never replaced (5;
// trusted_file.h). A symbolic link at
// path is never followed: it fails with 681 and stays as it is (one put
// there during the call is replaced, never written through). On failure the
// file at path is exactly as it was and no temporary file remains (112 full
// disk, 19 read-only file system, 5 a folder at path, a file of another
// account or no access).
//
// With an owner (other than kNoOtherOwner, trusted_file.h), for root
// writing into a folder that account owns: a file of that account is
// replaced too and keeps its owner, a new one gets the folder's owner when
// that is the account, and only a regular file with one name is replaced
// (a hard link or a pipe fails, as a link does).
[[nodiscard]] bool ReplaceFileWhole(const std::string& path, std::string_view bytes,
                                    uid_t owner = kNoOtherOwner);

// Copies the file from over the file to (replacing it, as ReplaceFileWhole
// does). A symbolic link at from is not read through either (681). On
// failure to is exactly as it was. With an owner, from is taken only as
// OpenTrustedFile takes it and to is replaced as above.
[[nodiscard]] bool CopyFileWhole(const std::string& from, const std::string& to, uid_t owner = kNoOtherOwner);

}  // namespace plat
