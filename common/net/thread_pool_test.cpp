#include "common/net/thread_pool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window.h"

namespace {

// Items record their argument; argument 0 blocks until the gate opens.
// Every wait below is an upper bound for a slow (sanitizer, busy) machine;
// a passing run never waits that long. The gate's bound must exceed any
// test's run time, or a blocked worker would come free in the middle of it.
struct Board {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int blocked = 0;
  std::vector<std::int32_t> ran;
};
Board board;

std::int32_t Record(std::int32_t argument) {
  std::unique_lock lock(board.mu);
  if (argument == 0) {
    ++board.blocked;
    board.cv.notify_all();
    board.cv.wait_for(lock, std::chrono::seconds(60), [] { return board.open; });
  }
  board.ran.push_back(argument);
  board.cv.notify_all();
  return 0;
}

class ThreadPoolTest : public ::testing::Test {
 protected:
  // Every test starts with no worker alive and an empty board.
  void SetUp() override {
    RThreadPool::Shutdown();
    ASSERT_TRUE(WaitWorkers(0));
    std::lock_guard lock(board.mu);
    board.open = false;
    board.blocked = 0;
    board.ran.clear();
  }
  // Workers are never joined; one still inside Record when the process
  // exits would write to the board after its destruction. So every test
  // ends with its blocked items run and its workers gone.
  void TearDown() override {
    Open();
    RThreadPool::Shutdown();
    EXPECT_TRUE(WaitWorkers(0));
  }
  // Posts the blocking item and waits until a worker runs it.
  void Block(RThreadPool& pool) {
    int before;
    {
      std::lock_guard lock(board.mu);
      before = board.blocked;
    }
    ASSERT_EQ(pool.Post(&Record, 0), RThreadPool::kQueued);
    std::unique_lock lock(board.mu);
    ASSERT_TRUE(board.cv.wait_for(lock, plat::TestWaitLimit(), [&] { return board.blocked > before; }));
  }
  void Open() {
    std::lock_guard lock(board.mu);
    board.open = true;
    board.cv.notify_all();
  }
  bool WaitRan(std::size_t n) {
    std::unique_lock lock(board.mu);
    return board.cv.wait_for(lock, plat::TestWaitLimit(), [n] { return board.ran.size() >= n; });
  }
  std::vector<std::int32_t> Ran() {
    std::lock_guard lock(board.mu);
    return board.ran;
  }
  static bool WaitWorkers(std::int32_t n) {
    for (int i = 0; i < 300; ++i) {
      if (RThreadPool::WorkerCountForTesting() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(ThreadPoolTest, QueueHoldsAHundredThousandAndShutdownDiscardsThem) {
  RThreadPool capped(0, 1, 1);  // one busy worker at most: the rest waits
  Block(capped);
  for (int i = 1; i < 100000; ++i) ASSERT_EQ(capped.Post(&Record, i), RThreadPool::kQueued) << i;
  EXPECT_EQ(RThreadPool::QueuedForTesting(), 99999u);
  EXPECT_EQ(capped.Post(&Record, 100000), RThreadPool::kQueued) << "99,999 queued: accepted";
  EXPECT_EQ(capped.Post(&Record, 100001), RThreadPool::kRefused) << "100,000 queued: refused";
  RThreadPool::Shutdown();
  EXPECT_EQ(RThreadPool::QueuedForTesting(), 0u);
  EXPECT_EQ(capped.Post(&Record, 7), RThreadPool::kRefused) << "nothing runs after a shutdown";
  Open();
  ASSERT_TRUE(WaitRan(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Ran(), std::vector<std::int32_t>{0}) << "discarded items never run";
}

TEST_F(ThreadPoolTest, AStartedWorkerTakesItsItemAheadOfOlderOnes) {
  // Idle times far beyond the test: the started worker must still be there
  // when the workers are counted after its items ran.
  RThreadPool capped(0, 2, 60);
  RThreadPool free(0, -1, 60);
  Block(capped);
  Block(capped);  // two busy: the cap of 2 is reached
  ASSERT_EQ(capped.Post(&Record, 1), RThreadPool::kQueued);
  ASSERT_EQ(capped.Post(&Record, 2), RThreadPool::kQueued);
  EXPECT_EQ(RThreadPool::WorkerCountForTesting(), 2) << "the capped posts started none";
  ASSERT_EQ(free.Post(&Record, 3), RThreadPool::kQueued);  // no idle worker: one starts
  ASSERT_TRUE(WaitRan(3));
  EXPECT_EQ(Ran(), (std::vector<std::int32_t>{3, 1, 2}));
  EXPECT_EQ(RThreadPool::WorkerCountForTesting(), 3);
}

TEST_F(ThreadPoolTest, IdleWorkersEndAboveTheMinimumsOnly) {
  {
    RThreadPool keep(1, -1, 0);  // idle 0 s: waits of 500 ms
    ASSERT_EQ(keep.Post(&Record, 5), RThreadPool::kQueued);
    ASSERT_TRUE(WaitRan(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(RThreadPool::WorkerCountForTesting(), 1) << "kept for the minimum";
  }
  RThreadPool none(0, -1, 0);
  ASSERT_EQ(none.Post(&Record, 6), RThreadPool::kQueued);  // an idle worker is there: none starts
  ASSERT_TRUE(WaitRan(2));
  EXPECT_EQ(RThreadPool::WorkerCountForTesting(), 1) << "an idle worker took it";
  EXPECT_TRUE(WaitWorkers(0)) << "the minimum went with its pool";
}

TEST_F(ThreadPoolTest, ItemsOfADestroyedPoolAreDropped) {
  auto* gone = new RThreadPool(0, 1, 1);
  Block(*gone);
  ASSERT_EQ(gone->Post(&Record, 9), RThreadPool::kQueued);
  delete gone;
  Open();
  ASSERT_TRUE(WaitRan(1));
  RThreadPool later(0, -1, 1);
  ASSERT_EQ(later.Post(&Record, 10), RThreadPool::kQueued);
  ASSERT_TRUE(WaitRan(2));
  EXPECT_EQ(Ran(), (std::vector<std::int32_t>{0, 10}));
}

}  // namespace
