/*
 * The constructor saves the current drive table before it installs the parsed one; the destructor
 * reinstates the saved table.
 */
#include "platform/scoped_drive_table.h"

#include "platform/drive_table.h"

namespace plat {

ScopedDriveTable::ScopedDriveTable(std::string_view spec) : previous_(CurrentDriveTable()) {
  SetDriveTable(DriveTable::Parse(spec));
}

ScopedDriveTable::~ScopedDriveTable() { SetDriveTable(*previous_); }

}  // namespace plat
