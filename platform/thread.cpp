#include "platform/thread.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>

#include "platform/waitable.h"

namespace plat {
namespace {

// The system asks for stacks of 1 and 4 KiB, sized for a platform where that
// number is only the first commitment of a 1 MiB reservation. Name lookups
// and TLS need far more, so a smaller request gets that reservation here.
constexpr std::size_t kStackFloor = 1u << 20;

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

class Thread : public internal::WaitableObject {
 public:
  Thread(LPTHREAD_START_ROUTINE proc, void* argument, DWORD id)
      : WaitableObject(Kind::kThread), proc_(proc), argument_(argument), id_(id) {}

  ~Thread() override {
    if (!started_) return;
    // The last reference goes either on the thread itself, as it ends, or
    // elsewhere after it has marked itself finished: then it is ending.
    if (pthread_equal(pthread_self(), pthread_)) {
      pthread_detach(pthread_);
    } else {
      pthread_join(pthread_, nullptr);
    }
  }

  bool Signalled() const override { return finished_; }
  void Take() override {}

  static void* Main(void* self) {
    auto* thread = static_cast<Thread*>(self);
    t_threadId = thread->id_;
    thread->proc_(thread->argument_);
    {
      std::lock_guard lock(internal::SyncMutex());
      thread->finished_ = true;
      thread->ReleaseAllWaiters();
    }
    thread->Release();  // the thread's own reference
    return nullptr;
  }

  pthread_t pthread_{};
  bool started_ = false;  // set before the handle is handed out

 private:
  const LPTHREAD_START_ROUTINE proc_;
  void* const argument_;
  const DWORD id_;
  bool finished_ = false;  // guarded by SyncMutex()
};

}  // namespace

std::size_t EffectiveStackSize(std::size_t requested) {
  return std::max({requested, static_cast<std::size_t>(PTHREAD_STACK_MIN), kStackFloor});
}

HANDLE CreateThread(std::size_t stackSize, LPTHREAD_START_ROUTINE proc, void* argument, DWORD* threadId) {
  if (proc == nullptr) return nullptr;
  DWORD id = g_nextThreadId.fetch_add(1);
  auto* thread = new Thread(proc, argument, id);
  thread->AddRef();  // one for the handle, one for the running thread

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, EffectiveStackSize(stackSize));
  if (rc == 0) rc = pthread_create(&thread->pthread_, &attr, &Thread::Main, thread);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete thread;  // never started: nothing else holds it
    return nullptr;
  }
  thread->started_ = true;
  if (threadId != nullptr) *threadId = id;
  return thread;
}

DWORD GetCurrentThreadId() {
  if (t_threadId == 0) t_threadId = g_nextThreadId.fetch_add(1);
  return t_threadId;
}

}  // namespace plat
