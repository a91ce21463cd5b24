// The file system as the path and file utilities see it: status, folder
// creation and free space of Windows-form paths.
//
// The default maps the paths to the host until the platform's file-system
// stand-in (drive table, names matched without regard to case) takes its
// place through SetSystemFiles: C:\ is the host root, a path that starts
// with '/' is already a host path, other drives and \\server\share paths do
// not exist, and a relative path has its backslashes turned into '/'.
// Tests install a fake the same way.
// Thread rule: set once before other threads use the utilities (start-up or
// a test's set-up); the calls themselves may come from any thread.
#pragma once

#include <cstdint>
#include <string_view>

struct FileStatus {
  bool isDirectory = false;
  bool isRegular = false;
  std::int64_t size = 0;  // bytes, for a regular file
};

class SystemFiles {
 public:
  virtual ~SystemFiles() = default;
  // False when the path has no status (missing, unmapped, no access).
  [[nodiscard]] virtual bool Stat(std::string_view path, FileStatus& status) = 0;
  // Creates one folder; its parent must exist. False on failure.
  [[nodiscard]] virtual bool MakeDirectory(std::string_view path) = 0;
  // Bytes free to this process's account on the volume of root.
  [[nodiscard]] virtual bool FreeBytes(std::string_view root, std::uint64_t& bytes) = 0;
};

// The files in use: the installed ones, else the host mapping above.
SystemFiles& CurrentSystemFiles();

// Installs files (not owned; must outlive its use); null restores the host
// mapping.
void SetSystemFiles(SystemFiles* files);
