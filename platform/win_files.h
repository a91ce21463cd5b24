// The Windows file calls the server makes, on the host's file system: files
// with share modes, attributes, times, folders, moves, free space and the
// first-file / next-file search.
//
// Paths are Windows paths mapped through the drive table (drive_table.h).
// Names match without regard to letter case (A-Z): each component is tried
// exactly first, else found by a scan of its folder, where an exact match
// wins, else the first in byte order; creating reuses an existing case
// variant. Host symbolic links are followed as the host follows them,
// except below a folder of the calling thread's reach (file_reach.h),
// where a link that leads out of that folder does not exist. Calls on a
// name (delete, move, create or remove a folder) act on a link itself,
// the others on what it leads to.
// As on Windows, a read-only file (no owner write bit) refuses writing and
// deleting even to root, and the share modes of open files are honoured
// within this process. Every call sets the thread's last error
// (last_error.h) when it fails. A call given a path resolves it; the calls
// of held_place.h act on a path resolved once for several calls.
//
// Example:
//   FileHandle f = CreateFile("C:\\ftp\\a.txt", GENERIC_WRITE, FILE_SHARE_READ,
//                             CREATE_ALWAYS, 0);
//   if (f == nullptr) return GetLastError();   // 5, 32, 3, ...
//   DWORD written = 0;
//   WriteFile(f, data, size, &written);
//   CloseHandle(f);
//
// Thread rule: every call may be made from any thread; one handle is used
// by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/file_identity.h"
#include "platform/last_error.h"

