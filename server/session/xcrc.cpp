#include "server/session/xcrc.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "server/runtime/text_utils.h"

RXCrc::~RXCrc() { CloseFile(); }

void RXCrc::CloseFile() {
  if (file_ != nullptr) plat::CloseHandle(file_);
  file_ = nullptr;
}

int RXCrc::Compute(std::string_view realPath, std::int64_t start, std::int64_t end, std::uint32_t& crc) {
  CloseFile();
  // One resolution for the look and the open: both are of the same file.
  const plat::HeldPlace place(realPath);
  if (!ReadCrcFileKey(place, key_)) return kCrcNoFile;
  if (key_.size == 0) {
    crc = 0;
    return kCrcOk;
  }
  key_.start = start;
  key_.end = end;
  if (CrcCache().Find(key_, crc)) return kCrcOk;

  remaining_ = end > 0 ? end - start : -1;
  if (remaining_ == 0) {
    // The empty range: nothing to read, and the CRC of no bytes is 0.
    crc = 0;
    return kCrcOk;
  }
  file_ = plat::CreateFile(place, plat::GENERIC_READ, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                           plat::OPEN_EXISTING, 0);
  if (file_ == nullptr) return kCrcNoFile;
  if (start > 0 && !plat::SetFilePointerEx(file_, start, nullptr, plat::FILE_BEGIN)) {
    CloseFile();
    return kCrcCannotSeek;
  }
  running_ = RCRC32();
  buffer_.resize(kBlockSize);
  return Continue(crc);
}

int RXCrc::Continue(std::uint32_t& crc) {
  if (file_ == nullptr) return kCrcNoFile;
  for (std::int64_t budget = kBytesPerStep; budget > 0;) {
    plat::DWORD want = kBlockSize;
    if (remaining_ >= 0) want = static_cast<plat::DWORD>(std::min<std::int64_t>(want, remaining_));
    plat::DWORD got = 0;
    if (!plat::ReadFile(file_, buffer_.data(), want, &got) || got == 0) return Finish(crc);
    running_.Update(buffer_.data(), got);
    budget -= got;
    if (remaining_ >= 0) {
      remaining_ -= got;
      if (remaining_ == 0) return Finish(crc);
    }
  }
  return kCrcPending;
}

int RXCrc::Finish(std::uint32_t& crc) {
  CloseFile();
  if (remaining_ > 0) return kCrcShortRange;
  crc = ~running_.Value();
  // The reading spanned several turns: cache the value only when the file
  // still has the times and size it had at the start.
  RCRCInfo now;
  if (ReadCrcFileKey(key_.path, now) && now.modified == key_.modified && now.created == key_.created &&
      now.size == key_.size) {
    CrcCache().Store(key_, crc, CrcCacheNow());
  }
  return kCrcOk;
}

bool RXCrc::IsWholeFileCached(std::string_view realPath, plat::FileHandle file) {
  RCRCInfo key;
  if (!ReadCrcFileKey(realPath, file, key)) return false;
  std::uint32_t crc = 0;
  return key.size == 0 || CrcCache().Find(key, crc);
}

namespace {

void StoreWhole(const RCRCInfo& key, std::uint32_t crc) {
  if (key.size != 0) CrcCache().Store(key, crc, CrcCacheNow());
}

}  // namespace

void RXCrc::StoreWholeFile(std::string_view realPath, std::uint32_t crc) {
  if (RCRCInfo key; ReadCrcFileKey(realPath, key)) StoreWhole(key, crc);
}

void RXCrc::StoreWholeFile(std::string_view realPath, plat::FileHandle file, std::uint32_t crc) {
  if (RCRCInfo key; ReadCrcFileKey(realPath, file, key)) StoreWhole(key, crc);
}

void RXCrc::FileTimeChanged(std::string_view realPath, std::int64_t newTime) {
  RCRCInfo from;
  if (!ReadCrcFileKey(realPath, from)) return;
  RCRCInfo to = from;
  to.modified = newTime;
  // The host keeps no settable creation time: where it has none the
  // platform reports the last-write time in its place, and then it follows
  // the new time; a real birth time stays. Were this guess wrong, the next
  // XCRC would merely read the file again.
  if (from.created == from.modified) to.created = newTime;
  CrcCache().Rekey(from, to);
}

namespace {

// Reads one signed decimal after optional blanks; false when none is
// there or it does not fit.
bool ReadNumber(const char*& text, std::int64_t& value) {
  char* after = nullptr;
  errno = 0;
  const long long read = std::strtoll(text, &after, 10);
  if (after == text) return false;
  text = after;
  value = read;
  return errno != ERANGE;
}

}  // namespace

bool ParseXcrcArguments(std::string_view argument, XcrcRange& range) {
  std::string text(argument);
  TrimString(text);
  std::string rest;
  if (!text.empty() && text.front() == '"') {
    const std::size_t close = text.find('"', 1);
    if (close == std::string::npos) return false;
    range.name = text.substr(1, close - 1);
    rest = text.substr(close + 1);
  } else {
    const std::size_t blank = text.find(' ');
    range.name = text.substr(0, blank);
    if (blank != std::string::npos) rest = text.substr(blank + 1);
  }

  range.start = 0;
  range.end = -1;
  const char* cursor = rest.c_str();
  std::int64_t first = 0;
  std::int64_t second = 0;
  const char* probe = cursor;
  if (ReadNumber(probe, first)) {
    const char* afterFirst = probe;
    if (ReadNumber(probe, second)) {
      range.start = first;
      range.end = second;
    } else {
      // Only an overflow of the second number is an error; junk after the
      // first just ends the numbers.
      if (probe != afterFirst) return false;
      range.end = first;
    }
  } else if (probe != cursor) {
    return false;
  }

  if (range.start < 0 || range.end == 0 || range.end < -1) return false;
  if (range.start > 0 && range.end > 0 && range.end < range.start) return false;
  return true;
}
