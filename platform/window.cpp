#include "platform/window.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/event_loop.h"

namespace plat {
namespace {

using internal::EventLoop;

struct WindowRecord {
  // Shared so that a procedure survives its window's destruction while it runs.
  std::shared_ptr<WindowProc> proc;
  std::shared_ptr<EventLoop> loop;
  bool destroying = false;
};

// The process's windows. Function-local so that thread exits during static
// destruction still find it.
struct Registry {
  std::mutex mutex;
  std::unordered_map<HWND, WindowRecord> windows;
  HWND next = 1;  // never reused: handles run out rather than wrap
};

Registry& Windows() {
  static Registry* registry = new Registry;  // outlives every thread's loop
  return *registry;
}

std::atomic<std::size_t> g_queueLimit{internal::kDefaultQueueLimit};

bool Lookup(HWND hwnd, WindowRecord* out) {
  Registry& r = Windows();
  std::lock_guard lock(r.mutex);
  auto it = r.windows.find(hwnd);
  if (it == r.windows.end()) return false;
  *out = it->second;
  return true;
}

// Counts the windows removed from the registry; a thread's memory of a
// record holds while the count stands still.
std::atomic<std::uint64_t> g_removals{0};

// The window of this thread's own loop that it looked up last: every
// message passes two look-ups, nearly always of the same window, and the
// registry's lock is shared with every other thread. Only its own windows,
// so that it never keeps another thread's ended loop alive.
struct Remembered {
  HWND hwnd = 0;
  std::uint64_t removals = 0;
  WindowRecord record;
};
thread_local Remembered t_remembered;

// One part of a window's record, for the calls that need only that.
template <typename Part>
Part LookupPart(HWND hwnd, Part WindowRecord::*part) {
  Remembered& kept = t_remembered;
  if (kept.hwnd == hwnd && hwnd != 0 && kept.removals == g_removals.load(std::memory_order_acquire)) {
    return kept.record.*part;
  }
  Registry& r = Windows();
  std::lock_guard lock(r.mutex);
  auto it = r.windows.find(hwnd);
  if (it == r.windows.end()) return Part();
  if (it->second.loop.get() == EventLoop::CurrentIfAny()) {
    kept = Remembered{hwnd, g_removals.load(std::memory_order_relaxed), it->second};
  }
  return it->second.*part;
}

}  // namespace

namespace internal {

void ForgetWindowsOf(const EventLoop* loop) {
  Registry& r = Windows();
  std::lock_guard lock(r.mutex);
  g_removals.fetch_add(1, std::memory_order_acq_rel);
  std::erase_if(r.windows, [loop](const auto& item) { return item.second.loop.get() == loop; });
}

bool IsOwnWindow(HWND hwnd) {
  WindowRecord record;
  return Lookup(hwnd, &record) && record.loop.get() == EventLoop::CurrentIfAny();
}

std::size_t QueueLimit() { return g_queueLimit.load(std::memory_order_relaxed); }

}  // namespace internal

HWND CreateWindow(WindowProc proc) {
  if (!proc) return 0;
  auto shared = std::make_shared<WindowProc>(std::move(proc));
  HWND hwnd;
  {
    Registry& r = Windows();
    std::lock_guard lock(r.mutex);
    if (r.next == std::numeric_limits<HWND>::max()) return 0;
    hwnd = r.next++;
    r.windows[hwnd] = WindowRecord{shared, EventLoop::CurrentShared()};
  }
  (*shared)(hwnd, WM_CREATE, 0, 0);
  return hwnd;
}

bool DestroyWindow(HWND hwnd) {
  std::shared_ptr<WindowProc> proc;
  {
    Registry& r = Windows();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(hwnd);
    // Only the owning thread destroys a window, and only once.
    if (it == r.windows.end() || it->second.destroying ||
        it->second.loop.get() != EventLoop::CurrentIfAny()) {
      return false;
    }
    it->second.destroying = true;
    proc = it->second.proc;
  }
  (*proc)(hwnd, WM_DESTROY, 0, 0);
  {
    Registry& r = Windows();
    std::lock_guard lock(r.mutex);
    g_removals.fetch_add(1, std::memory_order_acq_rel);
    r.windows.erase(hwnd);
  }
  EventLoop::Current().KillWindowTimers(hwnd);
  return true;
}

bool IsWindow(HWND hwnd) {
  WindowRecord record;
  return Lookup(hwnd, &record);
}

bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const std::shared_ptr<EventLoop> loop = LookupPart(hwnd, &WindowRecord::loop);
  return loop && loop->Post(MSG{hwnd, msg, wParam, lParam});
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  WindowRecord record;
  if (!Lookup(hwnd, &record)) return 0;
  if (record.loop.get() == EventLoop::CurrentIfAny()) return (*record.proc)(hwnd, msg, wParam, lParam);
  return record.loop->SendFromOtherThread(MSG{hwnd, msg, wParam, lParam});
}

void PostQuitMessage(int exitCode) { EventLoop::Current().PostQuit(exitCode); }

bool GetMessage(MSG* msg) { return EventLoop::Current().Get(msg); }

LRESULT DispatchMessage(const MSG& msg) {
  // Messages that were queued for a window destroyed since are dropped.
  const std::shared_ptr<WindowProc> proc = LookupPart(msg.hwnd, &WindowRecord::proc);
  if (!proc) return 0;
  return (*proc)(msg.hwnd, msg.message, msg.wParam, msg.lParam);
}

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_QUERYENDSESSION:
      return 1;
    default:
      return 0;
  }
}

bool WatchFd(int fd, std::uint32_t events, FdHandler handler) {
  return EventLoop::Current().WatchFd(fd, events, std::move(handler));
}

bool ModifyFd(int fd, std::uint32_t events) { return EventLoop::Current().ModifyFd(fd, events); }

void UnwatchFd(int fd) {
  if (EventLoop* loop = EventLoop::CurrentIfAny()) loop->UnwatchFd(fd);
}

void SetQueueLimitForTesting(std::size_t limit) {
  g_queueLimit.store(limit == 0 ? internal::kDefaultQueueLimit : limit, std::memory_order_relaxed);
}

int LoopDescriptor() { return EventLoop::Current().EmbeddedDescriptor(); }

bool PumpMessages() { return EventLoop::Current().PumpEmbedded(); }

bool PumpMessagesForTesting() { return EventLoop::Current().Pump(); }

std::chrono::milliseconds TestWaitLimit() {
  static const std::chrono::milliseconds limit = [] {
    long seconds = 120;
    // A program an end-to-end script drives has the script's limit.
    const char* given = std::getenv("VELTO_TEST_TIMEOUT");
    if (given == nullptr) given = std::getenv("VELTO_E2E_TIMEOUT");
    if (given != nullptr) {
      char* end = nullptr;
      const long read = std::strtol(given, &end, 10);
      if (end != given && *end == '\0' && read > 0) seconds = read;
    }
    // The margin leaves the test time to fail with its own message.
    return std::chrono::milliseconds(std::max(10L, seconds - 15) * 1000);
  }();
  return limit;
}

bool PumpUntilForTesting(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    PumpMessagesForTesting();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

void SettleForTesting() {
  for (int i = 0; i < 20; ++i) {
    PumpMessagesForTesting();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace plat
