// RXCrc: the CRC-32 of a whole file or of a byte range, for XCRC, with the
// hooks through which transfers and MDTM keep the checksum cache
// (checksum_cache.h) in step with the files.
//
// A file can be large, and the server thread must not stall on it, so one
// call reads at most kBytesPerStep bytes. Compute answers at once from the
// cache, for an empty file or range and for errors; otherwise it reads the
// first step and answers kCrcPending. The session then keeps the object,
// lets the loop run (it re-posts itself, as for its next command line) and
// calls Continue once per turn until the answer is not kCrcPending.
//
// Example:
//   XcrcRange range;
//   if (!ParseXcrcArguments(argument, range)) -> 1247
//   ... resolve range.name, ask the read right ...
//   auto job = std::make_unique<RXCrc>();
//   std::uint32_t crc = 0;
//   int result = job->Compute(realPath, range.start, range.end, crc);
//   while pending, on later turns: result = job->Continue(crc);
//   kCrcOk -> 1251 with crc; kCrcNoFile -> 1249; kCrcCannotSeek -> 1252;
//   kCrcShortRange -> 1250.
//
// One object per XCRC command, owned by the session; deleting it mid-way
// closes the file. Server thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_files.h"
#include "server/runtime/crc32.h"
#include "server/session/checksum_cache.h"

class RXCrc {
 public:
  enum Result : int {
    kCrcOk = 0,
    kCrcNoFile = 1,      // no such regular file, or it cannot be opened
    kCrcCannotSeek = 2,  // cannot position at the start of the range
    kCrcShortRange = 3,  // the file ended before the range did
    kCrcPending = 4,     // call Continue on a later turn
  };
  static constexpr std::uint32_t kBlockSize = 0x8000;
  // 256 KiB: on a busy machine a step of 1 MiB held other sessions' commands
  // for tens of milliseconds.
  static constexpr std::int64_t kBytesPerStep = 8 * std::int64_t{kBlockSize};

  RXCrc() = default;
  ~RXCrc();
  RXCrc(const RXCrc&) = delete;
  RXCrc& operator=(const RXCrc&) = delete;

  // start >= 0; end -1 runs to the end of the file, else end > start
  // limits the range to the bytes start .. end - 1, and end == start is the
  // empty range, whose CRC is 0. crc is set when the result is kCrcOk.
  [[nodiscard]] int Compute(std::string_view realPath, std::int64_t start, std::int64_t end, std::uint32_t& crc);
  // The next step of a pending computation; kCrcNoFile when none is pending.
  [[nodiscard]] int Continue(std::uint32_t& crc);
  bool pending() const { return file_ != nullptr; }

  // True for an empty file or a file whose whole-file CRC is cached for its
  // current times and size, read from the file open as file; false when
  // they cannot be read. A download keeps no running CRC when this is true.
  static bool IsWholeFileCached(std::string_view realPath, plat::FileHandle file);
  // Caches the whole-file CRC of a file as it is now (after a transfer that
  // ran from offset 0 and kept a running CRC); nothing for a missing or
  // empty file.
  static void StoreWholeFile(std::string_view realPath, std::uint32_t crc);
  // The same for the file a transfer holds open as file, wherever its name
  // is now: never under the facts of another file put at realPath since.
  static void StoreWholeFile(std::string_view realPath, plat::FileHandle file, std::uint32_t crc);
  // Called by MDTM just before it sets the file's times to newTime
  // (seconds since 1970): a cached whole-file CRC moves to the key the file
  // will have then, so the next XCRC still needs no read.
  static void FileTimeChanged(std::string_view realPath, std::int64_t newTime);

 private:
  int Finish(std::uint32_t& crc);
  void CloseFile();

  RCRCInfo key_;
  plat::FileHandle file_ = nullptr;
  std::int64_t remaining_ = -1;  // bytes still to read; -1 unlimited
  RCRC32 running_;
  std::vector<std::uint8_t> buffer_;
};

// The range of an XCRC command.
struct XcrcRange {
  std::string name;  // the file name as the client gave it
  std::int64_t start = 0;
  std::int64_t end = -1;
};

// Reads the text after "XCRC ": a file name, quoted when it holds blanks,
// then optionally "end" or "start end". False (501) for a missing closing
// quote, a number that does not fit, a negative start, an end of 0 or
// below -1, or an end below a start when both are above 0.
[[nodiscard]] bool ParseXcrcArguments(std::string_view argument, XcrcRange& range);
