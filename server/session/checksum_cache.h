// The checksum cache: CRC-32 values of whole files and byte ranges, keyed by
// the file's path, times, size and the range, so that a file that has not
// changed is never read twice for the same question. Entries live 10,000
// seconds; a purge callback every 113,000 ms looks at 50 entries, so a
// large cache never stalls the loop. Clients fill it (every XCRC range is an
// entry), so it is bounded: when full, the entry at the purge position
// makes room.
//
// The process-wide instance is made on first use, which also registers the
// purge callback, and ends with DestroyCrcCache at server exit. Tests may
// make their own instances. Server thread only; no locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/held_place.h"
#include "platform/win_files.h"

// The key: a file as it is now, and a range of it.
struct RCRCInfo {
  std::string path;           // real path
  std::int64_t modified = 0;  // seconds since 1970
  std::int64_t created = 0;   // seconds since 1970
  std::int64_t size = 0;
  std::int64_t start = 0;
  std::int64_t end = -1;  // -1: to the end of the file
};

struct RCRCStore {
  std::uint32_t crc = 0;
  std::int64_t expiry = 0;  // seconds on the loop clock
};

// Times, size, start and end numerically, then the path without regard to
// letter case (A-Z), as Windows paths compare.
struct RCRCInfoLess {
  bool operator()(const RCRCInfo& a, const RCRCInfo& b) const;
};

class RCrcCache {
 public:
  RCrcCache() = default;
  RCrcCache(const RCrcCache&) = delete;
  RCrcCache& operator=(const RCrcCache&) = delete;

  static constexpr std::int64_t kLifetimeSeconds = 10000;
  static constexpr std::int32_t kPurgePeriodMs = 113000;
  static constexpr std::size_t kPurgeBatch = 50;
  static constexpr std::size_t kMaxEntries = 65536;

  // The CRC of the key; an expired entry is served until the purge drops it.
  [[nodiscard]] bool Find(const RCRCInfo& key, std::uint32_t& crc) const;
  // Stores crc until now + kLifetimeSeconds, replacing an entry of that key.
  void Store(const RCRCInfo& key, std::uint32_t crc, std::int64_t now);
  // Moves the entry of from to the key to (its CRC and expiry kept,
  // replacing an entry already at to); false when from is not cached.
  bool Rekey(const RCRCInfo& from, const RCRCInfo& to);
  // Looks at up to kPurgeBatch entries from the purge position on and drops
  // those that expired before now; wraps to the first entry at the end.
  void Purge(std::int64_t now);

  std::size_t size() const { return entries_.size(); }

 private:
  using Map = std::map<RCRCInfo, RCRCStore, RCRCInfoLess>;
  // Erases one entry, first moving the purge position past it.
  void Erase(Map::iterator entry);

  Map entries_;
  Map::iterator sweep_ = entries_.end();
};

// The process-wide cache, made on first use with its purge callback.
RCrcCache& CrcCache();
// Stops the purge callback and frees the process-wide cache.
void DestroyCrcCache();

// Seconds on the loop clock (plat::NowMs), which expiries count in.
std::int64_t CrcCacheNow();

// The whole-file key of an existing regular file (start 0, end -1); false
// when the path names no regular file or cannot be examined.
[[nodiscard]] bool ReadCrcFileKey(std::string_view realPath, RCRCInfo& key);
// The same of the place a command holds for the file.
[[nodiscard]] bool ReadCrcFileKey(const plat::HeldPlace& place, RCRCInfo& key);
// The same for the regular file realPath that is open as file, read from
// the open file; false when its times or size cannot be read.
[[nodiscard]] bool ReadCrcFileKey(std::string_view realPath, plat::FileHandle file, RCRCInfo& key);
