#include "server/filesystem/platform_files.h"

#include "platform/win_files.h"

bool PlatformFiles::Stat(std::string_view path, FileStatus& status) {
  plat::WIN32_FILE_ATTRIBUTE_DATA data;
  if (!plat::GetFileAttributesEx(path, &data)) return false;
  status.isDirectory = (data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.isRegular = !status.isDirectory;
  status.size = plat::FileSizeOf(data);
  return true;
}

bool PlatformFiles::MakeDirectory(std::string_view path) { return plat::CreateDirectory(path); }

bool PlatformFiles::FreeBytes(std::string_view root, std::uint64_t& bytes) {
  return plat::GetDiskFreeSpaceEx(root, &bytes, nullptr, nullptr);
}
