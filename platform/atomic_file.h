// Whole-file reads and locked, atomic rewrites of small store files.
//
// The profile files and the registry file are rewritten whole on every
// change. Another process (the administration program) may write the same
// file at the same moment, and a crash must never leave a torn file, so a
// rewrite holds an exclusive flock on the file's folder (the file itself is
// replaced by rename, so its inode cannot carry the lock), reads the current
// text under the lock, and replaces the file by a temporary file in the same
// folder that was fsynced before the rename. A writer killed in between
// leaves its temporary file; the next rewrite under the lock removes it.
//
// Internal to the platform layer: used by profile.cpp and registry.cpp only.
// Thread rule: any thread; two rewrites of files in one folder never overlap.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <string>

namespace plat::file_internal {

// What identifies one version of a file: a rewrite renames a new inode into
// place, so a changed file never keeps all of these. Readers keep a parsed
// file while its stamp stays the same.
struct FileStamp {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{};

  bool operator==(const FileStamp& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

// The stamp of the file now; exists is false when it cannot be looked at.
FileStamp StampOf(const std::string& path);

enum class ReadStatus { kOk, kMissing, kError };

// Reads the whole file into out. kMissing when it does not exist, kError
// when it exists but cannot be read (out is then unspecified).
ReadStatus ReadWholeFile(const std::string& path, std::string& out);

enum class Edit { kKeep, kReplace, kFail };

// Called under the lock with the file's current text (empty when the file
// is missing, existed false). kReplace writes the changed text back, kKeep
// leaves the file alone, kFail gives up.
using Editor = std::function<Edit(std::string& text, bool existed)>;

// False when the file could not be read or written or the editor failed;
// the file is then exactly as it was. A new file gets mode 0600; a replaced
// one keeps its mode and, where the process may set it, its owner.
[[nodiscard]] bool EditFileLocked(const std::string& path, const Editor& edit);

// Test seam: the next rewrite fails after the temporary file was written
// and before the rename, as a full disk or a crash at that point would.
void FailNextReplaceForTest();

}  // namespace plat::file_internal
