// The drive table (VELTO_DRIVES) the local server runs with, so that a host
// path typed for it takes the drive form that server reads back as the same
// folder. Installed as the service, the unit's environment is all the
// server gets (platform/unit_environment.h); a server that runs otherwise
// has the environment it was started with, whoever started it, and that is
// read from the process that holds the server's lock; a server that does
// not run will be started from here and inherits ours.
//
//   RServerDriveTable t = RunningServerDriveTable(lockFile);
//   if (!t.table) refuse host paths, saying t.problem
//
// Any thread; reads the file system only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/drive_table.h"

struct RServerDriveTable {
  std::optional<plat::DriveTable> table;
  std::string problem;  // why the table is not known, for the user
};

// The lock file the running local server holds (the daemon's named event);
// empty when there is no runtime folder.
std::string LocalServerLockFile();

// The table of a process environment block (NAME=value entries, each ended
// by a NUL, as /proc/<pid>/environ holds it): VELTO_DRIVES, else the default
// table, as the server reads its own.
plat::DriveTable DriveTableOfEnvironment(std::string_view block);

// The table of the server that holds lockFile. procRoot: where the process
// file system is mounted (tests pass a folder of their own).
RServerDriveTable RunningServerDriveTable(const std::string& lockFile, const std::string& procRoot = "/proc");
