/*
 * Hands timer calls to the calling thread's event loop and supplies the millisecond time, from the
 * system's monotonic clock or from a clock installed by a test.
 */
#include "platform/timer.h"

#include <time.h>

#include <atomic>

#include "platform/event_loop.h"

namespace plat {
namespace {

std::atomic<Clock*> g_clock{nullptr};

std::int64_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, UINT elapseMs, TIMERPROC proc) {
  // A window timer belongs to the window's thread, which must be the caller.
  if (hwnd != 0 && !internal::IsOwnWindow(hwnd)) return 0;
  return internal::EventLoop::Current().SetTimer(hwnd, id, elapseMs, proc);
}

bool KillTimer(HWND hwnd, std::uintptr_t id) {
  // A thread without a loop has no timers, so there is nothing to kill.
  internal::EventLoop* loop = internal::EventLoop::CurrentIfAny();
  return loop != nullptr && loop->KillTimer(hwnd, id);
}

std::int64_t NowMs() {
  // Pairs with the release store in SetClockForTesting, so a thread that sees the pointer also
  // sees the clock fully built.
  Clock* clock = g_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock->NowMs() : MonotonicMs();
}

// Wraps to 0 after 2^32 ms, about 49.7 days; unsigned differences stay right across one wrap.
std::uint32_t GetTickCount() { return static_cast<std::uint32_t>(NowMs()); }

void SetClockForTesting(Clock* clock) { g_clock.store(clock, std::memory_order_release); }

}  // namespace plat
