/*
 * Implements events, semaphores and waits on top of WaitableObject, with one process-wide mutex
 * guarding signal state and waiter lists. A wait first tries to take a signalled object; failing
 * that, it queues one Waiter on each object and sleeps. Set, Pulse and Release hand the signal
 * straight to a queued waiter by writing its index. State is stored only when nobody takes it, so
 * a woken thread must not call Take again.
 */
#include "platform/sync.h"

#include <algorithm>
#include <chrono>

#include "platform/waitable.h"

namespace plat {
namespace internal {

// A single mutex for all objects lets a wait test several of them and queue on them as one step,
// so no signal can slip in between.
std::mutex& SyncMutex() {
  static std::mutex* mutex = new std::mutex;  // outlives every thread
  return *mutex;
}

void WaitableObject::RemoveWaiter(Waiter* waiter) {
  // Drops every entry for this waiter, as the same handle may appear twice in one wait.
  std::erase_if(waiters_, [waiter](const auto& entry) { return entry.first == waiter; });
}

bool WaitableObject::ReleaseOneWaiter() {
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    // A waiter on several objects may have been released by another one.
    if (it->first->index >= 0) continue;
    // Setting index claims the waiter, so no other object can also spend a signal on it. The
    // Waiter lives on the sleeping thread's stack and stays valid here because that thread needs
    // the mutex to leave its wait.
    it->first->index = it->second;
    it->first->cv.notify_one();
    waiters_.erase(it);
    return true;
  }
  return false;
}

void WaitableObject::ReleaseAllWaiters() {
  while (ReleaseOneWaiter()) {
  }
}

}  // namespace internal

namespace {

using internal::SyncMutex;
using internal::WaitableObject;

class Event : public WaitableObject {
 public:
  Event(bool manual, bool signalled) : WaitableObject(Kind::kEvent), manual_(manual), signalled_(signalled) {}
  bool Signalled() const override { return signalled_; }
  void Take() override {
    if (!manual_) signalled_ = false;
  }
  void Set() {
    if (manual_) {
      signalled_ = true;
      ReleaseAllWaiters();
    } else if (!ReleaseOneWaiter()) {
      // Stored only when no waiter took the signal; otherwise one Set would let two threads
      // through.
      signalled_ = true;
    }
  }
  void Reset() { signalled_ = false; }
  void Pulse() {
    if (manual_) {
      ReleaseAllWaiters();
    } else {
      ReleaseOneWaiter();
    }
    signalled_ = false;
  }

 private:
  const bool manual_;
  bool signalled_;
};

class Semaphore : public WaitableObject {
 public:
  Semaphore(LONG count, LONG maximum) : WaitableObject(Kind::kSemaphore), count_(count), maximum_(maximum) {}
  bool Signalled() const override { return count_ > 0; }
  void Take() override { --count_; }
  bool Release(LONG n, LONG* previous) {
    // Subtracting avoids the overflow that count_ + n could cause. With count 3 and maximum 5,
    // releasing 3 fails since 3 > 2.
    if (n <= 0 || n > maximum_ - count_) return false;
    if (previous != nullptr) *previous = count_;
    for (; n > 0; --n) {
      // A unit given to a waiter never reaches count_: releasing 3 from 0 with one waiter leaves
      // 2.
      if (!ReleaseOneWaiter()) ++count_;
    }
    return true;
  }

 private:
  LONG count_;
  const LONG maximum_;
};

template <typename T>
T* As(HANDLE handle, WaitableObject::Kind kind) {
  // The kind check is what makes the static_cast valid.
  return handle != nullptr && handle->kind() == kind ? static_cast<T*>(handle) : nullptr;
}

}  // namespace

HANDLE CreateEvent(bool manualReset, bool initialState) { return new Event(manualReset, initialState); }

bool SetEvent(HANDLE event) {
  std::lock_guard lock(SyncMutex());
  Event* e = As<Event>(event, WaitableObject::Kind::kEvent);
  if (e != nullptr) e->Set();
  return e != nullptr;
}

bool ResetEvent(HANDLE event) {
  std::lock_guard lock(SyncMutex());
  Event* e = As<Event>(event, WaitableObject::Kind::kEvent);
  if (e != nullptr) e->Reset();
  return e != nullptr;
}

bool PulseEvent(HANDLE event) {
  std::lock_guard lock(SyncMutex());
  Event* e = As<Event>(event, WaitableObject::Kind::kEvent);
  if (e != nullptr) e->Pulse();
  return e != nullptr;
}

HANDLE CreateSemaphore(LONG initialCount, LONG maximumCount) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) return nullptr;
  return new Semaphore(initialCount, maximumCount);
}

bool ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
  std::lock_guard lock(SyncMutex());
  Semaphore* s = As<Semaphore>(semaphore, WaitableObject::Kind::kSemaphore);
  return s != nullptr && s->Release(releaseCount, previousCount);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
  return WaitForMultipleObjects(1, &handle, false, timeoutMs);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD timeoutMs) {
  if (waitAll || count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) return WAIT_FAILED;
  if (std::any_of(handles, handles + count, [](HANDLE h) { return h == nullptr; })) return WAIT_FAILED;
  for (DWORD i = 0; i < count; ++i) handles[i]->Gather();

  std::unique_lock lock(SyncMutex());
  for (DWORD i = 0; i < count; ++i) {
    if (handles[i]->Signalled()) {
      handles[i]->Take();
      return WAIT_OBJECT_0 + i;
    }
  }
  if (timeoutMs == 0) return WAIT_TIMEOUT;

  // Kept alive while this thread waits, even if another closes the handles.
  internal::Waiter waiter;
  for (DWORD i = 0; i < count; ++i) {
    handles[i]->AddRef();
    handles[i]->AddWaiter(&waiter, static_cast<int>(i));
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The loop absorbs spurious wakeups, and the fixed deadline keeps them from extending the wait.
  while (waiter.index < 0) {
    if (timeoutMs == INFINITE) {
      waiter.cv.wait(lock);
    } else if (waiter.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      break;
    }
  }
  // Must come before the references are dropped, so that no object keeps a pointer to this stack
  // frame.
  for (DWORD i = 0; i < count; ++i) handles[i]->RemoveWaiter(&waiter);
  // Read after the loop and still under the lock, so a release that coincides with the timeout
  // counts as success and its signal isn't lost.
  int index = waiter.index;
  lock.unlock();
  for (DWORD i = 0; i < count; ++i) handles[i]->Release();
  return index >= 0 ? WAIT_OBJECT_0 + static_cast<DWORD>(index) : WAIT_TIMEOUT;
}

bool CloseHandle(HANDLE handle) {
  if (handle == nullptr) return false;
  handle->Release();
  return true;
}

int WaitersForTesting(HANDLE handle) {
  std::lock_guard lock(SyncMutex());
  return handle != nullptr ? handle->WaiterCount() : 0;
}

}  // namespace plat
