// The file system of the path and file utilities (server/runtime) on the
// platform's file calls: the drive table and names matched without regard
// to letter case. Installed once at start-up with SetSystemFiles.
//
// Thread rule: no state; any thread.
#pragma once

#include "platform/held_place.h"
#include "server/runtime/system_files.h"

class PlatformFiles : public SystemFiles {
 public:
  bool Stat(std::string_view path, FileStatus& status) override;
  bool MakeDirectory(std::string_view path) override;
  bool FreeBytes(std::string_view root, std::uint64_t& bytes) override;
};

// The status of what a place a command holds names, as Stat reads a path's.
bool StatHeld(const plat::HeldPlace& place, FileStatus& status);
// DirectoryExists, FileExists and GetFileSize64 (file_utils.h) of a held
// place: the same answers, from its one resolution.
bool DirectoryExists(const plat::HeldPlace& place);
bool FileExists(const plat::HeldPlace& place);
std::int64_t GetFileSize64(const plat::HeldPlace& place);