namespace plat {

namespace internal {
struct FileObject;
struct FindObject;
}  // namespace internal
using FileHandle = internal::FileObject*;
using FindHandle = internal::FindObject*;

// 100-nanosecond units since 1601-01-01 UTC, in two halves.
struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};
inline std::uint64_t FileTimeValue(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}
inline FILETIME MakeFileTime(std::uint64_t value) {
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// A host symbolic link, in search results.
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD DELETE = 0x00010000u;
// With GENERIC_WRITE: every write goes to the end of the file, whoever
// else writes it meanwhile.
constexpr DWORD FILE_APPEND_DATA = 0x4;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

// Lets CreateFile open a folder (for its times).
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;

// Opens or creates a file. access: GENERIC_READ, GENERIC_WRITE, DELETE;
// share: FILE_SHARE_*; creation: CREATE_NEW (fails with 80 when it exists,
// also when something came to the name after the look: a name found free is
// made exclusively), CREATE_ALWAYS (empties an existing file), OPEN_EXISTING,
// OPEN_ALWAYS, TRUNCATE_EXISTING. A folder opens only with FILE_FLAG_BACKUP_SEMANTICS,
// and then for its times only. nullptr on failure: 2, 3, 5 (read-only file,
// folder, no access), 32 (share conflict), 80, 123, ...
FileHandle CreateFile(std::string_view path, DWORD access, DWORD share, DWORD creation, DWORD flags);
// A folder that an administrator names by its host path, outside every
// drive (a log folder under /var/log), held open for CreateFileIn and
// AppendToFileIn: reached as the host has it, links and all, the
// administrator's set-up. Relative: to the process's working folder.
FileHandle OpenHostFolder(std::string_view hostFolder);
// CreateFile of name, a plain name, in the folder that folder holds open
// (CreateFile of a folder with FILE_FLAG_BACKUP_SEMANTICS, or
// OpenHostFolder), wherever that folder is now. A link in name's place is
// neither followed nor created through (the open fails with 1921).
FileHandle CreateFileIn(FileHandle folder, std::string_view name, DWORD access, DWORD share, DWORD creation);
// A log line's way to its file: text appended to name, a plain name, in
// the folder that folder holds open, in one write at the end of the file
// whoever else writes it, the file made (0644) when missing. As
// CreateFileIn, a link in name's place is neither followed nor created
// through (1921); no share mode or read-only attribute stands in the way,
// as for any log writer.
bool AppendToFileIn(FileHandle folder, std::string_view name, std::string_view text);

// A file that its open emptied and that was written again is written out
// by the file system when it closes (ext4), which for a large upload takes
// as long as the writing did: such a close runs on a background thread,
// the file being free for others at once. At most kBackgroundCloseLimit
// closes wait there; past that, CloseHandle closes at once itself.
bool CloseHandle(FileHandle file);
inline constexpr std::size_t kBackgroundCloseLimit = 64;
// The background closes not done yet.
std::size_t PendingBackgroundCloses();
// Test seams: another limit (kBackgroundCloseLimit restores it); a paused
// closer takes no close in hand until it goes on.
void SetBackgroundCloseLimitForTesting(std::size_t limit);
void PauseBackgroundClosesForTesting(bool paused);
// Test seam: run once, in the next CreateFile or CreateDirectory that
// makes a name it found free, between that look and the exclusive make.
void SetBeforeNameMadeForTesting(std::function<void()> hook);
// Test seam: run once, in the next delete, removal or move of a name,
// between the look at what the name holds and the act on it.
void SetBeforeNameTakenForTesting(std::function<void()> hook);
// Test seam: run once, in the next of those calls that puts back what it
// moved aside, before it does.
void SetBeforePutBackForTesting(std::function<void()> hook);
// Test seam: run once, in the next of those calls, while what it took lies
// in the folder it made for the act, before it is compared there.
void SetWhileHeldForTesting(std::function<void()> hook);

// Reads up to size bytes; *read 0 with true at the end of the file.
bool ReadFile(FileHandle file, void* buffer, DWORD size, DWORD* read);
// The system's descriptor of an open file, for sending it straight to a
// socket; -1 for a null handle. It stays the file's: never closed by callers.
int FileDescriptor(FileHandle file);
// Writes all size bytes unless an error (112 for a full disk) stops it;
// *written tells how many went out.
bool WriteFile(FileHandle file, const void* buffer, DWORD size, DWORD* written);
// Moves the file position; a position past the end is allowed, a negative
// one fails with 131. newPosition may be null.
bool SetFilePointerEx(FileHandle file, std::int64_t distance, std::int64_t* newPosition, DWORD method);
// Cuts or extends the file at the current position.
bool SetEndOfFile(FileHandle file);
bool GetFileSizeEx(FileHandle file, std::int64_t* size);
// Each output may be null. Creation is the birth time where the host file
// system keeps one, else the last-write time.
bool GetFileTime(FileHandle file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
// Sets access and last-write time (null keeps one). The host keeps no
// settable creation time: a creation time is accepted and not stored.
bool SetFileTime(FileHandle file, const FILETIME* creation, const FILETIME* lastAccess, const FILETIME* lastWrite);

// FILE_ATTRIBUTE_* of a file or folder, or INVALID_FILE_ATTRIBUTES.
// Read-only: no owner write bit; hidden: a name starting with '.'.
DWORD GetFileAttributes(std::string_view path);
// Sets or clears read-only (all write bits off / the owner write bit on)
// of a file; a folder's write bits stay as they are. Hidden follows the
// name and cannot be changed: asking for another hidden state fails with
// 5. Other bits are ignored.
bool SetFileAttributes(std::string_view path, DWORD attributes);

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;  // 0 for folders
  DWORD nFileSizeLow = 0;
};
bool GetFileAttributesEx(std::string_view path, WIN32_FILE_ATTRIBUTE_DATA* data);
// Its size as one number.
inline std::int64_t FileSizeOf(const WIN32_FILE_ATTRIBUTE_DATA& data) {
  return static_cast<std::int64_t>((std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
}
// The same of an open file, in one read of its status; hidden is not told
// (a handle has no name).
bool GetFileInformationByHandle(FileHandle file, WIN32_FILE_ATTRIBUTE_DATA* data);
// Which file or folder of the host a path names now, read through the
// thread's reach.
bool GetFileIdentity(std::string_view path, FileIdentity* identity);
// Which file an open handle holds, wherever its name is now.
bool GetFileIdentity(FileHandle file, FileIdentity* identity);
// Whether the name itself is a host link, wherever it leads and whether or
// not the thread's reach would follow it: the name that DeleteFile,
// RemoveDirectory and MoveFileEx then act on. The last error is kept.
bool IsLinkName(std::string_view path);

// Fails for a folder (5), a read-only file (5) or a file open without
// FILE_SHARE_DELETE (32). A host link is deleted itself, never what it
// leads to; one that the reach follows to a folder is a folder (5).
// DeleteFile, a link's RemoveDirectory and MoveFileEx act only on what
// they looked at: another file or link put in the name since then (by
// another program) stays where it is, and the call fails (32). Should
// another program take the name while the call puts the thing back, it
// stays beside the name, and the call on a held place tells where
// (HeldPlace::leftAt).
bool DeleteFile(std::string_view path);
// One folder; its parent must exist (3). An existing name in any letter
// case fails with 183.
bool CreateDirectory(std::string_view path);
// An empty folder (145 otherwise); never a drive or share root. A host
// link is removed itself, never what its folder holds, unless the reach
// follows it to a file (267).
bool RemoveDirectory(std::string_view path);
// Renames or moves a file or folder. Never replaces an existing target
// (183); a target that differs from the source only in letter case renames
// it. With MOVEFILE_COPY_ALLOWED a file moves to another host file system by
// copy and delete; a folder cannot (17), nor a host link, which is moved
// itself and never copied.
bool MoveFileEx(std::string_view from, std::string_view to, DWORD flags);

// Bytes of the file system that holds path; each output may be null.
bool GetDiskFreeSpaceEx(std::string_view path, std::uint64_t* freeToCaller, std::uint64_t* total,
                        std::uint64_t* totalFree);

struct WIN32_FIND_DATA {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  char cFileName[260] = {};
};

// Starts a search of folder\pattern: '*' and '?' match without regard to
// letter case, "*" and "*.*" match every name; a pattern without them
// finds the one entry the other calls find under that name (the exact
// name, else its first case variant in byte order). Results come in
// case-insensitive name order, "." and ".." first in a folder that is not a
// drive or share root. Host names that no Windows path can reach (holding
// '\', ':', '*', '?', '"', '<', '>', '|', control characters, or ending in
// a dot or blank) are left out. nullptr when nothing matches (2) or the
// folder does not exist (3).
FindHandle FindFirstFile(std::string_view pattern, WIN32_FIND_DATA* data);
// False with 18 after the last result.
bool FindNextFile(FindHandle find, WIN32_FIND_DATA* data);
bool FindClose(FindHandle find);
// Whether a host link below the reach folder led the search to the folder
// it reads; hostFolder is then that folder's real path (no link in it),
// where its entries lie, for the caller's own questions of them.
bool FindReadThroughLink(FindHandle find, std::string& hostFolder);
// Whether the search met a host link among its entries and, within a
// reach, showed it or left it out by the place it leads to: what it shows
// then also depends on places the folder's own change notification does
// not watch.
bool FindJudgedLinks(FindHandle find);

}  // namespace plat
