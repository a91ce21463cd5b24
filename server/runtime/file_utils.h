// Existence tests, sizes, free space and folder creation for Windows-form
// paths. Wildcards and DOS device names are decided on the text and never
// reach the file system (a device would block or misbehave when opened);
// everything else goes through CurrentSystemFiles().
// Thread rule: free functions; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "server/runtime/system_files.h"

// An existing folder. False for a path with '*', '?' or a device name; a
// share root \\server\share is true without looking; a drive root X:\ is a
// folder even when the status calls it a regular file.
bool DirectoryExists(std::string_view path);

// An existing regular file. False for wildcards, device names, a drive root
// X:\, folders and paths without status.
bool FileExists(std::string_view path);

// Anything that exists: true for a device name or a share root, false for
// wildcards, else true for an existing folder or regular file.
bool PathExists(std::string_view path);

// The size of an existing regular file (not a drive root, not a folder), or
// -1.
std::int64_t GetFileSize64(std::string_view path);

// Reads the status of the one path a question is about: the system files'
// Stat of it, or a read of a place a command holds for it.
using StatusReader = std::function<bool(FileStatus&)>;
// DirectoryExists, FileExists and GetFileSize64 with the status read by
// stat, the rules on the path's text as above.
bool DirectoryExists(std::string_view path, const StatusReader& stat);
bool FileExists(std::string_view path, const StatusReader& stat);
std::int64_t GetFileSize64(std::string_view path, const StatusReader& stat);

// Creates every missing folder along the path, level by level: a drive path
// X:\a\b from X:\a on, a share path \\server\share\a from the share root on
// (roots are never created), anything else as the path alone; a trailing
// '\' adds no level. True when every level exists afterwards; false for a
// path with '*', '?' or a device name, which no folder can have.
[[nodiscard]] bool CreateDirectoryPath(std::string_view path);

// Free bytes available to this process's account on the volume of root; 0
// when they cannot be read.
std::uint64_t GetFreeDiskSpace(std::string_view root);
