#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

#include "platform/timer.h"
#include "platform/window.h"

namespace plat {
namespace {

// A pipe closed at the end of the test unless a test closed an end itself.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    UnwatchFd(read);
    UnwatchFd(write);
    if (read >= 0) close(read);
    if (write >= 0) close(write);
  }
  void Put() { ASSERT_EQ(::write(write, "x", 1), 1); }
  void Take() {
    char c;
    ASSERT_EQ(::read(read, &c, 1), 1);
  }
};

TEST(FdWatchTest, ReadReadinessIsLevelTriggered) {
  Pipe p;
  std::vector<std::uint32_t> events;
  ASSERT_TRUE(WatchFd(p.read, kFdRead, [&](std::uint32_t e) { events.push_back(e); }));
  EXPECT_FALSE(WatchFd(p.read, kFdRead, [](std::uint32_t) {})) << "watched twice";
  PumpMessagesForTesting();
  EXPECT_TRUE(events.empty());
  p.Put();
  PumpMessagesForTesting();
  PumpMessagesForTesting();  // still unread: reported again
  EXPECT_EQ(events, (std::vector<std::uint32_t>{kFdRead, kFdRead}));
  p.Take();
  PumpMessagesForTesting();
  EXPECT_EQ(events.size(), 2u);

  close(p.write);
  p.write = -1;
  PumpMessagesForTesting();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(events.back() & kFdError) << "hang-up is always reported";
  UnwatchFd(p.read);
  PumpMessagesForTesting();
  EXPECT_EQ(events.size(), 3u);
}

TEST(FdWatchTest, ModifyChangesTheMask) {
  Pipe p;
  std::vector<std::uint32_t> events;
  EXPECT_FALSE(ModifyFd(p.write, kFdWrite)) << "not watched yet";
  ASSERT_TRUE(WatchFd(p.write, 0, [&](std::uint32_t e) { events.push_back(e); }));
  PumpMessagesForTesting();
  EXPECT_TRUE(events.empty());
  ASSERT_TRUE(ModifyFd(p.write, kFdWrite));
  PumpMessagesForTesting();
  EXPECT_EQ(events, std::vector<std::uint32_t>{kFdWrite});
}

// Each handler removes the other descriptor, closes it and watches a new
// pipe that most likely gets the same number. Exactly one handler may run,
// and the stale readiness of the closed descriptor must not reach the newcomer.
TEST(FdWatchTest, HandlerThatRemovesAnotherWatchStopsItsPendingEvent) {
  Pipe a, b;
  a.Put();
  b.Put();
  int ran = 0;
  int newcomerRan = 0;
  Pipe* pipes[2] = {&a, &b};
  std::vector<Pipe*> fresh;
  for (int i = 0; i < 2; ++i) {
    Pipe* other = pipes[1 - i];
    ASSERT_TRUE(WatchFd(pipes[i]->read, kFdRead, [&, i, other](std::uint32_t) {
      ++ran;
      pipes[i]->Take();
      UnwatchFd(other->read);
      close(other->read);
      other->read = -1;
      fresh.push_back(new Pipe);
      ASSERT_TRUE(WatchFd(fresh.back()->read, kFdRead, [&](std::uint32_t) { ++newcomerRan; }));
    }));
  }
  PumpMessagesForTesting();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(newcomerRan, 0);
  for (Pipe* p : fresh) delete p;
}

// Another program loop watches the loop's descriptor: it must turn readable
// for a post, a watched descriptor and a due timer, and go quiet once
// everything was pumped.
bool DescriptorReadable(int waitMs) {
  pollfd p{LoopDescriptor(), POLLIN, 0};
  return poll(&p, 1, waitMs) == 1;
}

TEST(EmbeddedLoop, DescriptorSignalsPostsDescriptorsAndTimers) {
  int posted = 0;
  static int fired = 0;
  HWND w = CreateWindow([&](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_USER) ++posted;
    return DefWindowProc(h, m, wp, lp);
  });
  PumpMessages();
  EXPECT_FALSE(DescriptorReadable(0));

  ASSERT_TRUE(PostMessage(w, WM_USER, 0, 0));
  EXPECT_TRUE(DescriptorReadable(0));
  EXPECT_TRUE(PumpMessages());
  EXPECT_EQ(posted, 1);
  EXPECT_FALSE(DescriptorReadable(0));

  Pipe p;
  ASSERT_TRUE(WatchFd(p.read, kFdRead, [&](std::uint32_t) { p.Take(); }));
  p.Put();
  EXPECT_TRUE(DescriptorReadable(0));
  PumpMessages();
  EXPECT_FALSE(DescriptorReadable(0));

  const std::uintptr_t timer = SetTimer(0, 0, 30, [](HWND, UINT, std::uintptr_t, std::uint32_t) { ++fired; });
  ASSERT_NE(timer, 0u);
  PumpMessages();  // arms the descriptor for the timer
  EXPECT_FALSE(DescriptorReadable(0));
  for (int i = 0; i < 50 && fired == 0; ++i) {
    if (DescriptorReadable(200)) PumpMessages();
  }
  EXPECT_GE(fired, 1) << "a due timer wakes the embedding loop";
  KillTimer(0, timer);
  DestroyWindow(w);
}

}  // namespace
}  // namespace plat
