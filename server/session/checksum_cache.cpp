/*
 * Keeps CRC values in an ordered map and ages them out a few entries at a time. ReadCrcFileKey
 * builds keys from a file's current attributes, so a changed size or time leads to a miss instead
 * of an old CRC. Purge and eviction share the iterator sweep_, which has to stay valid across
 * removals. CrcCache creates the process-wide instance together with its timer callback, and
 * DestroyCrcCache ends both.
 */
#include "server/session/checksum_cache.h"

#include <algorithm>
#include <memory>
#include <tuple>

#include "common/net/timer.h"
#include "platform/timer.h"
#include "platform/win_files.h"
#include "server/runtime/text_utils.h"

namespace {

std::unique_ptr<RCrcCache> cache;

void PurgeTick() {
  if (cache) cache->Purge(CrcCacheNow());
}

// 100 ns units since 1601 to whole seconds since 1970.
std::int64_t SecondsSince1970(const plat::FILETIME& time) {
  // The division drops fractions: 116444736015000000 leaves 15000000 ticks, which gives 1 second,
  // so changes within one second look alike.
  constexpr std::int64_t kEpochTicks = 116444736000000000;
  return (static_cast<std::int64_t>(plat::FileTimeValue(time)) - kEpochTicks) / 10000000;
}

}  // namespace

bool RCRCInfoLess::operator()(const RCRCInfo& a, const RCRCInfo& b) const {
  const auto numbers = [](const RCRCInfo& k) { return std::tie(k.modified, k.created, k.size, k.start, k.end); };
  // The path is compared only when all five numbers tie; paths that differ only in ASCII letter
  // case are then one key.
  if (numbers(a) != numbers(b)) return numbers(a) < numbers(b);
  return std::lexicographical_compare(a.path.begin(), a.path.end(), b.path.begin(), b.path.end(), [](char x, char y) {
    return static_cast<unsigned char>(FoldLower(x)) < static_cast<unsigned char>(FoldLower(y));
  });
}

bool RCrcCache::Find(const RCRCInfo& key, std::uint32_t& crc) const {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return false;
  crc = found->second.crc;
  return true;
}

void RCrcCache::Store(const RCRCInfo& key, std::uint32_t crc, std::int64_t now) {
  // Stored at 500, an entry expires at 10500; Purge compares strictly, so it can go from 10501 on.
  const RCRCStore value{crc, now + kLifetimeSeconds};
  // Looking for the key before checking the size lets a full cache refresh a known entry without
  // evicting another.
  if (const auto found = entries_.find(key); found != entries_.end()) {
    found->second = value;
    return;
  }
  if (entries_.size() >= kMaxEntries) {
    // The purge position walks the whole map in turn, so this drops the
    // entries in a fair order without keeping a second index.
    Erase(sweep_ != entries_.end() ? sweep_ : entries_.begin());
  }
  entries_.emplace(key, value);
}

bool RCrcCache::Rekey(const RCRCInfo& from, const RCRCInfo& to) {
  const auto found = entries_.find(from);
  if (found == entries_.end()) return false;
  // Copied first, because Erase invalidates found.
  const RCRCStore value = found->second;
  Erase(found);
  // A stale entry at the new key must not survive: it holds another
  // content's CRC.
  entries_.insert_or_assign(to, value);
  return true;
}

void RCrcCache::Purge(std::int64_t now) {
  if (sweep_ == entries_.end()) sweep_ = entries_.begin();
  // A run also stops at the end of the map: with 120 unexpired entries, successive runs from the
  // first one examine 50, 50 and 20.
  for (std::size_t examined = 0; examined < kPurgeBatch && sweep_ != entries_.end(); ++examined) {
    // Stepping on before the erase keeps sweep_ valid, since erasing from a map invalidates only
    // iterators to the erased entry.
    const auto entry = sweep_++;
    if (entry->second.expiry < now) entries_.erase(entry);
  }
  if (sweep_ == entries_.end()) sweep_ = entries_.begin();
}

void RCrcCache::Erase(Map::iterator entry) {
  // This may leave sweep_ at end(), which both Store and Purge handle by going back to the first
  // entry.
  if (sweep_ == entry) ++sweep_;
  entries_.erase(entry);
}

RCrcCache& CrcCache() {
  if (!cache) {
    cache = std::make_unique<RCrcCache>();
    // Registered with the cache, not with the first XCRC: transfers store
    // whole-file values too, and without the purge they would pile up.
    RTimer::StartCallback(PurgeTick, RCrcCache::kPurgePeriodMs);
  }
  return *cache;
}

void DestroyCrcCache() {
  if (!cache) return;
  RTimer::StopCallback(PurgeTick);
  cache.reset();
}

std::int64_t CrcCacheNow() { return plat::NowMs() / 1000; }

namespace {

void FillCrcFileKey(std::string_view realPath, const plat::WIN32_FILE_ATTRIBUTE_DATA& data, RCRCInfo& key) {
  key.path.assign(realPath);
  key.modified = SecondsSince1970(data.ftLastWriteTime);
  key.created = SecondsSince1970(data.ftCreationTime);
  key.size = plat::FileSizeOf(data);
  key.start = 0;
  key.end = -1;
}

}  // namespace

bool ReadCrcFileKey(std::string_view realPath, RCRCInfo& key) { return ReadCrcFileKey(plat::HeldPlace(realPath), key); }

bool ReadCrcFileKey(const plat::HeldPlace& place, RCRCInfo& key) {
  plat::WIN32_FILE_ATTRIBUTE_DATA data;
  if (!plat::GetFileAttributesEx(place, &data)) return false;
  if ((data.dwFileAttributes & plat::FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  FillCrcFileKey(place.path(), data, key);
  return true;
}

// Makes no directory check, unlike the overload above, so the caller must pass a handle to a
// regular file.
bool ReadCrcFileKey(std::string_view realPath, plat::FileHandle file, RCRCInfo& key) {
  plat::WIN32_FILE_ATTRIBUTE_DATA data;
  if (!plat::GetFileInformationByHandle(file, &data)) return false;
  FillCrcFileKey(realPath, data, key);
  return true;
}
