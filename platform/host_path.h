// Internal to the file calls (win_files.h): a Windows path resolved to a
// host path through the drive table, with names matched without regard to
// letter case, and the host facts turned into Windows ones.
//
// Thread rule: free functions; any thread.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "platform/last_error.h"
#include "platform/win_files.h"

namespace plat::internal {

struct HostPath {
  std::string path;          // the host path; the last name as given when missing
  std::string name;          // its last component as found ("" for a root)
  std::string given;         // its last component as the caller wrote it
  bool isRoot = false;       // a mapped drive or share root
  std::size_t depth = 0;     // components below the root
  bool exists = false;       // the last component exists
  bool parentExists = false; // every component before it is a folder
  bool statted = false;      // st holds the status of path (read on the way)
  struct statx st {};
};

// 0 or the Windows error of the mapping. A missing last component is no
// error here (exists = false, parentExists = true); a missing folder on the
// way leaves parentExists false.
[[nodiscard]] DWORD ResolveHostPath(std::string_view windowsPath, HostPath& out, bool wildcardLast = false);

// The error for a path that had to exist: 2 or 3.
DWORD MissingError(const HostPath& path);

// The Windows error for an errno.
DWORD ErrorFromErrno(int error);

// Sets the last error and returns false / nullptr, for one-line failures.
bool Fail(DWORD error);

// statx following links, or of the link itself when it dangles.
bool StatHost(int dirFd, const char* path, struct statx& st);

DWORD AttributesOf(const struct statx& st, std::string_view name);
FILETIME ToFileTime(const struct statx_timestamp& t);
FILETIME CreationTimeOf(const struct statx& st);

}  // namespace plat::internal
