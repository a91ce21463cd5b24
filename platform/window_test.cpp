/*
 * Drives real windows, queues and loops through the public calls and checks what the window
 * procedures saw. The single-threaded tests take messages one by one with Next or all at once with
 * PumpMessagesForTesting. The threaded ones run a GetMessage loop against other threads, or keep
 * an owner thread out of its loop to show what a sender gets then. Tests share the queue of the
 * thread that runs them, so the fixture restores the queue limit and empties that queue after each
 * one.
 */
#include "platform/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "platform/timer.h"

namespace plat {
namespace {

// Records what each window receives, in order.
struct Recorder {
  struct Seen {
    HWND hwnd;
    UINT msg;
    WPARAM wParam;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;

  // The procedure captures this, so the Recorder must outlive the window. WM_CREATE and WM_DESTROY
  // are left out of seen, so its size counts just what was posted or sent; result is the answer to
  // every message, those two included.
  HWND Make(LRESULT result = 0) {
    return CreateWindow([this, result](HWND h, UINT m, WPARAM w, LPARAM) -> LRESULT {
      if (m != WM_CREATE && m != WM_DESTROY) seen.push_back({h, m, w});
      return result;
    });
  }
};

class WindowTest : public ::testing::Test {
 protected:
  // A pump returns false when it reaches a WM_QUIT, which may have messages queued behind it. The
  // loop therefore pumps again until a pass ends without a quit.
  void TearDown() override {
    SetQueueLimitForTesting(0);
    // Leave nothing queued for the next test on this thread.
    while (PumpMessagesForTesting() == false) {
    }
  }
};

// Takes the next message without waiting (the queue must hold one).
MSG Next() {
  // GetMessage would block on an empty queue. A WM_QUIT here fails the test but still hands back
  // the message, since a function with a return value cannot use ASSERT.
  MSG msg;
  EXPECT_TRUE(GetMessage(&msg));
  return msg;
}

TEST_F(WindowTest, PostedOrderHoldsAcrossWindowsOfOneThread) {
  Recorder rec;
  HWND a = rec.Make();
  HWND b = rec.Make();
  ASSERT_NE(a, b);
  // The two windows are interleaved on purpose: a queue per window would give 1, 4 for a and 2, 3,
  // 5 for b, and fail the check below.
  const std::vector<std::pair<HWND, WPARAM>> posts = {{a, 1}, {b, 2}, {b, 3}, {a, 4}, {b, 5}};
  for (auto [h, w] : posts) ASSERT_TRUE(PostMessage(h, WM_USER, w, 0));
  for (auto [h, w] : posts) {
    MSG msg = Next();
    EXPECT_EQ(msg.hwnd, h);
    EXPECT_EQ(msg.wParam, w);
    DispatchMessage(msg);
  }
  EXPECT_EQ(rec.seen.size(), posts.size());
  DestroyWindow(a);
  DestroyWindow(b);
}

TEST_F(WindowTest, QuitEndsTheLoopAfterEarlierPostsOnly) {
  Recorder rec;
  HWND w = rec.Make();
  PostMessage(w, WM_USER, 1, 0);
  PostMessage(w, WM_USER, 2, 0);
  // The quit takes its place in posted order: the queue now reads 1, 2, quit with code 7, and then
  // 3 once the next post is made.
  PostQuitMessage(7);
  PostMessage(w, WM_USER, 3, 0);
  EXPECT_EQ(Next().wParam, 1u);
  EXPECT_EQ(Next().wParam, 2u);
  MSG msg;
  EXPECT_FALSE(GetMessage(&msg));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  // What came after the quit is still there for a later loop.
  EXPECT_EQ(Next().wParam, 3u);
  DestroyWindow(w);
}

TEST_F(WindowTest, DestroyedWindowIsGoneForEveryCall) {
  std::vector<UINT> lifecycle;
  HWND w = CreateWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    lifecycle.push_back(m);
    return 5;
  });
  ASSERT_NE(w, 0u);
  ASSERT_EQ(lifecycle, std::vector<UINT>{WM_CREATE});  // before CreateWindow returned
  ASSERT_TRUE(PostMessage(w, WM_USER, 0, 0));          // queued, then orphaned
  EXPECT_TRUE(IsWindow(w));
  EXPECT_TRUE(DestroyWindow(w));
  EXPECT_EQ(lifecycle, (std::vector<UINT>{WM_CREATE, WM_DESTROY}));

  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(DestroyWindow(w));
  EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
  // The procedure answers 5 to everything, so 0 shows that it was not called.
  EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 0);
  EXPECT_TRUE(PumpMessagesForTesting());
  EXPECT_EQ(lifecycle.size(), 2u) << "a message queued before destruction reached the procedure";

