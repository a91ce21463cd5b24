// The file system of the path and file utilities (server/runtime) on the
// platform's file calls: the drive table and names matched without regard
// to letter case. Installed once at start-up with SetSystemFiles.
//
// Thread rule: no state; any thread.
#pragma once

#include "server/runtime/system_files.h"

class PlatformFiles : public SystemFiles {
 public:
  bool Stat(std::string_view path, FileStatus& status) override;
  bool MakeDirectory(std::string_view path) override;
  bool FreeBytes(std::string_view root, std::uint64_t& bytes) override;
};
