// The per-thread event loop behind windows, thread timers and watched
// descriptors. Internal to the platform layer: use window.h and timer.h.
//
// Owner: each thread that creates a window, a timer or a watch gets one loop,
// created on first use and shut down when the thread ends. Window records
// and cross-thread senders hold it by shared_ptr, so a post to a loop whose
// thread has ended fails instead of touching freed memory.
//
// Thread rule: Post and Send may be called from any thread; everything else
// only on the owning thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/timer.h"
#include "platform/window.h"

namespace plat::internal {

// A SendMessage waiting for another thread's loop. Lives on the sender's
// stack; completion is announced under *mutex, so the sender cannot return
// before the completing thread lets go of it.
struct SendRequest {
  MSG msg;
  LRESULT result = 0;
  bool done = false;
  // The sender's loop's pair when it has a loop (so that it can serve sends
  // made to it meanwhile), else the request's own.
  std::mutex* mutex = &ownMutex;
  std::condition_variable* cv = &ownCv;
  std::mutex ownMutex;
  std::condition_variable ownCv;
};

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // The calling thread's loop, made on first use.
  static EventLoop& Current();
  static std::shared_ptr<EventLoop> CurrentShared();
  // The calling thread's loop if it has one, else nullptr.
  static EventLoop* CurrentIfAny();

  // Any thread. False when the loop has ended or the queue is full.
  bool Post(const MSG& msg);
  // Any thread but the owner: has the owner run msg and waits for the
  // result, meanwhile serving sends made to the calling thread's own loop
  // (two loops sending to each other never deadlock). 0 when this loop
  // ends first.
  LRESULT SendFromOtherThread(const MSG& msg);
  // Ends the loop for good: later posts fail, waiting senders get 0.
  void Shutdown();

  // Owner thread.
  void PostQuit(int exitCode);
  bool Get(MSG* msg);
  bool Pump();
  // Pump for a loop embedded in another program loop: afterwards the
  // descriptor is readable again when messages wait or a timer falls due.
  bool PumpEmbedded();
  // The descriptor another loop watches; from now on the owner's own posts
  // wake it too, since nothing else would poll for them.
  int EmbeddedDescriptor();

  std::uintptr_t SetTimer(HWND hwnd, std::uintptr_t id, UINT elapseMs, TIMERPROC proc);
  bool KillTimer(HWND hwnd, std::uintptr_t id);
  void KillWindowTimers(HWND hwnd);

  bool WatchFd(int fd, std::uint32_t events, FdHandler handler);
  bool ModifyFd(int fd, std::uint32_t events);
  void UnwatchFd(int fd);

 private:
  enum class Kind { kPosted, kQuit, kTimer };
  struct Entry {
    MSG msg;
    Kind kind = Kind::kPosted;
  };
  struct Timer {
    UINT elapseMs = 0;
    TIMERPROC proc = nullptr;
    std::int64_t dueMs = 0;
    bool pending = false;  // a WM_TIMER of this timer waits in the queue
  };
  struct Watch {
    std::uint32_t generation = 0;
    std::shared_ptr<FdHandler> handler;
  };
  using TimerKey = std::pair<HWND, std::uintptr_t>;

  bool PopFront(Entry* entry);
  std::size_t QueuedCount();
  // Turns a queue entry into the message handed out.
  void Deliver(const Entry& entry, MSG* msg);
  bool EnqueueSend(SendRequest* request);
  static void Complete(SendRequest* request, LRESULT result);
  int RunSends();
  // One pass over ready descriptors and due timers; waits for the first of
  // them, a post or a send when mayBlock. Returns how many handlers ran.
  int Poll(bool mayBlock);
  int RunDueTimers();
  std::int64_t NextDueMs() const;
  void ArmTimerFd(std::int64_t delayMs);
  void DrainWake();
  // Makes the owner's poll return; caller holds mutex_.
  void WakeLocked();

  // Constant after construction.
  int epollFd_ = -1;
  int wakeFd_ = -1;
  int timerFd_ = -1;
  bool embedded_ = false;  // under mutex_

  // Owner thread only.
  std::map<TimerKey, Timer> timers_;
  std::unordered_map<int, Watch> watches_;
  std::uint32_t nextGeneration_ = 1;
  // What the last poll found queued, handed out in order without the lock.
  std::deque<Entry> batch_;
  std::int64_t armedDelayMs_ = -1;

  // batch_.size() and sends_.size(), readable without the lock: the
  // queue limit counts the batch, and a turn with no send waiting takes
  // no lock for sends.
  std::atomic<std::size_t> batched_{0};
  std::atomic<std::size_t> sendCount_{0};

  // State below is protected by mutex_.
  std::mutex mutex_;
  std::deque<Entry> queue_;
  std::deque<SendRequest*> sends_;
  std::condition_variable sendCv_;  // a send arrived or one of ours finished
  bool wakePending_ = false;
  bool ended_ = false;
};

// Drops the window records of a loop whose thread is ending (window.cpp).
void ForgetWindowsOf(const EventLoop* loop);

// True when hwnd exists and belongs to the calling thread (window.cpp).
bool IsOwnWindow(HWND hwnd);

// Queue limit in force (SetQueueLimitForTesting).
std::size_t QueueLimit();

// Default limit of one thread's posted-message queue.
constexpr std::size_t kDefaultQueueLimit = 10000;

}  // namespace plat::internal