  Recorder rec;
  HWND fresh = rec.Make();
  EXPECT_GT(fresh, w) << "handles are never reused";
  // The default handling of WM_CLOSE destroys the window, so this test needs no DestroyWindow for
  // it.
  EXPECT_EQ(DefWindowProc(fresh, WM_CLOSE, 0, 0), 0);
  EXPECT_FALSE(IsWindow(fresh));
}

// A thread remembers the window of its own loop that it reached last: an
// end since must still show, and so must the end of another thread's.
TEST_F(WindowTest, AWindowReachedJustBeforeItsEndIsGoneAfter) {
  bool postedWhileEnding = false;
  HWND own = CreateWindow([&](HWND h, UINT m, WPARAM, LPARAM) -> LRESULT {
    // The window still exists while its procedure handles WM_DESTROY, so a post to it is accepted;
    // the same post after DestroyWindow has returned must fail.
    if (m == WM_DESTROY) postedWhileEnding = PostMessage(h, WM_USER, 0, 0);
    return 0;
  });
  ASSERT_TRUE(DestroyWindow(own));
  EXPECT_TRUE(postedWhileEnding);
  EXPECT_FALSE(PostMessage(own, WM_USER, 0, 0));
  EXPECT_TRUE(PumpMessagesForTesting());

  std::atomic<HWND> other{0};
  std::atomic<bool> end{false};
  std::thread owner([&] {
    other = CreateWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
    while (!end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  // The wait is bounded, and the checks up to the join are EXPECTs: an ASSERT would return with
  // the thread still joinable, and its destructor would end the program.
  for (int i = 0; i < 5000 && other == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(PostMessage(other, WM_USER, 0, 0));
  end = true;
  owner.join();
  EXPECT_FALSE(PostMessage(other, WM_USER, 0, 0));
}

TEST_F(WindowTest, FullQueueRefusesPostsUntilDrained) {
  Recorder rec;
  HWND w = rec.Make();
  SetQueueLimitForTesting(3);
  for (WPARAM i = 0; i < 3; ++i) EXPECT_TRUE(PostMessage(w, WM_USER, i, 0));
  EXPECT_FALSE(PostMessage(w, WM_USER, 3, 0));
  PostQuitMessage(0);  // never refused: the loop must be able to end
  // Posts 0, 1 and 2 fill the queue and 3 is refused, so the pump delivers three messages before
  // it meets the quit and returns false. The drained queue then takes 4.
  EXPECT_FALSE(PumpMessagesForTesting());
  EXPECT_EQ(rec.seen.size(), 3u);
  EXPECT_TRUE(PostMessage(w, WM_USER, 4, 0));
  EXPECT_TRUE(PumpMessagesForTesting());
  EXPECT_EQ(rec.seen.back().wParam, 4u);
  DestroyWindow(w);
}

TEST_F(WindowTest, SameThreadSendRunsAtOnceAheadOfPosts) {
  Recorder rec;
  HWND w = rec.Make(42);
  PostMessage(w, WM_USER, 1, 0);
  // The send overtakes the post already queued: seen holds only WM_USER + 1 until the pump
  // delivers the posted WM_USER. The 42 is the procedure's own result handed back.
  EXPECT_EQ(SendMessage(w, WM_USER + 1, 2, 0), 42);
  ASSERT_EQ(rec.seen.size(), 1u);
  EXPECT_EQ(rec.seen[0].msg, WM_USER + 1u);
  PumpMessagesForTesting();
  EXPECT_EQ(rec.seen.size(), 2u);
  DestroyWindow(w);
}

// Ends a blocking GetMessage loop after a while, so that a lost wake-up
// fails the test instead of hanging it.
void Watchdog(HWND, UINT, std::uintptr_t, std::uint32_t) { PostQuitMessage(99); }

TEST_F(WindowTest, PostsFromOtherThreadsWakeTheLoopInOrder) {
  constexpr int kThreads = 2;
  constexpr int kPerThread = 300;
  // Only the procedure touches got and done, and it runs on this thread, so neither needs a lock.
  // lParam carries the sender's index and wParam its running number; order is checked per sender,
  // since the two may interleave in any way.
  std::vector<std::vector<WPARAM>> got(kThreads);
  int done = 0;
  HWND w = CreateWindow([&](HWND, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_USER) got[lp].push_back(wp);
    if (m == WM_USER + 1) ++done;
    return 0;
  });
  std::uintptr_t watchdog = SetTimer(0, 0, 20000, Watchdog);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([w, t] {
      for (int i = 0; i < kPerThread; ++i) {
        while (!PostMessage(w, WM_USER, i, t)) std::this_thread::yield();  // full queue: retry
      }
      PostMessage(w, WM_USER + 1, 0, 0);
    });
  }
  MSG msg;
  while (done < kThreads && GetMessage(&msg)) DispatchMessage(msg);
  // Joined before the ASSERT below, which could otherwise leave the test with running threads.
  for (auto& th : threads) th.join();
  KillTimer(0, watchdog);
  ASSERT_EQ(done, kThreads) << "the loop was not woken";
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(got[t].size(), static_cast<std::size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(got[t][i], static_cast<WPARAM>(i));
  }
  DestroyWindow(w);
}

TEST_F(WindowTest, CrossThreadSendWaitsForTheOwnersLoop) {
  std::thread::id ranOn;
  bool finished = false;
  HWND w = CreateWindow([&](HWND, UINT m, WPARAM wp, LPARAM) -> LRESULT {
    if (m == WM_USER) {
      ranOn = std::this_thread::get_id();
      return static_cast<LRESULT>(wp * 2);
    }
    if (m == WM_USER + 1) finished = true;
    return 0;
  });
  std::uintptr_t watchdog = SetTimer(0, 0, 20000, Watchdog);
  // Starts at -1 so that a send that never stored its result differs from 0, the answer for a
  // window that does not exist. The handler doubles 21 to 42.
  std::atomic<LRESULT> result{-1};
  std::thread sender([&] {
    result = SendMessage(w, WM_USER, 21, 0);
    // Posted only after the send has returned, so the loop below keeps running until the send has
    // been served.
    PostMessage(w, WM_USER + 1, 0, 0);
  });
  MSG msg;
  while (!finished && GetMessage(&msg)) DispatchMessage(msg);
  sender.join();
  KillTimer(0, watchdog);
  EXPECT_EQ(result.load(), 42);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  DestroyWindow(w);
}

// A sends to B, whose handler sends back to A while A waits: A must serve
// that send meanwhile, as the original platform does, or both hang.
TEST_F(WindowTest, TwoLoopsSendingToEachOtherDoNotDeadlock) {
  std::thread::id mainId = std::this_thread::get_id();
  HWND a = CreateWindow([&](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
    EXPECT_EQ(std::this_thread::get_id(), mainId);
    return m == WM_USER ? 5 : 0;
  });
  std::atomic<HWND> b{0};
  std::thread other([&] {
    b = CreateWindow([a](HWND, UINT m, WPARAM, LPARAM) -> LRESULT {
      if (m == WM_USER) return SendMessage(a, WM_USER, 0, 0) + 1;
      if (m == WM_USER + 1) PostQuitMessage(0);
      return 0;
    });
    MSG msg;
    while (GetMessage(&msg)) DispatchMessage(msg);
  });
  while (b.load() == 0) std::this_thread::yield();
  // This thread waits here while b's procedure, on the other thread, sends to a. Serving that send
  // during the wait gives 5, b's procedure adds 1, and 6 comes back.
  EXPECT_EQ(SendMessage(b, WM_USER, 0, 0), 6);
  PostMessage(b, WM_USER + 1, 0, 0);
  other.join();
  DestroyWindow(a);
}

TEST_F(WindowTest, CrossThreadSendEndsWhenTheOwnerThreadEnds) {
  std::atomic<HWND> w{0};
  std::atomic<bool> leave{false};
  std::thread owner([&] {
    w = CreateWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; });
    while (!leave.load()) std::this_thread::yield();  // never runs its loop
  });
  while (w.load() == 0) std::this_thread::yield();
  std::atomic<LRESULT> result{-1};
  std::thread sender([&] { result = SendMessage(w, WM_USER, 0, 0); });
  // The send may already be waiting when the owner ends, or may start once the window is gone.
  // Both must give 0; a 1 would mean that the procedure had run.
  leave = true;
  owner.join();
  sender.join();
  EXPECT_EQ(result.load(), 0);
}

TEST_F(WindowTest, WindowsOfAnEndedThreadAreGone) {
  HWND w = 0;
  // The join comes before w is read, so a plain HWND is enough here.
  std::thread([&w] { w = CreateWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 1; }); }).join();
  ASSERT_NE(w, 0u);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(PostMessage(w, WM_USER, 0, 0));
  EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 0);
}

}  // namespace
}  // namespace plat
