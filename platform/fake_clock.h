// A clock for tests that moves only when told to. Install it with
// ScopedFakeClock so the real clock returns at the end of the test.
//
// Thread rule: Advance on the test thread; NowMs from any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/timer.h"

namespace plat {

class FakeClock : public Clock {
 public:
  std::int64_t NowMs() override { return now_.load(); }
  void Advance(std::int64_t ms) { now_ += ms; }

 private:
  // Far from zero so that "due at 0" mistakes show.
  std::atomic<std::int64_t> now_{1'000'000};
};

class ScopedFakeClock {
 public:
  ScopedFakeClock() { SetClockForTesting(&clock_); }
  ~ScopedFakeClock() { SetClockForTesting(nullptr); }
  ScopedFakeClock(const ScopedFakeClock&) = delete;
  ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

  void Advance(std::int64_t ms) { clock_.Advance(ms); }

 private:
  FakeClock clock_;
};

}  // namespace plat
