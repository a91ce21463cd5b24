// Whole-file reads and locked, atomic rewrites of small store files.
//
// The profile files and the registry file are rewritten whole on every
// change. Another process (the administration program) may write the same
// file at the same moment, and a crash must never leave a torn file, so a
// rewrite holds an exclusive flock on the file's folder (the file itself is
// replaced by rename, so its inode cannot carry the lock), reads the current
// text under the lock, and replaces the file by a temporary file in the same
// folder that was fsynced before the rename.
//
// Readers keep what they parsed while the file's stamp stays the same, so
// that a scan of many keys does not read the file once per key.
//
// Internal to the platform layer: used by the profile and registry files and
// the whole-file rewrites of host_file.h only.
// Thread rule: any thread; two rewrites of files in one folder never overlap.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace plat::file_internal {

enum class ReadStatus { kOk, kMissing, kError };

// What identifies one version of a file: a rewrite renames a new inode into
// place and an edit in place changes the size or the modification time, so
// a changed file never keeps all of these (see ReadStampedFile for the one
// exception).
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

// The stamp of the file at path now; exists is false when it cannot be
// looked at (missing, or a folder on the way is not searchable).
FileStamp StampOf(const std::string& path);
// Whether the version stamped can no longer change without a new stamp:
// it was last changed before the clock tick that runs now.
bool StampSettled(const FileStamp& stamp);

// Reads the whole file into out. kMissing when it does not exist, kError
// when it exists but cannot be read or is no regular file (out is then
// unspecified).
ReadStatus ReadWholeFile(const std::string& path, std::string& out);

// ReadWholeFile, with the stamp of the file that was read. settled is false
// when the file changed within the clock tick in which the read began: a
// further change in that same tick could leave the stamp as it is, so such
// a text serves this one call and must be read again before it is trusted.
ReadStatus ReadStampedFile(const std::string& path, std::string& out, FileStamp& stamp,
                           bool& settled);

enum class Edit { kKeep, kReplace, kFail };

// Called under the lock with the file's current text (empty when the file
// is missing, existed false). kReplace writes the changed text back, kKeep
// leaves the file alone, kFail gives up.
using Editor = std::function<Edit(std::string& text, bool existed)>;

// What a replaced file keeps of its mode: all of it, or only what its
// owner may do with it (read and write), for a file that now holds a
// secret.
enum class KeepMode { kAsItWas, kOwnerOnly };

// For a writer that keeps the text it last wrote and wants to hand the new
// version to readers before they can see it at the name.
struct EditHooks {
  // Under the lock, with the stamp of the file there is now (not called
  // when there is none): true (text filled) when the caller still holds
  // the text of that version, so that it need not be read again; false
  // has the file read (its version is the one stamped, since no other
  // writer can change it under the lock).
  std::function<bool(const FileStamp& now, std::string& text)> known;
  // Just before the rename, with the new text and the stamp the file will
  // have at the name (a rename keeps it).
  std::function<void(const std::string& text, const FileStamp& stamp)> beforeRename;
  // Once the file is replaced: the new text, for the caller to keep.
  std::function<void(std::string&& text)> replaced;
};

// False when the file could not be read or written or the editor failed;
// the file is then exactly as it was. A new file gets mode 0600; a replaced
// one keeps its mode as keep says and, where the process may set it, its
// owner. The temporary file stays owner-only until it has replaced the
// file, so a crash never leaves a copy that others may read.
[[nodiscard]] bool EditFileLocked(const std::string& path, const Editor& edit,
                                  KeepMode keep = KeepMode::kAsItWas, const EditHooks& hooks = {});

// Replaces the file at path itself with text, under the same folder lock,
// for a program that writes secrets to a name an administrator gave it:
// unlike EditFileLocked, a symbolic link at path is never followed. A link
// there fails with ELOOP and stays as it is; one put there after that check
// is replaced by the rename, not written through. The new file is
// owner-only (0600) whatever the mode of the file it replaces, and keeps
// that file's owner where the process may set it. False (errno tells why)
// leaves path exactly as it was, for what the rule of trusted_file.h
// refuses at the name: EISDIR for a folder or other non-file, EMLINK for a
// file with other names, EPERM for a file of an account that is neither
// root nor this process's.
[[nodiscard]] bool ReplaceNameLocked(const std::string& path, const std::string& text);

// EditFileLocked for a file in a folder another account may write (a
// service's own files, written by root): the name is never followed, and
// only a regular file with one name whose owner is root, this process's
// account or owner is read and replaced (trusted_file.h). The new file is
// owner-only and keeps the old one's owner; a new name gets the owner of
// the folder when that is owner, else ours. The folder's lock is waited
// for kTrustedLockWaitMs at most: the account that owns the folder could
// hold it for ever (then EWOULDBLOCK). A file of more than limit bytes
// is not read: that account could leave one of any size (then EFBIG).
// False (errno as OpenTrustedFile says) leaves path exactly as it was.
inline constexpr int kTrustedLockWaitMs = 5000;
[[nodiscard]] bool EditTrustedFileLocked(const std::string& path, const Editor& edit, uid_t owner,
                                         std::uint64_t limit = UINT64_MAX);

// Reads the rest of the regular file open as fd into out, with its stat
// in st: kError when it is no regular file, when a read fails (errno the
// read's) or when it holds more than limit bytes, also by growing while
// it is read (EFBIG; out is then unspecified).
ReadStatus ReadOpenedFile(int fd, std::string& out, struct stat& st, std::uint64_t limit = UINT64_MAX);

// Removes the temporary files that a rewrite of path killed before its
// rename left behind (path + ".tmp" + six characters), under the same lock
// as the rewrites, so a rewrite in progress in another process is never
// cut short. False when the folder could not be read or a file could not
// be removed; true when the folder does not exist.
[[nodiscard]] bool RemoveStaleTemporaries(const std::string& path);

// Test seams: the next rewrite fails after the temporary file was written
// and before the rename, as a full disk would (the temporary file goes);
// or it stops there and leaves the temporary file, as a kill would.
void FailNextReplaceForTest();
void AbandonNextReplaceForTest();
// How many rewrites (replacements of a file by a new copy) were begun in
// this process, failed ones included.
std::uint64_t ReplacesForTest();
// Runs hook once, in the next rewrite, after the temporary file was written
// and just before the rename (to change what lies at the name meanwhile).
void BeforeNextRenameForTest(std::function<void()> hook);

}  // namespace plat::file_internal
