// The base of every object a HANDLE reaches (events, semaphores, threads,
// change notifications).
// Internal to the platform layer: use sync.h and thread.h.
//
// Thread rule: the state of every waitable object and every waiter is
// guarded by the one process-wide SyncMutex(); a waiter sleeps on its own
// condition variable. Signalling hands the object straight to blocked
// waiters, so a pulse reaches exactly the threads waiting at that moment.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

namespace plat::internal {

std::mutex& SyncMutex();

// One thread blocked in a wait. index: position in its handle array of the
// object that released it, -1 while none has.
struct Waiter {
  std::condition_variable cv;
  int index = -1;
};

class WaitableObject {
 public:
  enum class Kind { kEvent, kSemaphore, kThread, kChange };

  explicit WaitableObject(Kind kind) : kind_(kind) {}
  virtual ~WaitableObject() = default;
  WaitableObject(const WaitableObject&) = delete;
  WaitableObject& operator=(const WaitableObject&) = delete;

  Kind kind() const { return kind_; }

  // Called at the start of every wait on the object, with no lock held:
  // an object signalled by the host takes in what the host has already
  // reported, so no wait misses a change made before it began.
  virtual void Gather() {}

  // References: one per handle, per wait in progress and per running thread.
  void AddRef() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  // Below: callers hold SyncMutex().
  virtual bool Signalled() const = 0;
  // Takes the signalled state for one waiter (auto reset, one count).
  virtual void Take() = 0;

  void AddWaiter(Waiter* waiter, int index) { waiters_.emplace_back(waiter, index); }
  void RemoveWaiter(Waiter* waiter);
  // Releases the longest-waiting thread; false when none waits.
  bool ReleaseOneWaiter();
  void ReleaseAllWaiters();
  int WaiterCount() const {
    return static_cast<int>(
        std::count_if(waiters_.begin(), waiters_.end(), [](const auto& entry) { return entry.first->index < 0; }));
  }

 private:
  const Kind kind_;
  std::atomic<int> refs_{1};
  // Blocked waiters in arrival order, with the object's index in each wait.
  std::vector<std::pair<Waiter*, int>> waiters_;
};

}  // namespace plat::internal
