// The drive table the local server serves its settings with, so that a
// host path typed for it takes the drive form that server reads back as
// the same folder. It is the drive table file beside the server's settings
// (platform/drive_file.h), which every start on them reads; before the
// first start there is none yet, and the table that start will make it
// from stands in.
//
//   RServerDriveTable t = ServedDriveTable(drivesFile, owner, firstStart);
//   if (!t.table) refuse host paths, saying t.problem
//
// Any thread; reads the file system only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/drive_table.h"

struct RServerDriveTable {
  std::optional<plat::DriveTable> table;
  std::string problem;  // why the table is not known, for the user
};

// The table in drivesFile, taken as a file of root, ours or owner's;
// firstStart when there is no such file yet.
RServerDriveTable ServedDriveTable(const std::string& drivesFile, uid_t owner, const plat::DriveTable& firstStart);
