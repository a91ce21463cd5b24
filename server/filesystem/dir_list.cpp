#include "server/filesystem/dir_list.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/file_reach.h"
#include "server/runtime/file_utils.h"
#include "server/runtime/path_utils.h"

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000;
constexpr std::uint64_t kEpochSeconds = 11644473600;  // 1601 to 1970

// Local date parts of a file time: second, minute, hour, day, month, year.
// A zero time (1601) shows as 1980; a time that cannot be converted
// leaves the parts 0.
void LocalParts(const plat::FILETIME& time, std::uint32_t parts[6]) {
  std::uint64_t ticks = plat::FileTimeValue(time);
  if (ticks == 0) {
    // What Windows gives for the zero time, with its year shown as 1980.
    parts[0] = parts[1] = parts[2] = 0;
    parts[3] = parts[4] = 1;
    parts[5] = 1980;
    return;
  }
  std::time_t seconds = static_cast<std::time_t>(ticks / kTicksPerSecond) - static_cast<std::time_t>(kEpochSeconds);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return;
  parts[0] = static_cast<std::uint32_t>(local.tm_sec);
  parts[1] = static_cast<std::uint32_t>(local.tm_min);
  parts[2] = static_cast<std::uint32_t>(local.tm_hour);
  parts[3] = static_cast<std::uint32_t>(local.tm_mday);
  parts[4] = static_cast<std::uint32_t>(local.tm_mon + 1);
  parts[5] = static_cast<std::uint32_t>(local.tm_year + 1900);
}

}  // namespace

std::int32_t CalendarTime(const plat::FILETIME& time) {
  std::uint64_t ticks = plat::FileTimeValue(time);
  std::int64_t seconds = static_cast<std::int64_t>(ticks / kTicksPerSecond) - static_cast<std::int64_t>(kEpochSeconds);
  if (ticks == 0 || seconds <= 0 || seconds > INT32_MAX) return UnknownFileTime;
  return static_cast<std::int32_t>(seconds);
}

namespace {

std::uint64_t SizeOf(const plat::WIN32_FIND_DATA& data) {
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

void CopyCut(char* target, std::size_t size, const char* source) {
  if (size == 0) return;
  std::size_t length = std::min(std::strlen(source), size - 1);
  std::memcpy(target, source, length);
  target[length] = '\0';
}

}  // namespace

RDirList::~RDirList() {
  if (open_) plat::FindClose(search_);
}

void RDirList::SetPattern(std::string_view pattern) {
  RDirList::Close();
  pattern_ = std::string(pattern.substr(0, kPatternLimit));
  folder_ = pattern_;
  std::size_t last = folder_.rfind('\\');
  if (last != std::string::npos) folder_.erase(last <= 2 ? last + 1 : last);
  held_ = nullptr;
  judgedElsewhere_ = false;
}

void RDirList::HoldFolder(const plat::HeldPlace& folder, const plat::FileIdentity& seen) {
  if (folder.path() != folder_) return;
  held_ = &folder;
  seen_ = seen;
}

void RDirList::Close() {
  if (open_) plat::FindClose(search_);
  search_ = nullptr;
  open_ = false;
  searching_ = false;
  throughLink_ = false;
  places_.clear();
}

bool RDirList::Step(plat::WIN32_FIND_DATA& data) {
  if (!searching_) {
    RDirList::Close();
    if (pattern_.empty()) return false;
    const std::string_view name = std::string_view(pattern_).substr(pattern_.rfind('\\') + 1);
    search_ = held_ != nullptr ? plat::FindFirstFile(*std::exchange(held_, nullptr), name, seen_, &data)
                               : plat::FindFirstFile(pattern_, &data);
    if (search_ == nullptr) {
      judgedElsewhere_ = true;
      return false;
    }
    searching_ = open_ = true;
    judgedElsewhere_ = judgedElsewhere_ || plat::FindJudgedLinks(search_);
    std::string hostFolder;
    throughLink_ = plat::FindReadThroughLink(search_, hostFolder);
    if (throughLink_) plat::DrivePlaces(hostFolder, places_);  // none: no drive holds it
    return true;
  }
  if (plat::FindNextFile(search_, &data)) return true;
  RDirList::Close();
  return false;
}

bool RDirList::NextEntry(RDirEntryStruc& entry) {
  plat::WIN32_FIND_DATA data;
  if (!Step(data)) return false;
  entry = RDirEntryStruc();
  if (data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) entry.attributes |= 1;
  if (data.dwFileAttributes & plat::FILE_ATTRIBUTE_SYSTEM) entry.attributes |= 2;
  if (data.dwFileAttributes & plat::FILE_ATTRIBUTE_READONLY) entry.attributes |= 4;
  if (data.dwFileAttributes & plat::FILE_ATTRIBUTE_HIDDEN) entry.attributes |= 8;
  LocalParts(data.ftCreationTime, entry.created);
  LocalParts(data.ftLastWriteTime, entry.written);
  entry.size = SizeOf(data);
  CopyCut(entry.name, sizeof entry.name, data.cFileName);
  return true;
}

bool RDirList::NextStat(char* name, std::size_t nameSize, bool& hidden, RStatStruc* status) {
  hidden = false;
  if (name != nullptr && nameSize > 0) name[0] = '\0';
  plat::WIN32_FIND_DATA data;
  if (!Step(data)) return false;
  if (name != nullptr) CopyCut(name, nameSize, data.cFileName);
  bool isHidden = (data.dwFileAttributes & plat::FILE_ATTRIBUTE_HIDDEN) != 0;
  if (isHidden) hidden = true;
  if (status == nullptr) return true;
  *status = RStatStruc();
  status->size = static_cast<std::int64_t>(SizeOf(data));
  status->mode = ModeOfAttributes(data.dwFileAttributes);
  status->writeTime = CalendarTime(data.ftLastWriteTime);
  status->creationTime = CalendarTime(data.ftCreationTime);
  status->accessTime = CalendarTime(data.ftLastAccessTime);
  status->hostLink = (data.dwFileAttributes & plat::FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  return true;
}

std::uint16_t ModeOfAttributes(plat::DWORD attributes) {
  std::uint16_t mode = (attributes & plat::FILE_ATTRIBUTE_DIRECTORY) ? 0x4180 : 0x8180;
  if (attributes & plat::FILE_ATTRIBUTE_READONLY) mode &= ~0x80;
  if (attributes & plat::FILE_ATTRIBUTE_HIDDEN) mode &= ~0x180;
  return mode;
}

bool DirectoryExistsStr(const std::string& path) { return DirectoryExists(path); }
bool FileExistsStr(const std::string& path) { return FileExists(path); }
bool HasDeviceNameStr(const std::string& path) { return HasDeviceName(path); }
