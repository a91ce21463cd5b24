/*
 * Checks when timers fire by advancing a fake clock and then pumping the loop, which makes each
 * firing count exact. Timer procedures are plain function pointers without a context argument, so
 * they report through globals, and SetUp clears the count. The last test uses the real clock
 * instead and lets GetMessage block until the timer is due.
 */
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/fake_clock.h"

namespace plat {
namespace {

int g_fired = 0;
std::uintptr_t g_lastId = 0;
void Count(HWND, UINT msg, std::uintptr_t id, std::uint32_t) {
  EXPECT_EQ(msg, WM_TIMER);
  ++g_fired;
  g_lastId = id;
}
// Removes the timer from inside its own firing, which the loop has to survive.
void KillSelf(HWND hwnd, UINT, std::uintptr_t id, std::uint32_t) {
  ++g_fired;
  KillTimer(hwnd, id);
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_fired = 0; }
  ScopedFakeClock clock_;
};

TEST_F(TimerTest, FiresOncePerDueTimeAndNeverCatchesUp) {
  std::uintptr_t id = SetTimer(0, 0, 100, Count);
  ASSERT_NE(id, 0u);
  struct Step {
    std::int64_t advanceMs;
    int firedAfter;
  };
  // The clock reads 0, 99, 100, 100, 1100, 1100, 1199 and 1200 at the steps. The firing due at 200
  // happens at 1100, so the next one is due at 1100 + 100 = 1200.
  const Step steps[] = {
      {0, 0}, {99, 0}, {1, 1}, {0, 1},
      {1000, 2},  // ten periods late: one firing, no burst
      {0, 2},   {99, 2}, {1, 3},  // next due counts from the late firing
  };
  for (const Step& s : steps) {
    clock_.Advance(s.advanceMs);
    PumpMessagesForTesting();
    EXPECT_EQ(g_fired, s.firedAfter) << "after advancing " << s.advanceMs;
  }
  EXPECT_EQ(g_lastId, id);
  EXPECT_TRUE(KillTimer(0, id));
  clock_.Advance(1000);
  PumpMessagesForTesting();
  EXPECT_EQ(g_fired, 3);
  EXPECT_FALSE(KillTimer(0, id));
}

TEST_F(TimerTest, ThreadTimersGetFreshIdsAndMayKillThemselves) {
  // The id 77 is ignored for thread timers; otherwise the second call would reuse the first timer.
  std::uintptr_t a = SetTimer(0, 77, 50, KillSelf);
  std::uintptr_t b = SetTimer(0, 77, 50, KillSelf);
  EXPECT_NE(a, b);
  // A thread timer has no window to post to, so it is refused without a procedure.
  EXPECT_EQ(SetTimer(0, 0, 50, nullptr), 0u);
  clock_.Advance(50);
  PumpMessagesForTesting();
  // A second period passes: timers that had survived their own kill would bring the count to 4.
  clock_.Advance(50);
  PumpMessagesForTesting();
  EXPECT_EQ(g_fired, 2);
  EXPECT_FALSE(KillTimer(0, a));
}

TEST_F(TimerTest, TimersRunBetweenMessagesThatNeverStop) {
  int handled = 0;
  HWND w = CreateWindow([&](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
    if (m == WM_USER) {
      ++handled;
      PostMessage(h, WM_USER, 0, 0);  // the queue is never empty
    }
    return 0;
  });
  std::uintptr_t id = SetTimer(0, 0, 100, Count);
  PostMessage(w, WM_USER, 0, 0);
  clock_.Advance(100);
  MSG msg;
  // Each handled message posts the next, so GetMessage has one to return every time. The limit of
  // 20 turns starvation into a failure instead of an endless loop.
  for (int i = 0; i < 20 && g_fired == 0; ++i) {
    ASSERT_TRUE(GetMessage(&msg));
    DispatchMessage(msg);
  }
  EXPECT_EQ(g_fired, 1) << "the timer starved behind " << handled << " messages";
  KillTimer(0, id);
  DestroyWindow(w);
  PumpMessagesForTesting();
}

TEST_F(TimerTest, WindowTimerPostsWmTimerAndDiesWithItsWindow) {
  std::vector<WPARAM> ticks;
  HWND w = CreateWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m == WM_TIMER) ticks.push_back(wp);
    return 0;
  });
  EXPECT_EQ(SetTimer(w, 5, 100, nullptr), 5u);
  EXPECT_EQ(SetTimer(w + 1000, 5, 100, nullptr), 0u) << "no such window";
  clock_.Advance(100);
  PumpMessagesForTesting();
  EXPECT_EQ(ticks, std::vector<WPARAM>{5});
  DestroyWindow(w);
  // The window took its timer along, so there is none left to kill.
  EXPECT_FALSE(KillTimer(w, 5));
}

}  // namespace

// The real clock: a due timer must wake a loop blocked in GetMessage.
void QuitOnTimer(HWND, UINT, std::uintptr_t id, std::uint32_t) {
  // Killed first, so that no repeating timer stays behind in this thread's loop.
  KillTimer(0, id);
  PostQuitMessage(3);
}

TEST(TimerRealClockTest, DueTimerWakesABlockedLoop) {
  std::int64_t start = NowMs();
  ASSERT_NE(SetTimer(0, 0, 20, QuitOnTimer), 0u);
  MSG msg;
  while (GetMessage(&msg)) DispatchMessage(msg);
  // GetMessage returns false for the quit message, and msg then carries the code given to
  // PostQuitMessage.
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_GE(NowMs() - start, 20);
}

}  // namespace plat
