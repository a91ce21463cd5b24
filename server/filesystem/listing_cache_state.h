// Internal to the listing cache (listing_cache.cpp, change_watcher.cpp and
// their tests): the one process-wide cache state.
//
// Thread rule: `lock` guards everything below it; the watcher thread and
// the server thread both take it. The watcher only changes a slot's times
// and its notification; lines are changed by the server thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/sync.h"
#include "server/filesystem/listing_cache.h"

namespace listing_cache_internal {

inline constexpr plat::DWORD kWatcherWaitMs = 10000;
// Lifetime of listings when the watcher cannot run: nothing frees the
// slots of folders that change while nobody lists them.
inline constexpr int kUnwatchedAge = 10;

struct CacheState {
  plat::CRITICAL_SECTION lock;
  // Below: guarded by lock.
  bool exists = false;       // the pool is created
  std::uint64_t epoch = 1;   // grows at every flush and shutdown
  int slotCount = 25;
  int maxAge = 600;          // seconds
  std::vector<RListing> slots;
  std::uint32_t lookups = 1;
  std::uint32_t hits = 0;
  std::uint32_t nextWatchId = 1;
  // Notifications the server thread gave up while the watcher runs; the
  // watcher closes them when it is not waiting, so it never waits on a
  // closed handle.
  std::vector<plat::HANDLE> retired;
  bool stop = false;
  // Set at creation, read by the watcher; auto reset so no wake is lost.
  plat::HANDLE wake = nullptr;
  plat::HANDLE thread = nullptr;  // the watcher, or none
  plat::DWORD watcherWaitMs = kWatcherWaitMs;  // tests lengthen it
};

CacheState& State();

}  // namespace listing_cache_internal
