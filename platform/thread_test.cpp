/*
 * Runs real threads through CreateThread and checks their stack size, their IDs and when their
 * handles become signalled. ProbeThread reports through a Probe on the test's stack, so those
 * tests wait for the thread's handle before they read the results or return. The last test gives
 * up its handle first and therefore learns of the end through an atomic of its own.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/window.h"

namespace plat {
namespace {

// The fields need no lock: the thread writes id and stack, and the test reads them after its wait
// on the thread's handle has returned.
struct Probe {
  DWORD id = 0;
  std::size_t stack = 0;
  HANDLE go = nullptr;  // the thread waits for it before ending
};

DWORD ProbeThread(void* arg) {
  auto* probe = static_cast<Probe*>(arg);
  probe->id = GetCurrentThreadId();
  pthread_attr_t attr;
  // If the attributes cannot be read, stack stays 0 and the size check in the test fails.
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    pthread_attr_getstacksize(&attr, &probe->stack);
    pthread_attr_destroy(&attr);
  }
  if (probe->go != nullptr) WaitForSingleObject(probe->go, INFINITE);
  return 0;
}

TEST(ThreadTest, StackRequestIsOnlyAHint) {
  // The first three requests lie below the 1 MiB floor and are raised to it; 8 MiB is above it and
  // stays as asked.
  for (std::size_t requested : {std::size_t{0}, std::size_t{1024}, std::size_t{4096}, std::size_t{8u << 20}}) {
    std::size_t effective = EffectiveStackSize(requested);
    EXPECT_GE(effective, static_cast<std::size_t>(PTHREAD_STACK_MIN)) << requested;
    EXPECT_GE(effective, requested);
    Probe probe;
    HANDLE t = CreateThread(requested, ProbeThread, &probe, nullptr);
    ASSERT_NE(t, nullptr) << requested;
    EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
    EXPECT_GE(probe.stack, effective) << requested;
    CloseHandle(t);
  }
}

TEST(ThreadTest, HandleSignalsTheEndAndIdsAreDistinct) {
  Probe probe;
  probe.go = CreateEvent(true, false);
  DWORD id = 0;
  HANDLE t = CreateThread(4096, ProbeThread, &probe, &id);
  ASSERT_NE(t, nullptr);
  // No race: the thread cannot pass its wait until go is set below.
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT) << "still running";
  SetEvent(probe.go);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "stays signalled";
  EXPECT_EQ(probe.id, id);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, GetCurrentThreadId());
  EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
  CloseHandle(t);
  CloseHandle(probe.go);
  EXPECT_EQ(CreateThread(0, nullptr, nullptr, nullptr), nullptr);
}

// Closing the only handle early must neither stop the thread nor leave it
// touching freed state when it ends.
TEST(ThreadTest, ClosingTheHandleEarlyLetsTheThreadFinish) {
  // Static, so that the lambda can use it without a capture and still convert to a plain function
  // pointer. It keeps its value if the test is repeated, hence the reset.
  static std::atomic<int> finished;
  finished = 0;
  HANDLE go = CreateEvent(true, false);
  HANDLE t = CreateThread(
      0,
      [](void* arg) -> DWORD {
        WaitForSingleObject(static_cast<HANDLE>(arg), INFINITE);
        ++finished;
        return 0;
      },
      go, nullptr);
  ASSERT_NE(t, nullptr);
  CloseHandle(t);
  SetEvent(go);
  // Wait for the end through a second, independent signal.
  auto deadline = std::chrono::steady_clock::now() + TestWaitLimit();
  while (finished.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(finished.load(), 1);
  // Once finished is 1 the thread has returned from its wait on go and does not use it again.
  CloseHandle(go);
}

}  // namespace
}  // namespace plat
