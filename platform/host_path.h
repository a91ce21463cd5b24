// Internal to the file calls (win_files.h): a Windows path resolved to a
// host path through the drive table, with names matched without regard to
// letter case, kept inside the calling thread's reach (file_reach.h), and
// the host facts turned into Windows ones.
//
// Thread rule: free functions; any thread. A HostPath is used by one thread.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/drive_table.h"
#include "platform/file_reach.h"
#include "platform/last_error.h"
#include "platform/win_files.h"

namespace plat::internal {

// An owned descriptor, closed by the destructor; -1 for none.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  int release();

 private:
  int fd_ = -1;
};

struct WalkPlace;

struct HostPath {
  std::string path;          // the host path; the last name as given when missing
  std::string name;          // its last component as found ("" for a root)
  std::string given;         // its last component as the caller wrote it
  bool isRoot = false;       // a mapped drive or share root
  std::size_t depth = 0;     // components below the root
  bool exists = false;       // the last component exists
  bool parentExists = false; // every component before it is a folder
  bool statted = false;      // st holds the status of what path names (read on the way)
  bool notLink = false;      // the last name was seen on the way, and it is no host symbolic link
  struct statx st {};

  // Where a call acts on what path names: leaf inside the folder folderFd.
  // Free: no descriptor (at() is AT_FDCWD) and leaf is path, with links
  // followed as the host follows them. Confined: the real folder, opened
  // with no link on the way (shared when it is the reach folder itself,
  // which the thread keeps open), and a leaf that calls must not follow.
  std::shared_ptr<const UniqueFd> folderFd;
  std::string leaf;
  bool confined = false;
  std::string realFolder;  // confined: the real path of folderFd
  std::string realReach;   // confined: the real path of the reach folder
  // Confined: the reach folder as the reach names it, and the reach's
  // judge (null for none), both the thread's reach's, valid during the
  // call; linked: a host link below the reach folder was followed to
  // reach realFolder, so its entries are judged where they lie.
  std::string_view windowsReach;
  const LinkJudge* judge = nullptr;
  bool linked = false;
  std::string link;  // linked: the first link followed, its host path
  bool belowReach = false;  // resolved below a reach folder (ResolveInReach)
  // LastLink::kKeep below a reach folder where the last name is a link
  // (kept, refused or not followed): where the walk found it leads (not ok
  // when nowhere), for FollowKeptLink; null when the last name is none.
  std::shared_ptr<const WalkPlace> linkPlace;

  int folder() const { return folderFd ? folderFd->get() : -1; }
  int at() const { return folder() >= 0 ? folder() : AT_FDCWD; }
  int noFollow() const { return confined ? O_NOFOLLOW : 0; }
};

// What a link in the last place names to a call: open-like calls (open,
// status, search) reach its target; calls on names (delete, move, create
// a folder) act on the link itself; a search for one name shows the link
// with the status of its target. Inside a reach the link is checked
// against the reach folder either way, and its target is judged (the
// reach's LinkJudge) where the call reaches or shows it: a call on the
// name leaves the target as it is, so only the name's own place is
// judged, when a link on the way led there.
enum class LastLink { kFollow, kKeep, kShow };

// 0 or the Windows error of the mapping. A missing last component is no
// error here (exists = false, parentExists = true); a missing folder on the
// way leaves parentExists false. With wildcardLast the last component is a
// search pattern that may hold wildcards (inside a reach only the folder
// before it is resolved; the search checks each entry).
[[nodiscard]] DWORD ResolveHostPath(std::string_view windowsPath, HostPath& out, bool wildcardLast = false,
                                    LastLink last = LastLink::kFollow);

// The resolution of a path that no reach holds: links are followed as the
// host follows them.
[[nodiscard]] DWORD ResolveFree(const MappedPath& mapped, bool wildcardLast, HostPath& out);

// The reach folder that holds a path, as ResolveInReach takes it: depth
// counts the components of the mapped path that name it; windowsFolder is
// the folder as the reach names it; judge is the reach's (null for none).
struct ReachHolding {
  std::size_t depth = 0;
  std::string_view windowsFolder;
  const LinkJudge* judge = nullptr;
};

// Below a reach folder (see file_reach.h): the walk of host_reach.cpp.
// Also 3 when a folder of the result was swapped for a link after the walk.
[[nodiscard]] DWORD ResolveInReach(const MappedPath& mapped, const ReachHolding& reach, bool wildcardLast,
                                   LastLink last, HostPath& out);

