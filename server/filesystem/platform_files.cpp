/*
 * Answers the status, folder and free space questions of the path and file utilities with the
 * platform's file calls. StatHeld makes the one attribute query; Stat wraps its path in a
 * temporary place for it, and the held overloads give the general functions a reader bound to
 * their place.
 */
#include "server/filesystem/platform_files.h"

#include "platform/win_files.h"
#include "server/runtime/file_utils.h"

bool PlatformFiles::Stat(std::string_view path, FileStatus& status) { return StatHeld(plat::HeldPlace(path), status); }

bool StatHeld(const plat::HeldPlace& place, FileStatus& status) {
  plat::WIN32_FILE_ATTRIBUTE_DATA data;
  // On failure status is left untouched.
  if (!plat::GetFileAttributesEx(place, &data)) return false;
  status.isDirectory = (data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.isRegular = !status.isDirectory;
  status.size = plat::FileSizeOf(data);
  return true;
}

bool PlatformFiles::MakeDirectory(std::string_view path) { return plat::CreateDirectory(path); }

bool PlatformFiles::FreeBytes(std::string_view root, std::uint64_t& bytes) {
  return plat::GetDiskFreeSpaceEx(root, &bytes, nullptr, nullptr);
}

namespace {

StatusReader HeldStat(const plat::HeldPlace& place) {
  // The reader refers to place, which must outlive it.
  return [&place](FileStatus& status) { return StatHeld(place, status); };
}

}  // namespace

bool DirectoryExists(const plat::HeldPlace& place) { return DirectoryExists(place.path(), HeldStat(place)); }

bool FileExists(const plat::HeldPlace& place) { return FileExists(place.path(), HeldStat(place)); }

std::int64_t GetFileSize64(const plat::HeldPlace& place) { return GetFileSize64(place.path(), HeldStat(place)); }
