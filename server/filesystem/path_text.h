// Text operations on client paths and path pairs: joining a client path to
// a base folder with canonicalisation, the normal form of a pair, and the
// small component operations. None of them looks at the file system or
// keeps state, and none fails: over-long texts are cut.
//
// Example:
//   std::string path = "../pub/./x.txt";
//   JoinClientPath(path, "C:\\ftp\\in", "C:\\ftp", true, false);  // C:\ftp\pub\x.txt
//   RPathPair pair{"C:/ftp/", "C:\\ftp\\"};
//   NormalizePathPair(pair);                                      // (C:\ftp, /C:/ftp)
//
// Thread rule: free functions without state; the server thread calls them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/filesystem/path_pair.h"

// Longest client text JoinClientPath takes, and longest result it gives.
inline constexpr std::size_t kJoinTextLimit = 2047;
inline constexpr std::size_t kJoinResultLimit = 1948;

// Joins text to base (a real folder) and canonicalises it in place:
// separators, FTP-style drives (\d\x is d:\x), '.' and '..' (never above a
// drive root), the home marker '~' (rootReal), trailing dots, stray colons,
// empty components and, when checkDevices is set, device names (the whole
// result becomes e.g. CON:). A locked session's rooted text starts at
// rootReal and drive forms are not interpreted.
void JoinClientPath(std::string& text, std::string_view base, std::string_view rootReal, bool checkDevices,
                    bool locked);

void SlashesToBackslashes(std::string& text);
// Not empty and either beginning with '\' or with ':' as second character.
bool IsAbsolutePath(std::string_view text);

// real: '\' separated, no doubled or trailing '\' except the share prefix
// and a drive root (C:\); virtual: starts with '/', no '\', no trailing '/'
// except "/" itself.
void NormalizePathPair(RPathPair& pair);
void LowerCasePathPair(RPathPair& pair);

void AppendRealPathComponent(RPathPair& pair, std::string_view name);
void AppendVirtualPathComponent(RPathPair& pair, std::string_view name);
// Drops the last component; a drive root's '\' and a leading '/' stay.
void StripRealPathComponent(RPathPair& pair);
// Drops the last '/' and at most 254 characters behind it.
void StripVirtualPathComponent(RPathPair& pair);

// Virtual "/", a share root \\server\share or a drive root C:\.
bool IsRootPathPair(const RPathPair& pair);
