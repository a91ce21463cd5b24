// Thread timers and the clock they run on.
//
// SetTimer with hwnd 0 makes a thread timer owned by the calling thread; its
// procedure runs on that thread between messages. Timers coalesce: at most
// one firing is pending per timer and a late loop never catches up in a burst.
#pragma once

#include <cstdint>

#include "platform/window.h"

namespace plat {

using TIMERPROC = void (*)(HWND hwnd, UINT msg, std::uintptr_t id, std::uint32_t tickMs);

// hwnd 0: returns a fresh non-zero id (the id argument is ignored).
// hwnd != 0: posts WM_TIMER with wParam = id to that window, or calls proc.
// Returns 0 on failure.
std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, UINT elapseMs, TIMERPROC proc);
bool KillTimer(HWND hwnd, std::uintptr_t id);

// Milliseconds of the monotonic clock the loops use (injectable).
std::int64_t NowMs();
std::uint32_t GetTickCount();

// A clock for tests: time moves only when the test advances it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t NowMs() = 0;
};
// nullptr restores the real clock. The clock must outlive its use.
void SetClockForTesting(Clock* clock);

// The 1 ms resolution request has nothing to do here.
inline unsigned timeBeginPeriod(unsigned) { return 0; }
inline unsigned timeEndPeriod(unsigned) { return 0; }

}  // namespace plat
