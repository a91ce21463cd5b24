/*
 * Maps the three outcomes of reading the drive file: no file gives firstStart, a readable table is
 * moved out, otherwise only problem is set.
 */
#include "admin/client/server_drive_table.h"

#include "platform/drive_file.h"

RServerDriveTable ServedDriveTable(const std::string& drivesFile, uid_t owner, const plat::DriveTable& firstStart) {
  RServerDriveTable out;
  plat::DriveFile file = plat::ReadDriveFile(drivesFile, owner);
  if (!file.exists) {
    out.table = firstStart;
  } else if (file.table) {
    out.table = std::move(file.table);
  } else {
    out.problem = file.problem;
  }
  return out;
}
