// Worker threads that run blocking work away from the server thread.
//
// All pools of a process share one work queue (at most 100,000 items), one
// set of workers and one lock. A pool only carries the rules for the items
// posted through it: the idle time of the workers it starts, the number of
// workers kept alive on its behalf, and a cap on its busy workers. Workers
// are started on demand by Post and never joined; an idle worker ends after
// its idle time while more workers live than the pools' minimums add up to.
//
// Owner: the socket module creates one pool (3, -1, 120) and deletes it at
// its shutdown; Shutdown is the last step of the program's clean-up.
// Thread rule: construction, destruction, Post and Shutdown on the server
// thread; items run on workers.
//
// Example:
//   RThreadPool pool(3, -1, 120);
//   if (pool.Post(&LookUpSomething, value) != 0) { /* report it */ }
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The work of one item; its result is ignored.
using RWorkFunction = std::int32_t (*)(std::int32_t argument);

class RThreadPool;

// One queued piece of work, copied by value into and out of the queue.
struct RWorkItem {
  RWorkFunction function = nullptr;
  std::int32_t argument = 0;
  RThreadPool* pool = nullptr;  // not owned; the item is dropped once the pool is gone
};

class RThreadPool {
 public:
  static constexpr std::size_t kQueueCapacity = 100000;

  // Post results.
  static constexpr std::uint8_t kQueued = 0;
  static constexpr std::uint8_t kWorkerNotStarted = 1;  // queued; runs when a worker is free
  static constexpr std::uint8_t kRefused = 2;           // queue full, or the shared set-up is gone

  // maximumBusy below 1: no cap. Starts no worker.
  RThreadPool(std::int32_t minimumWorkers, std::int32_t maximumBusy, std::int32_t idleSeconds);
  // Items of this pool still queued are dropped when reached; a running one finishes.
  virtual ~RThreadPool();
  RThreadPool(const RThreadPool&) = delete;
  RThreadPool& operator=(const RThreadPool&) = delete;

  [[nodiscard]] std::uint8_t Post(RWorkFunction function, std::int32_t argument);

  // Discards every queued item and ends every waiting worker. A worker still
  // running an item ends when the item returns; it keeps what it uses alive.
  static void Shutdown();

  // Test seams: the shared counts, read under the lock.
  static std::size_t QueuedForTesting();
  static std::int32_t WorkerCountForTesting();
  static std::int32_t IdleCountForTesting();

  // Internal: the stop event and semaphore of one set-up (thread_pool.cpp).
  struct Generation;

 private:
  static void InitShared();
  static std::int32_t WorkerThread(std::int32_t idleSeconds, std::shared_ptr<Generation> generation);

  const std::int32_t idle_seconds_;
  const std::int32_t minimum_workers_;
  const std::int32_t maximum_busy_;
  // Guarded by the shared lock.
  std::int32_t busy_count_ = 0;
};
