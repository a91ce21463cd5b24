/*
 * Exercises critical sections, events, semaphores and multi-object waits, with real threads where
 * blocking matters. Most state is probed with zero-timeout waits, and a successful probe also
 * takes what it finds: an auto-reset signal or one semaphore count. Tests that need a blocked
 * thread start it, let AwaitWaiters see it registered, and only then signal, so the result does
 * not hang on scheduling. Those threads are joined before the handles they wait on are closed.
 */
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/window.h"

namespace plat {
namespace {

// Closes its handles at the end of the test.
struct Handles {
  std::vector<HANDLE> all;
  HANDLE Keep(HANDLE h) {
    // A fatal ASSERT_NE would not compile here, because it returns without a value and this method
    // returns the handle.
    EXPECT_NE(h, nullptr);
    all.push_back(h);
    return h;
  }
  ~Handles() {
    for (HANDLE h : all) CloseHandle(h);
  }
};

// Spins until `count` threads block on h; bounded so that a bug fails.
void AwaitWaiters(HANDLE h, int count) {
  auto deadline = std::chrono::steady_clock::now() + TestWaitLimit();
  while (WaitersForTesting(h) < count) {
    // A fatal failure leaves only this helper; the calling test goes on with its next statement.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waiters never blocked";
    std::this_thread::yield();
  }
}

TEST(CriticalSectionTest, IsRecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      // The inner leave must not free the section while outer still holds it. The counter is a
      // plain long, so two threads inside at once would show up as lost updates: 2 threads times
      // 20000 rounds must give exactly 40000.
      CriticalSectionLock outer(cs);
      EnterCriticalSection(&cs);  // the holder enters again
      ++counter;
      LeaveCriticalSection(&cs);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&cs);
}

TEST(EventTest, ManualAndAutoResetByTable) {
  struct Case {
    const char* name;
    bool manual;
    bool initial;
    bool set;
    bool reset;
    bool pulse;
    DWORD first, second;  // two zero-timeout waits in a row
  };
  const Case cases[] = {
      {"manual, set", true, false, true, false, false, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"manual, initially set", true, true, false, false, false, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {"manual, set then reset", true, false, true, true, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"auto, set", false, false, true, false, false, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"auto, initially set", false, true, false, false, false, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {"auto, never set", false, false, false, false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"manual, pulse with nobody waiting", true, false, false, false, true, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"manual, set then pulse", true, false, true, false, true, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {"auto, pulse with nobody waiting", false, false, false, false, true, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  // The calls run in the order set, reset, pulse, which the rows rely on. In "manual, set then
  // pulse" the set signals the event, the pulse finds nobody waiting and resets it, so both waits
  // time out.
  for (const Case& c : cases) {
    HANDLE e = CreateEvent(c.manual, c.initial);
    if (c.set) SetEvent(e);
    if (c.reset) ResetEvent(e);
    if (c.pulse) PulseEvent(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.first) << c.name;
    // Only the second wait tells the two kinds apart: an auto-reset event is used up by the first
    // successful wait, a manual one still answers.
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second) << c.name;
    CloseHandle(e);
  }
}

TEST(EventTest, PulseReleasesOnlyCurrentWaiters) {
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual reset" : "auto reset");
    Handles h;
    HANDLE e = h.Keep(CreateEvent(manual, false));
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
      waiters.emplace_back([&] {
        EXPECT_EQ(WaitForSingleObject(e, INFINITE), WAIT_OBJECT_0);
        ++released;
      });
    }
    // A pulse is not remembered. A thread that began to wait after it would miss it, and the
    // counts below would be wrong.
    AwaitWaiters(e, 2);
    PulseEvent(e);
    // Released at the pulse itself: manual reset all waiters, auto reset one.
    EXPECT_EQ(WaitersForTesting(e), manual ? 0 : 1);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "a pulse leaves the event reset";
    // Without this set the join below would hang for auto reset. A manual event must not be set
    // here, since it would stay signalled and break the last check.
    if (!manual) SetEvent(e);  // the second waiter
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released, 2);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "an auto-reset set goes to its waiter";
  }
}

TEST(SemaphoreTest, CountStopsAtTheMaximum) {
  Handles h;
  // Refused at creation: a start count above the maximum (3 of 2), a negative one, and a maximum
  // of zero.
  EXPECT_EQ(CreateSemaphore(3, 2), nullptr);
  EXPECT_EQ(CreateSemaphore(-1, 2), nullptr);
  EXPECT_EQ(CreateSemaphore(0, 0), nullptr);
  HANDLE s = h.Keep(CreateSemaphore(1, 3));
  LONG previous = -1;
  // 1 + 2 reaches the maximum of 3 exactly, which is still allowed; previous gets the count from
  // before the release.
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous)) << "past the maximum";
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_FALSE(ReleaseSemaphore(h.Keep(CreateEvent(true, false)), 1, nullptr)) << "not a semaphore";
  // Exactly three waits succeed, which shows that the refused releases above added nothing, not
  // even in part.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << i;
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseSemaphore(s, 3, &previous));
  EXPECT_EQ(previous, 0);
}