// The resolution that follows a link in the last place, made from one
// that kept it (LastLink::kKeep, below a reach folder): the link is read
// in the folder kept holds (or taken as the walk of kept found it) and
// judged as ResolveInReach judges it. False when kept holds no such
// folder, or the name there is no link any more: the caller resolves the
// path.
[[nodiscard]] bool FollowKeptLink(const HostPath& kept, HostPath& out);

// A path that names a reach folder itself (see file_reach.h): the folder
// that holds it is reached as a reach folder is, and a link in its own
// place is followed only when root or the server's own account made it;
// one that another account made leaves the name missing where it stands.
[[nodiscard]] DWORD ResolveReachItself(const MappedPath& mapped, LastLink last, HostPath& out);

// For a search inside a reach: whether the entry name of the confined
// folder may be shown. A host symbolic link (link) only when it leads
// somewhere inside the reach; st then holds the status of where it leads
// (the link's own when it dangles). Where the reach has a judge, a link
// only when the judge allows where it leads, and any entry of a folder
// reached through a link only when the judge allows where it lies.
bool EntryInReach(const HostPath& folder, std::string_view name, bool link, struct statx& st);

// For a search of one name inside a reach: whether the folder that holds
// it may be searched, as the walk to a search's folder judges it: one that
// a host link below the reach folder led to only where the judge allows it.
bool FolderInReach(const HostPath& path);

// A host name that some Windows path can name: none of \ : * ? " < > |
// or a control character, and no '.' or ' ' at its end; never a held
// folder's (held_folder.h).
bool Addressable(std::string_view name);

// Test seam: run once, inside the next resolution in a reach: on the
// quick way after the check and before the folder is opened for the call;
// on the walk before it reads the host.
void SetBeforeOpenForTesting(std::function<void()> hook);

// Test seam: how many folders below a reach folder the quick way has
// opened on the calling thread (kept ones are not opened again).
std::uint64_t FolderOpensForTesting();

// The error for a path that had to exist: 2 or 3.
DWORD MissingError(const HostPath& path);

// The Windows error for an errno.
DWORD ErrorFromErrno(int error);

// Sets the last error and returns false / nullptr, for one-line failures.
bool Fail(DWORD error);

// What the file calls read of a name's status.
constexpr unsigned kStatMask = STATX_BASIC_STATS | STATX_BTIME;

// statx following links, or of the link itself when it dangles.
bool StatHost(int dirFd, const char* path, struct statx& st);
// statx of the name itself: a link is not followed.
bool StatOwn(int dirFd, const char* name, struct statx& st);

// The name in folder that equals name without regard to letter case: the
// first in byte order. Empty when there is none.
std::string FindCaseVariant(const std::string& folder, std::string_view name);
// The same in the folder open as folderFd (O_PATH will do).
std::string FindCaseVariantAt(int folderFd, std::string_view name);

// Which file or folder of the host fd is (a descriptor of any kind, O_PATH
// will do), or, with a name, what the name holds in the folder fd (opened
// once, a link not followed, so that the status and the handle are of one
// thing); st, when given, gets its status. false (errno set) when nothing
// is there or it cannot be read.
bool IdentityOf(int fd, FileIdentity& id, struct statx* st = nullptr);
// The identity of what st is the status of, its handle read by name in
// folderFd (name_to_handle_at's flags): after st, so it may be of another
// thing put at the name since (see GetFileIdentity).
bool IdentityOf(const struct statx& st, int folderFd, const char* name, int flags, FileIdentity& id);
bool IdentityAt(int folderFd, const char* name, FileIdentity& id, struct statx* st = nullptr);

// The real path of an open descriptor as the kernel keeps it (it ends in
// " (deleted)" once the file is gone); empty when the process has no /proc.
std::string DescriptorPath(int fd);

// folder/name, with one '/' between.
std::string JoinHost(const std::string& folder, std::string_view name);
// The same in place: a walk appends name after name.
void AppendHost(std::string& path, std::string_view name);
// root with the components [from, to) of mapped appended, in one allocation.
std::string JoinComponents(std::string root, const MappedPath& mapped, std::size_t from, std::size_t to);

// link: what the entry is a host symbolic link (shown as a reparse point).
DWORD AttributesOf(const struct statx& st, std::string_view name, bool link = false);
FILETIME ToFileTime(const struct statx_timestamp& t);
FILETIME CreationTimeOf(const struct statx& st);

}  // namespace plat::internal
