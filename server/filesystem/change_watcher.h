// The listing cache's watcher thread: waits on the change notifications of
// the cached folders (at most 63 of them, and a wake event) for at most
// 10000 ms at a time, and frees the slot of a folder that changed. A lookup
// reads a slot's notification itself before using it; the watcher only
// frees the slots of folders nobody lists.
//
// Started when the cache's pool is created, told to stop and joined by
// ShutdownListingCache; the cache works without it (listings then live at
// most 10 s).
//
// Thread rule: Start, Stop and Retire run on the server thread; Retire and
// Start need the cache's lock held, Stop needs it free.
#pragma once

#include "platform/sync.h"
#include "server/filesystem/listing_cache_state.h"

namespace listing_cache_internal {

// Creates the wake event and starts the thread. False when the thread
// cannot start (the wake event then stays, unused).
bool StartChangeWatcher(CacheState& state);
// Sets the stop flag, wakes the thread and waits for its end; then closes
// the notifications it left retired. Nothing happens without a thread.
void StopChangeWatcher(CacheState& state);
// Gives up a slot's notification: closed by the watcher on its next turn
// (woken now), or at once when no watcher runs.
void RetireChangeNotification(CacheState& state, plat::HANDLE change);

}  // namespace listing_cache_internal
