// RDirList: the server's one primitive for reading a Windows folder. Wraps
// the first-file / next-file search and gives each result either as flags
// with local date parts (RDirEntryStruc) or as a Unix-style stat record
// (RStatStruc) for the listing formats. RFTPDir derives from it.
//
// Example:
//   RDirList list;
//   list.SetPattern("C:\\FTP\\PUB\\*.*");
//   RDirEntryStruc entry;
//   while (list.NextEntry(entry)) { ... }   // then starts over on the next call
//
// Thread rule: one thread at a time per reader; it holds at most one search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/held_place.h"
#include "platform/win_files.h"

// The calendar time given to every time that is unknown.
inline constexpr std::int32_t UnknownFileTime = 315594000;

struct RDirEntryStruc {
  std::uint32_t attributes = 0;  // 1 folder, 2 system, 4 read-only, 8 hidden
  // second, minute, hour, day, month (1-12), year: local time
  std::uint32_t created[6] = {};
  std::uint32_t written[6] = {};
  std::uint64_t size = 0;
  char name[200] = {};
};

struct RStatStruc {
  std::int16_t device = 2;
  std::int16_t inode = 0;
  std::uint16_t mode = 0;  // 0x4000 folder, 0x8000 file, 0x1000 link; 0x100 read, 0x80 write
  std::int16_t links = 1;
  std::int32_t uid = 0;
  std::int32_t gid = 0;
  std::int16_t rdevice = 2;
  std::int64_t size = 0;
  std::int32_t accessTime = UnknownFileTime;  // seconds since 1970 UTC
  std::int32_t writeTime = UnknownFileTime;
  std::int32_t creationTime = UnknownFileTime;
  bool hostLink = false;  // a host symbolic link: recursive walks never go through it
};

class RDirList {
 public:
  static constexpr std::size_t kPatternLimit = 499;

  RDirList() = default;
  virtual ~RDirList();
  RDirList(const RDirList&) = delete;
  RDirList& operator=(const RDirList&) = delete;

  // Closes a search, takes at most 499 characters of the pattern and cuts
  // the folder part at its last '\' (kept for a drive root such as C:\).
  virtual void SetPattern(std::string_view pattern);
  // After SetPattern: the pattern's folder as the caller holds it
  // (held_place.h), with its identity at the caller's look at it; the
  // next search reads that folder where it is held, or fails as for a
  // folder gone when another is in its place. Only where the place is of
  // the pattern's folder, and for the one search: the place lives no
  // longer than the caller's turn.
  void HoldFolder(const plat::HeldPlace& folder, const plat::FileIdentity& seen);
  virtual void Close();
  // The next result; false after the last, after which the next call
  // starts again from the first. False at once for an empty or rejected
  // pattern.
  virtual bool NextEntry(RDirEntryStruc& entry);
  // The name (cut to nameSize - 1), the hidden flag and, when status is not
  // null, the stat record of the next result.
  virtual bool NextStat(char* name, std::size_t nameSize, bool& hidden, RStatStruc* status);

  const std::string& pattern() const { return pattern_; }
  const std::string& folder() const { return folder_; }
  // Whether a host link led the search to the folder it reads, known from
  // its first result on; places() are then where that folder lies, its
  // spellings on the drives (none when no drive holds it).
  bool throughLink() const { return throughLink_; }
  const std::vector<std::string>& places() const { return places_; }
  // Whether what a search since SetPattern gave may change while its
  // folder stays as it was: it showed or left out a host link by the place
  // the link leads to (FindJudgedLinks), or it found nothing, which keeps
  // no trace of what it left out.
  bool judgedElsewhere() const { return judgedElsewhere_; }

 private:
  bool Step(plat::WIN32_FIND_DATA& data);

  bool searching_ = false;
  bool open_ = false;
  bool throughLink_ = false;
  bool judgedElsewhere_ = false;
  std::vector<std::string> places_;
  std::string pattern_;
  std::string folder_;
  plat::FindHandle search_ = nullptr;
  const plat::HeldPlace* held_ = nullptr;
  plat::FileIdentity seen_;
};

// The stat mode of Windows attributes: folder or file bits with owner read
// and write, less write for read-only, less both for hidden entries.
std::uint16_t ModeOfAttributes(plat::DWORD attributes);

// Seconds since 1970 UTC of a file time, or UnknownFileTime for a zero
// time or one that a 32-bit calendar time cannot hold.
std::int32_t CalendarTime(const plat::FILETIME& time);

// The existence tests of the path utilities on a string object; callers
// pass the real path of a path pair.
bool DirectoryExistsStr(const std::string& path);
bool FileExistsStr(const std::string& path);
bool HasDeviceNameStr(const std::string& path);
