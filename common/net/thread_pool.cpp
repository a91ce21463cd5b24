#include "common/net/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/thread.h"

// The stop event and the work semaphore of one set-up. Workers hold it by
// shared_ptr, so a worker still running an item at Shutdown never waits on
// released objects: it finds its stop event set and ends, and the last one
// out closes the handles.
struct RThreadPool::Generation {
  plat::HANDLE stop = nullptr;       // manual reset: one set wakes every waiter
  plat::HANDLE semaphore = nullptr;  // released once per queued item
  ~Generation() {
    if (stop != nullptr) plat::CloseHandle(stop);
    if (semaphore != nullptr) plat::CloseHandle(semaphore);
  }
};

namespace {

constexpr std::size_t kWorkerStack = 4096;  // a hint: raised to the platform minimum

// Process-wide; never destroyed, because workers may still be leaving when
// static destruction runs.
struct Shared {
  plat::CRITICAL_SECTION lock;
  std::deque<RWorkItem> queue;
  std::vector<RThreadPool*> registry;  // live pools, in construction order
  std::int32_t sum_of_minimums = 0;
  std::int32_t worker_count = 0;
  std::int32_t idle_count = 0;
  std::shared_ptr<RThreadPool::Generation> generation;  // null: not set up
};
Shared& S() {
  static Shared* s = new Shared;
  return *s;
}

bool Registered(const RThreadPool* pool) {
  const auto& r = S().registry;
  return std::find(r.begin(), r.end(), pool) != r.end();
}

struct WorkerStart {
  std::int32_t idle_seconds;
  std::shared_ptr<RThreadPool::Generation> generation;
};

}  // namespace

void RThreadPool::InitShared() {
  // Lock held by the caller. A failed step leaves the pool without set-up;
  // the next construction tries again.
  auto g = std::make_shared<Generation>();
  g->stop = plat::CreateEvent(true, false);
  if (g->stop == nullptr) return;
  g->semaphore = plat::CreateSemaphore(0, static_cast<plat::LONG>(kQueueCapacity));
  if (g->semaphore == nullptr) return;
  S().generation = std::move(g);
}

RThreadPool::RThreadPool(std::int32_t minimumWorkers, std::int32_t maximumBusy, std::int32_t idleSeconds)
    : idle_seconds_(idleSeconds), minimum_workers_(minimumWorkers), maximum_busy_(maximumBusy) {
  plat::CriticalSectionLock guard(S().lock);
  if (!S().generation) InitShared();
  if (minimum_workers_ > 0) S().sum_of_minimums += minimum_workers_;
  S().registry.push_back(this);
}

RThreadPool::~RThreadPool() {
  plat::CriticalSectionLock guard(S().lock);
  auto& r = S().registry;
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
  if (minimum_workers_ > 0) S().sum_of_minimums -= minimum_workers_;
}

std::uint8_t RThreadPool::Post(RWorkFunction function, std::int32_t argument) {
  plat::CriticalSectionLock guard(S().lock);
  // Without a set-up (failed, or after Shutdown) nothing would ever run it.
  if (!S().generation) return kRefused;
  if (S().queue.size() >= kQueueCapacity) return kRefused;
  const bool needed = static_cast<std::int64_t>(S().queue.size()) >= S().idle_count &&
                      (maximum_busy_ < 1 || busy_count_ < maximum_busy_);
  std::uint8_t result = kQueued;
  if (needed) {
    auto* start = new WorkerStart{idle_seconds_, S().generation};
    plat::HANDLE thread = plat::CreateThread(
        kWorkerStack,
        [](void* arg) -> plat::DWORD {
          std::unique_ptr<WorkerStart> s(static_cast<WorkerStart*>(arg));
          return static_cast<plat::DWORD>(WorkerThread(s->idle_seconds, std::move(s->generation)));
        },
        start, nullptr);
    if (thread != nullptr) {
      plat::CloseHandle(thread);  // workers are never joined
      ++S().worker_count;
      ++S().idle_count;  // idle from the moment it starts
    } else {
      delete start;
      result = kWorkerNotStarted;
    }
  }
  RWorkItem item{function, argument, this};
  // A worker started for this item takes it first.
  if (needed) S().queue.push_front(item);
  else S().queue.push_back(item);
  plat::ReleaseSemaphore(S().generation->semaphore, 1, nullptr);
  return result;
}

std::int32_t RThreadPool::WorkerThread(std::int32_t idleSeconds, std::shared_ptr<Generation> generation) {
  std::uint32_t waitMs = static_cast<std::uint32_t>(idleSeconds) * 1000u;
  if (waitMs < 500) waitMs = 500;
  const plat::HANDLE objects[] = {generation->stop, generation->semaphore};
  for (;;) {
    // The stop event comes first, so it wins when both are signalled.
    plat::DWORD woke = plat::WaitForMultipleObjects(2, objects, false, waitMs);
    plat::CriticalSectionLock guard(S().lock);
    if (woke != plat::WAIT_OBJECT_0 + 1 && woke != plat::WAIT_TIMEOUT) {
      --S().idle_count;
      --S().worker_count;
      return 0;
    }
    if (!S().queue.empty()) {
      RWorkItem item = S().queue.front();
      S().queue.pop_front();
      if (Registered(item.pool)) {
        ++item.pool->busy_count_;
        --S().idle_count;
        S().lock.unlock();
        item.function(item.argument);
        S().lock.lock();
        ++S().idle_count;
        if (Registered(item.pool)) --item.pool->busy_count_;
      }
      continue;
    }
    if (woke == plat::WAIT_TIMEOUT && S().worker_count > S().sum_of_minimums) {
      --S().idle_count;
      --S().worker_count;
      return 0;
    }
  }
}

void RThreadPool::Shutdown() {
  std::shared_ptr<Generation> generation;
  {
    plat::CriticalSectionLock guard(S().lock);
    if (!S().generation) return;
    S().queue.clear();
    generation = S().generation;
    plat::SetEvent(generation->stop);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  plat::CriticalSectionLock guard(S().lock);
  if (S().generation == generation) S().generation.reset();
}

std::size_t RThreadPool::QueuedForTesting() {
  plat::CriticalSectionLock guard(S().lock);
  return S().queue.size();
}
std::int32_t RThreadPool::WorkerCountForTesting() {
  plat::CriticalSectionLock guard(S().lock);
  return S().worker_count;
}
std::int32_t RThreadPool::IdleCountForTesting() {
  plat::CriticalSectionLock guard(S().lock);
  return S().idle_count;
}
