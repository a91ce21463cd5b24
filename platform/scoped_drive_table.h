// ScopedDriveTable: a test seam that puts a drive table (drive_table.h) in
// place for its lifetime and then puts back the one before it.
//
// Kept apart from drive_table.h, whose Windows error numbers clash with the
// registry's (registry.h): tests over the settings hub include both worlds.
//
//   plat::ScopedDriveTable drives("C=" + folder);   // C:\x is folder/x
//
// Thread rule: as SetDriveTable, for test set-up; made and destroyed on one
// thread, innermost first.
#pragma once

#include <memory>
#include <string_view>

namespace plat {

class DriveTable;

class ScopedDriveTable {
 public:
  // spec: as DriveTable::Parse reads it.
  explicit ScopedDriveTable(std::string_view spec);
  ~ScopedDriveTable();
  ScopedDriveTable(const ScopedDriveTable&) = delete;
  ScopedDriveTable& operator=(const ScopedDriveTable&) = delete;

 private:
  std::shared_ptr<const DriveTable> previous_;
};

}  // namespace plat
