#include "common/net/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// The stop event and the work semaphore of one set-up. Workers hold it by
// shared_ptr, so a worker still running an item at Shutdown never touches
// released objects: it finds its generation stopped and ends.
struct RThreadPool::Generation {
  bool stop = false;             // manual reset: one set wakes every waiter
  std::size_t semaphore = 0;     // released once per queued item
};

namespace {

// Process-wide; never destroyed, because detached workers may still be
// leaving when static destruction runs.
struct Shared {
  std::mutex lock;
  std::condition_variable wake;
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

}  // namespace

void RThreadPool::InitShared() {
  // Lock held by the caller.
  if (!S().generation) S().generation = std::make_shared<Generation>();
}

RThreadPool::RThreadPool(std::int32_t minimumWorkers, std::int32_t maximumBusy, std::int32_t idleSeconds)
    : idle_seconds_(idleSeconds), minimum_workers_(minimumWorkers), maximum_busy_(maximumBusy) {
  std::lock_guard guard(S().lock);
  InitShared();
  if (minimum_workers_ > 0) S().sum_of_minimums += minimum_workers_;
  S().registry.push_back(this);
}

RThreadPool::~RThreadPool() {
  std::lock_guard guard(S().lock);
  auto& r = S().registry;
  r.erase(std::remove(r.begin(), r.end(), this), r.end());
  if (minimum_workers_ > 0) S().sum_of_minimums -= minimum_workers_;
}

std::uint8_t RThreadPool::Post(RWorkFunction function, std::int32_t argument) {
  std::lock_guard guard(S().lock);
  if (!S().generation) return kRefused;  // after Shutdown nothing would ever run it
  if (S().queue.size() >= kQueueCapacity) return kRefused;
  bool needed = static_cast<std::int64_t>(S().queue.size()) >= S().idle_count &&
                (maximum_busy_ < 1 || busy_count_ < maximum_busy_);
  std::uint8_t result = kQueued;
  if (needed) {
    try {
      std::thread(&RThreadPool::WorkerThread, idle_seconds_, S().generation).detach();
      ++S().worker_count;
      ++S().idle_count;  // idle from the moment it starts
    } catch (const std::system_error&) {
      result = kWorkerNotStarted;
    }
  }
  RWorkItem item{function, argument, this};
  // A worker started for this item takes it first.
  if (needed) S().queue.push_front(item);
  else S().queue.push_back(item);
  if (S().generation->semaphore < kQueueCapacity) ++S().generation->semaphore;
  S().wake.notify_one();
  return result;
}

std::int32_t RThreadPool::WorkerThread(std::int32_t idleSeconds, std::shared_ptr<Generation> generation) {
  std::uint32_t waitMs = static_cast<std::uint32_t>(idleSeconds) * 1000u;
  if (waitMs < 500) waitMs = 500;
  std::unique_lock guard(S().lock);
  for (;;) {
    bool signalled = S().wake.wait_for(guard, std::chrono::milliseconds(waitMs), [&] {
      return generation->stop || generation->semaphore > 0;
    });
    if (generation->stop) break;  // the stop event wins over the semaphore
    if (signalled) --generation->semaphore;
    if (!S().queue.empty()) {
      RWorkItem item = S().queue.front();
      S().queue.pop_front();
      if (Registered(item.pool)) {
        ++item.pool->busy_count_;
        --S().idle_count;
        guard.unlock();
        item.function(item.argument);
        guard.lock();
        ++S().idle_count;
        if (Registered(item.pool)) --item.pool->busy_count_;
      }
      continue;
    }
    if (!signalled && S().worker_count > S().sum_of_minimums) break;
  }
  --S().idle_count;
  --S().worker_count;
  return 0;
}

void RThreadPool::Shutdown() {
  std::shared_ptr<Generation> generation;
  {
    std::lock_guard guard(S().lock);
    if (!S().generation) return;
    S().queue.clear();
    generation = S().generation;
    generation->stop = true;
    S().wake.notify_all();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard guard(S().lock);
  if (S().generation == generation) S().generation.reset();
}

std::size_t RThreadPool::QueuedForTesting() {
  std::lock_guard guard(S().lock);
  return S().queue.size();
}
std::int32_t RThreadPool::WorkerCountForTesting() {
  std::lock_guard guard(S().lock);
  return S().worker_count;
}
std::int32_t RThreadPool::IdleCountForTesting() {
  std::lock_guard guard(S().lock);
  return S().idle_count;
}
