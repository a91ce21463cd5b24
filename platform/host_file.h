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
#include <string>
#include <string_view>

namespace plat {

// Reads the whole file while holding an exclusive lock on it, as an open
// without sharing does on Windows: while another process holds a lock on
// the file the read fails with 32. A file of limit bytes or more fails with
// 8 (it would not fit in memory); a folder with 5; a missing file with 2.
[[nodiscard]] bool ReadFileUnshared(const std::string& path, std::string& bytes, std::uint64_t limit);

// True when anything, a folder included, exists at path.
bool PathExists(const std::string& path);

// Replaces the file at path with bytes in one step: a temporary file beside
// it is written, flushed and renamed over it, under the folder lock of the
// profile writers. A new file is readable and writable by its owner only; a
// replaced one keeps its mode. On failure the file at path is exactly as it
// was and no temporary file remains (112 full disk, 19 read-only file
// system, 5 a folder at path or no access).
[[nodiscard]] bool ReplaceFileWhole(const std::string& path, std::string_view bytes);

// Copies the file from over the file to (replacing it, as ReplaceFileWhole
// does). On failure to is exactly as it was.
[[nodiscard]] bool CopyFileWhole(const std::string& from, const std::string& to);

}  // namespace plat
