#include "server/filesystem/change_watcher.h"

#include <vector>

#include "platform/change_notify.h"
#include "platform/thread.h"

namespace listing_cache_internal {

namespace {

// One waited-on notification: which slot held it, under which watch ID.
struct Watched {
  std::size_t slot;
  std::uint32_t watchId;
};

void CloseRetired(CacheState& state) {
  for (plat::HANDLE change : state.retired) plat::FindCloseChangeNotification(change);
  state.retired.clear();
}

plat::DWORD WatcherMain(void* argument) {
  CacheState& state = *static_cast<CacheState*>(argument);
  std::vector<plat::HANDLE> handles;
  std::vector<Watched> watched;
  plat::DWORD waitMs = kWatcherWaitMs;
  for (;;) {
    {
      plat::CriticalSectionLock hold(state.lock);
      if (state.stop) return 0;
      // Nothing retired is in the set being built, and the last wait is
      // over: the retired notifications can go now.
      CloseRetired(state);
      waitMs = state.watcherWaitMs;
      handles.assign(1, state.wake);
      watched.clear();
      for (std::size_t i = 0; i < state.slots.size() && handles.size() < plat::MAXIMUM_WAIT_OBJECTS; ++i) {
        if (state.slots[i].change == nullptr) continue;
        handles.push_back(state.slots[i].change);
        watched.push_back({i, state.slots[i].watchId});
      }
    }
    plat::DWORD result = plat::WaitForMultipleObjects(static_cast<plat::DWORD>(handles.size()), handles.data(), false,
                                                      waitMs);
    plat::CriticalSectionLock hold(state.lock);
    if (state.stop) return 0;
    if (result == plat::WAIT_TIMEOUT || result == plat::WAIT_FAILED || result == plat::WAIT_OBJECT_0 ||
        result >= plat::WAIT_OBJECT_0 + handles.size()) {
      continue;
    }
    // The slot may have been reused since the set was built: the watch ID
    // tells whether it still holds the notification that fired.
    const Watched& fired = watched[result - plat::WAIT_OBJECT_0 - 1];
    if (fired.slot >= state.slots.size()) continue;
    RListing& slot = state.slots[fired.slot];
    if (slot.change == nullptr || slot.watchId != fired.watchId) continue;
    slot.lastUse = 1;
    slot.expiry = 1;
    plat::FindCloseChangeNotification(slot.change);
    slot.change = nullptr;
  }
}

}  // namespace

bool StartChangeWatcher(CacheState& state) {
  if (state.wake == nullptr) state.wake = plat::CreateEvent(/*manualReset=*/false, /*initialState=*/false);
  state.stop = false;
  if (state.wake == nullptr) return false;
  // The small stack is raised to the platform's minimum by CreateThread.
  state.thread = plat::CreateThread(4096, WatcherMain, &state, nullptr);
  return state.thread != nullptr;
}

void StopChangeWatcher(CacheState& state) {
  plat::HANDLE thread = nullptr;
  {
    plat::CriticalSectionLock hold(state.lock);
    thread = state.thread;
    if (thread == nullptr) return;
    state.stop = true;
    plat::SetEvent(state.wake);
  }
  // The watcher checks the stop flag after every wait, so this ends within
  // one turn of its loop.
  plat::WaitForSingleObject(thread, plat::INFINITE);
  plat::CloseHandle(thread);
  plat::CriticalSectionLock hold(state.lock);
  state.thread = nullptr;
  CloseRetired(state);
}

void RetireChangeNotification(CacheState& state, plat::HANDLE change) {
  if (change == nullptr) return;
  if (state.thread == nullptr) {
    plat::FindCloseChangeNotification(change);
    return;
  }
  state.retired.push_back(change);
  plat::SetEvent(state.wake);
}

}  // namespace listing_cache_internal
