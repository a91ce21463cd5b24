#include "platform/event_loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace plat::internal {
namespace {

// epoll tags of the loop's own descriptors; watched descriptors carry
// (generation << 32) | fd with a generation of at least 1.
constexpr std::uint64_t kWakeTag = 1;
constexpr std::uint64_t kTimerTag = 2;
constexpr int kMaxEvents = 64;
// A self-reposting message must not keep a test pump running for ever.
constexpr int kMaxPumpRounds = 100;
// Shortest timer period, as on the original platform.
constexpr UINT kMinElapseMs = 10;

std::atomic<std::uintptr_t> g_nextThreadTimerId{1};

// Thread exit shuts the loop down; records elsewhere may still hold it.
struct LoopHolder {
  std::shared_ptr<EventLoop> loop;
  ~LoopHolder() {
    if (loop) {
      loop->Shutdown();
      ForgetWindowsOf(loop.get());
    }
  }
};
thread_local LoopHolder t_holder;

std::uint32_t ToEpoll(std::uint32_t events) {
  std::uint32_t out = 0;
  if (events & kFdRead) out |= EPOLLIN;
  if (events & kFdWrite) out |= EPOLLOUT;
  return out;  // EPOLLERR and EPOLLHUP are always reported
}

std::uint32_t FromEpoll(std::uint32_t events) {
  std::uint32_t out = 0;
  if (events & EPOLLIN) out |= kFdRead;
  if (events & EPOLLOUT) out |= kFdWrite;
  if (events & (EPOLLERR | EPOLLHUP)) out |= kFdError;
  return out;
}

[[noreturn]] void Fatal(const char* what) {
  std::perror(what);
  std::abort();
}

}  // namespace

EventLoop::EventLoop() {
  // Without these descriptors no loop can run; there is nothing to fall back to.
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (epollFd_ < 0 || wakeFd_ < 0 || timerFd_ < 0) Fatal("event loop");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kWakeTag;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) Fatal("event loop");
  ev.data.u64 = kTimerTag;
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, timerFd_, &ev) != 0) Fatal("event loop");
}

EventLoop::~EventLoop() {
  Shutdown();
  close(timerFd_);
  close(wakeFd_);
  close(epollFd_);
}

EventLoop& EventLoop::Current() { return *CurrentShared(); }

std::shared_ptr<EventLoop> EventLoop::CurrentShared() {
  if (!t_holder.loop) t_holder.loop = std::make_shared<EventLoop>();
  return t_holder.loop;
}

EventLoop* EventLoop::CurrentIfAny() { return t_holder.loop.get(); }

bool EventLoop::Post(const MSG& msg) {
  std::lock_guard lock(mutex_);
  if (ended_ || queue_.size() + batched_.load(std::memory_order_relaxed) >= QueueLimit()) return false;
  queue_.push_back(Entry{msg, Kind::kPosted});
  // The owner sees its own posts at its next poll; only others must wake it.
  if (embedded_ || CurrentIfAny() != this) WakeLocked();
  return true;
}

bool EventLoop::EnqueueSend(SendRequest* request) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  sends_.push_back(request);
  sendCount_.store(sends_.size(), std::memory_order_release);
  WakeLocked();
  sendCv_.notify_all();  // the owner may itself be waiting in a send
  return true;
}

LRESULT EventLoop::SendFromOtherThread(const MSG& msg) {
  SendRequest request;
  request.msg = msg;
  EventLoop* own = CurrentIfAny();
  if (own != nullptr) {
    request.mutex = &own->mutex_;
    request.cv = &own->sendCv_;
  }
  if (!EnqueueSend(&request)) return 0;
  std::unique_lock lock(*request.mutex);
  while (!request.done) {
    if (own != nullptr && !own->sends_.empty()) {
      lock.unlock();
      own->RunSends();
      lock.lock();
      continue;
    }
    request.cv->wait(lock);
  }
  return request.result;
}

void EventLoop::Complete(SendRequest* request, LRESULT result) {
  std::lock_guard lock(*request->mutex);
  request->result = result;
  request->done = true;
  request->cv->notify_all();
}

void EventLoop::WakeLocked() {
  if (wakePending_) return;  // one write until the loop drains it
  wakePending_ = true;
  std::uint64_t one = 1;
  // Cannot fail short of a closed descriptor: the counter never nears overflow.
  [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
}

void EventLoop::Shutdown() {
  std::deque<SendRequest*> sends;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    sends.swap(sends_);
    sendCount_.store(0, std::memory_order_release);
  }
  for (SendRequest* request : sends) Complete(request, 0);
}

void EventLoop::PostQuit(int exitCode) {
  std::lock_guard lock(mutex_);
  MSG msg;
  msg.message = WM_QUIT;
  msg.wParam = static_cast<WPARAM>(exitCode);
  // Not subject to the limit: the loop must be able to end with a full queue.
  queue_.push_back(Entry{msg, Kind::kQuit});
}