TEST(SemaphoreTest, ReleaseHandsCountsToBlockedWaiters) {
  Handles h;
  HANDLE s = h.Keep(CreateSemaphore(0, 1));
  // The waiter must block, as the count starts at 0. The single count released later can satisfy
  // one wait only, so the probe after the join has to time out.
  std::thread waiter([&] { EXPECT_EQ(WaitForSingleObject(s, INFINITE), WAIT_OBJECT_0); });
  AwaitWaiters(s, 1);
  EXPECT_TRUE(ReleaseSemaphore(s, 1, nullptr));
  waiter.join();
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT) << "the count went to the waiter";
}

TEST(WaitMultipleTest, FirstSignalledInArrayOrderWins) {
  Handles h;
  HANDLE stop = h.Keep(CreateEvent(true, false));
  HANDLE work = h.Keep(CreateSemaphore(0, 10));
  HANDLE both[] = {stop, work};

  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_TIMEOUT);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 30), WAIT_TIMEOUT);
  // Only the lower bound is checked: a busy machine may return later than 30 ms, but never
  // earlier.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

  ReleaseSemaphore(work, 1, nullptr);
  // The result is WAIT_OBJECT_0 plus the array index, and work sits at index 1.
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_TIMEOUT) << "the count was taken";

  // Both objects are now signalled and stop wins by its index 0. The wait must take nothing from
  // the semaphore it passed over, so the same count is still there once stop is reset.
  ReleaseSemaphore(work, 1, nullptr);
  SetEvent(stop);
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_OBJECT_0);
  ResetEvent(stop);
  EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), WAIT_OBJECT_0 + 1) << "the stop left the count alone";

  // Waiting for all objects is refused, as are an empty array and a null handle beside a valid
  // one.
  EXPECT_EQ(WaitForMultipleObjects(2, both, true, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, both, false, 0), WAIT_FAILED);
  HANDLE withNull[] = {stop, nullptr};
  EXPECT_EQ(WaitForMultipleObjects(2, withNull, false, 0), WAIT_FAILED);
}

TEST(WaitMultipleTest, BlockedWaiterWakesForEitherObject) {
  Handles h;
  HANDLE stop = h.Keep(CreateEvent(true, false));
  HANDLE work = h.Keep(CreateSemaphore(0, 10));
  HANDLE both[] = {stop, work};
  // Needs no lock: the worker alone writes it, and the test reads it after the join.
  std::vector<DWORD> results;
  std::thread worker([&] {
    for (;;) {
      DWORD r = WaitForMultipleObjects(2, both, false, INFINITE);
      results.push_back(r);
      // Anything but a work item ends the loop, so a failed wait cannot spin forever and shows up
      // in results.
      if (r != WAIT_OBJECT_0 + 1) return;
    }
  });
  // One blocked thread counts as a waiter on both objects, so either handle can be watched. The
  // stop is set only after the work was released, because a worker that found both signalled would
  // pick index 0 and quit without the item.
  AwaitWaiters(work, 1);
  ReleaseSemaphore(work, 1, nullptr);
  AwaitWaiters(stop, 1);  // back waiting after the work item
  SetEvent(stop);
  worker.join();
  EXPECT_EQ(results, (std::vector<DWORD>{WAIT_OBJECT_0 + 1, WAIT_OBJECT_0}));
}

}  // namespace
}  // namespace plat
