// Critical sections, events, semaphores and waits on them.
//
// Critical sections are recursive: the thread that holds one may enter it
// again and must leave it as often. Events, semaphores and threads
// (thread.h) are waitable objects reached through a HANDLE; CloseHandle
// gives a handle back, and the object lives on while a wait still uses it.
//
// Example:
//   HANDLE stop = CreateEvent(/*manualReset=*/true, /*initialState=*/false);
//   HANDLE work = CreateSemaphore(0, 100);
//   HANDLE both[] = {stop, work};
//   switch (WaitForMultipleObjects(2, both, false, 1000)) {
//     case WAIT_OBJECT_0: ...      // stop wins when both are signalled
//     case WAIT_OBJECT_0 + 1: ...  // took one count of work
//     case WAIT_TIMEOUT: ...
//   }
//
// Thread rule: every call may be made from any thread.
#pragma once

#include <cstdint>
#include <mutex>

namespace plat {

using DWORD = std::uint32_t;
using LONG = std::int32_t;

namespace internal {
class WaitableObject;
}  // namespace internal
using HANDLE = internal::WaitableObject*;

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// A recursive lock. Also BasicLockable, for std::lock_guard and friends.
struct CRITICAL_SECTION {
  std::recursive_mutex mutex;
  void lock() { mutex.lock(); }
  void unlock() { mutex.unlock(); }
};
// Nothing to do here; kept so that set-up and tear-down read as intended.
inline void InitializeCriticalSection(CRITICAL_SECTION*) {}
inline void DeleteCriticalSection(CRITICAL_SECTION*) {}
inline void EnterCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.lock(); }
inline void LeaveCriticalSection(CRITICAL_SECTION* cs) { cs->mutex.unlock(); }

// Holds a critical section for its own lifetime.
class CriticalSectionLock {
 public:
  explicit CriticalSectionLock(CRITICAL_SECTION& cs) : cs_(cs) { cs_.lock(); }
  ~CriticalSectionLock() { cs_.unlock(); }
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION& cs_;
};

// A manual-reset event stays signalled until reset and releases every
// waiter; an auto-reset event releases one waiter and resets itself.
HANDLE CreateEvent(bool manualReset, bool initialState);
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);
// Releases the threads waiting at this moment (manual reset: all of them;
// auto reset: one) and leaves the event reset. Nobody waiting: no effect.
bool PulseEvent(HANDLE event);

// nullptr unless 0 <= initialCount <= maximumCount and maximumCount > 0.
HANDLE CreateSemaphore(LONG initialCount, LONG maximumCount);
// Adds releaseCount (> 0). Fails without effect when the count would pass
// the maximum. previousCount (optional) receives the count before the call.
bool ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Waits until the object is signalled and takes it (an auto-reset event is
// reset, a semaphore loses one count). Returns WAIT_OBJECT_0, WAIT_TIMEOUT
// or, for a null handle, WAIT_FAILED. timeoutMs 0 only tests.
DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);
// Waits until any of the objects is signalled and takes that one only: when
// several are, the first in array order wins. Returns WAIT_OBJECT_0 + its
// index or WAIT_TIMEOUT. waitAll is not supported and, like a bad count or
// a null handle, gives WAIT_FAILED.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, bool waitAll, DWORD timeoutMs);

// Gives the handle back. The object goes when no handle or wait uses it.
bool CloseHandle(HANDLE handle);

// Test seam: threads blocked on this object and not yet released.
int WaitersForTesting(HANDLE handle);

}  // namespace plat
