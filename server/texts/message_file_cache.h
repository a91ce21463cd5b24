// The cache of message files (sign-on, sign-off, folder-change and login
// messages): each file's lines as last read, reread when the file changes,
// dropped after 5,000 idle seconds.
//
// A file is opened at every load, confined as the caller says
// (confined_open.h), so that a link made after its path was accepted
// cannot show another file; the cache is keyed by where the opened file
// lies on the host, and an entry serves only while that file keeps the
// last-write time and size it had when read. The file is read in blocks
// through the platform's Windows file calls, so paths are Windows paths
// mapped by the drive table. Lines longer than 194 characters go on as the
// next line; a CR before LF is dropped and any other CR becomes a blank,
// since these lines become reply lines. Clients can make folder-change
// messages appear in their own folders, so the cache is bounded: at most
// the first 64 KiB and 1,000 lines of a file, and at most 256 files, the
// least recently used leaving first.
//
// RMessage owns the process-wide instance; tests make their own.
// Thread rule: server thread only; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/runtime/confinement.h"

// plat::FileHandle, spelt out: the platform's file header clashes with
// names beside the settings stores.
namespace plat::internal {
struct FileObject;
}

// One cached file.
struct RMessageFile {
  std::vector<std::string> lines;
  std::int64_t lastUse = 0;    // seconds on the loop clock, of the last load or use
  std::uint64_t modified = 0;  // last-write time at load, 100 ns units
  std::int64_t size = 0;       // bytes at load
};

class RMessageFileCache {
 public:
  static constexpr std::size_t kLineChars = 194;
  static constexpr std::int64_t kMaxFileBytes = 64 * 1024;
  static constexpr std::size_t kMaxLines = 1000;
  static constexpr std::size_t kMaxFiles = 256;
  static constexpr std::int64_t kIdleSeconds = 5000;

  // Copies the lines of the file at path into lines, from the cache when the
  // file has not changed since it was read, else from the disk. False, with
  // lines untouched, for a missing or unreadable path, one that is not a
  // regular file, or one that where does not hold; *result (when asked
  // for) tells which.
  [[nodiscard]] bool Load(std::string_view path, std::vector<std::string>& lines, const RConfinement& where,
                          RConfinedResult* result = nullptr);

  // Drops the files unused for more than kIdleSeconds.
  void Expire();

  std::size_t size() const { return files_.size(); }

 private:
  // The lines of the open file at location, from the cache while the file
  // has not changed, else read from it.
  bool Serve(plat::internal::FileObject* file, const std::string& location, std::vector<std::string>& lines);
  void MakeRoom();

  // By host location: another letter case there is another file.
  std::map<std::string, RMessageFile> files_;
};