bool EventLoop::PopFront(Entry* entry) {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return false;
  *entry = queue_.front();
  queue_.pop_front();
  return true;
}

std::size_t EventLoop::QueuedCount() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void EventLoop::Deliver(const Entry& entry, MSG* msg) {
  *msg = entry.msg;
  if (entry.kind == Kind::kTimer) {
    auto it = timers_.find(TimerKey{entry.msg.hwnd, entry.msg.wParam});
    if (it != timers_.end()) it->second.pending = false;
  }
}

bool EventLoop::Get(MSG* msg) {
  for (;;) {
    RunSends();
    // A batch is what was queued at the last poll: descriptors and timers
    // get their turn between batches even while posts keep coming.
    if (!batch_.empty()) {
      const Entry entry = batch_.front();
      batch_.pop_front();
      batched_.store(batch_.size(), std::memory_order_relaxed);
      Deliver(entry, msg);
      return entry.kind != Kind::kQuit;
    }
    bool busy;
    {
      std::lock_guard lock(mutex_);
      busy = !queue_.empty() || !sends_.empty();
    }
    Poll(!busy);
    std::lock_guard lock(mutex_);
    batch_.swap(queue_);
    batched_.store(batch_.size(), std::memory_order_relaxed);
  }
}

bool EventLoop::Pump() {
  if (!batch_.empty()) {
    // Left by a Get: they go first.
    std::lock_guard lock(mutex_);
    queue_.insert(queue_.begin(), batch_.begin(), batch_.end());
    batch_.clear();
    batched_.store(0, std::memory_order_relaxed);
  }
  for (int round = 0; round < kMaxPumpRounds; ++round) {
    // A further round only for what the messages and sends of this one
    // caused: a descriptor left readable is reported once per pump.
    int sends = RunSends();
    Poll(false);
    std::size_t count = QueuedCount();
    if (count == 0 && sends == 0) break;
    for (std::size_t i = 0; i < count; ++i) {
      Entry entry;
      if (!PopFront(&entry)) break;
      MSG msg;
      Deliver(entry, &msg);
      if (entry.kind == Kind::kQuit) return false;
      DispatchMessage(msg);
    }
  }
  return true;
}

int EventLoop::EmbeddedDescriptor() {
  std::lock_guard lock(mutex_);
  embedded_ = true;
  return epollFd_;
}

bool EventLoop::PumpEmbedded() {
  const bool alive = Pump();
  // Only a blocking poll arms the timer descriptor; the embedding loop
  // never blocks here, so arm it for the next due timer now.
  const std::int64_t due = NextDueMs();
  ArmTimerFd(due == std::numeric_limits<std::int64_t>::max() ? 0 : std::max<std::int64_t>(due - NowMs(), 1));
  if (QueuedCount() > 0) {
    std::lock_guard lock(mutex_);
    WakeLocked();
  }
  return alive;
}

int EventLoop::RunSends() {
  if (sendCount_.load(std::memory_order_acquire) == 0) return 0;
  // Only the sends waiting now: a sender that keeps sending cannot starve the loop.
  std::size_t count;
  {
    std::lock_guard lock(mutex_);
    count = sends_.size();
  }
  int ran = 0;
  for (; count > 0; --count) {
    SendRequest* request;
    {
      std::lock_guard lock(mutex_);
      if (sends_.empty()) break;
      request = sends_.front();
      sends_.pop_front();
      sendCount_.store(sends_.size(), std::memory_order_release);
    }
    Complete(request, DispatchMessage(request->msg));
    ++ran;
  }
  return ran;
}

int EventLoop::Poll(bool mayBlock) {
  int timeoutMs = 0;
  if (mayBlock) {
    std::int64_t due = NextDueMs();
    if (due == std::numeric_limits<std::int64_t>::max()) {
      ArmTimerFd(0);
      timeoutMs = -1;
    } else if (std::int64_t delay = due - NowMs(); delay > 0) {
      ArmTimerFd(delay);
      timeoutMs = -1;
    }
  }
  epoll_event events[kMaxEvents];
  int n;
  do {
    n = epoll_wait(epollFd_, events, kMaxEvents, timeoutMs);
  } while (n < 0 && errno == EINTR);
  if (n < 0) Fatal("epoll_wait");

  int ran = 0;
  for (int i = 0; i < n; ++i) {
    std::uint64_t tag = events[i].data.u64;
    if (tag == kWakeTag) {
      DrainWake();
      continue;
    }
    if (tag == kTimerTag) {
      std::uint64_t expirations;
      [[maybe_unused]] ssize_t r = read(timerFd_, &expirations, sizeof expirations);
      armedDelayMs_ = -1;
      continue;
    }
    // An earlier handler of this pass may have removed or replaced this
    // watch: look it up again and skip stale events.
    int fd = static_cast<int>(tag & 0xffffffffu);
    auto generation = static_cast<std::uint32_t>(tag >> 32);
    auto it = watches_.find(fd);
    if (it == watches_.end() || it->second.generation != generation) continue;
    // Held here so that the handler may unwatch its own descriptor.
    std::shared_ptr<FdHandler> handler = it->second.handler;
    (*handler)(FromEpoll(events[i].events));
    ++ran;
  }
  return ran + RunDueTimers();
}

