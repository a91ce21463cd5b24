// DriveCTest: a test whose drive C: is a temporary folder, with the
// helpers that plant files and host links there and read through the
// file calls.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <string>

#include "platform/drive_table.h"
#include "platform/test_folder.h"
#include "platform/win_files.h"

namespace plat {

class DriveCTest : public ::testing::Test {
 protected:
  // Makes the folders ("c" and those below it) and maps C: to "c".
  void MakeDrive(std::initializer_list<const char*> folders) {
    ASSERT_FALSE(folder_.path().empty());
    for (const char* name : folders) ASSERT_EQ(::mkdir(folder_.File(name).c_str(), 0777), 0) << name;
    SetDriveTable(DriveTable::Parse("C=" + folder_.File("c")));
  }
  void TearDown() override { SetDriveTable(DriveTable::Parse("C=/")); }

  std::string Host(const std::string& name) const { return folder_.File("c/" + name); }
  void Write(const std::string& name, const std::string& text) const { std::ofstream(Host(name)) << text; }
  void Link(const std::string& name, const std::string& target) const {
    ASSERT_EQ(::symlink(target.c_str(), Host(name).c_str()), 0) << name;
  }
  bool Present(const std::string& name) const {
    struct stat st {};
    return ::lstat(Host(name).c_str(), &st) == 0;
  }

  // The content read through a path or a place, or the error number as
  // "error N".
  template <class Place>
  static std::string ReadThrough(const Place& place) {
    FileHandle file = CreateFile(place, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (file == nullptr) return "error " + std::to_string(GetLastError());
    char buffer[64];
    DWORD read = 0;
    ReadFile(file, buffer, sizeof buffer, &read);
    CloseHandle(file);
    return std::string(buffer, read);
  }

  TestFolder folder_;
};

}  // namespace plat