void EventLoop::DrainWake() {
  std::lock_guard lock(mutex_);
  std::uint64_t count;
  [[maybe_unused]] ssize_t r = read(wakeFd_, &count, sizeof count);
  wakePending_ = false;
}

std::int64_t EventLoop::NextDueMs() const {
  std::int64_t due = std::numeric_limits<std::int64_t>::max();
  for (const auto& [key, timer] : timers_) {
    if (!timer.pending && timer.dueMs < due) due = timer.dueMs;
  }
  return due;
}

void EventLoop::ArmTimerFd(std::int64_t delayMs) {
  if (delayMs == armedDelayMs_ && delayMs == 0) return;
  itimerspec spec{};
  spec.it_value.tv_sec = delayMs / 1000;
  spec.it_value.tv_nsec = (delayMs % 1000) * 1000000;
  timerfd_settime(timerFd_, 0, &spec, nullptr);
  armedDelayMs_ = delayMs;
}

int EventLoop::RunDueTimers() {
  std::int64_t now = NowMs();
  std::vector<TimerKey> due;
  for (const auto& [key, timer] : timers_) {
    if (!timer.pending && timer.dueMs <= now) due.push_back(key);
  }
  int ran = 0;
  for (const TimerKey& key : due) {
    // A procedure run before may have killed or reset this timer.
    auto it = timers_.find(key);
    if (it == timers_.end() || it->second.pending || it->second.dueMs > now) continue;
    Timer& timer = it->second;
    // From now, not from the missed due time: a late loop never catches up.
    timer.dueMs = now + timer.elapseMs;
    ++ran;
    if (timer.proc != nullptr) {
      TIMERPROC proc = timer.proc;
      proc(key.first, WM_TIMER, key.second, GetTickCount());
      continue;
    }
    MSG msg;
    msg.hwnd = key.first;
    msg.message = WM_TIMER;
    msg.wParam = key.second;
    std::lock_guard lock(mutex_);
    if (!ended_) {
      queue_.push_back(Entry{msg, Kind::kTimer});
      timer.pending = true;
    }
  }
  return ran;
}

std::uintptr_t EventLoop::SetTimer(HWND hwnd, std::uintptr_t id, UINT elapseMs, TIMERPROC proc) {
  if (hwnd == 0) {
    if (proc == nullptr) return 0;  // nobody would ever hear of it
    id = g_nextThreadTimerId.fetch_add(1);
  }
  Timer& timer = timers_[TimerKey{hwnd, id}];
  timer.elapseMs = elapseMs < kMinElapseMs ? kMinElapseMs : elapseMs;
  timer.proc = proc;
  timer.dueMs = NowMs() + timer.elapseMs;
  return id;
}

bool EventLoop::KillTimer(HWND hwnd, std::uintptr_t id) {
  return timers_.erase(TimerKey{hwnd, id}) > 0;
}

void EventLoop::KillWindowTimers(HWND hwnd) {
  auto it = timers_.lower_bound(TimerKey{hwnd, 0});
  while (it != timers_.end() && it->first.first == hwnd) it = timers_.erase(it);
}

bool EventLoop::WatchFd(int fd, std::uint32_t events, FdHandler handler) {
  if (fd < 0 || !handler || watches_.count(fd) != 0) return false;
  std::uint32_t generation = nextGeneration_++;
  if (nextGeneration_ == 0) nextGeneration_ = 1;
  epoll_event ev{};
  ev.events = ToEpoll(events);
  ev.data.u64 = (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(fd);
  if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev) != 0) return false;
  watches_[fd] = Watch{generation, std::make_shared<FdHandler>(std::move(handler))};
  return true;
}

bool EventLoop::ModifyFd(int fd, std::uint32_t events) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return false;
  epoll_event ev{};
  ev.events = ToEpoll(events);
  ev.data.u64 = (static_cast<std::uint64_t>(it->second.generation) << 32) | static_cast<std::uint32_t>(fd);
  return epoll_ctl(epollFd_, EPOLL_CTL_MOD, fd, &ev) == 0;
}

void EventLoop::UnwatchFd(int fd) {
  auto it = watches_.find(fd);
  if (it == watches_.end()) return;
  // Fails harmlessly when the caller already closed the descriptor.
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
  watches_.erase(it);
}

}  // namespace plat::internal
