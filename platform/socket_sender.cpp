#include "platform/socket_sender.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/window.h"

namespace plat::internal {
namespace {

class Sender {
 public:
  static constexpr int kClosedPatienceSeconds = 60;  // a closed socket nobody reads
  static constexpr std::size_t kKeptCapacity = 1024;  // a reply's worth, kept per socket

  static Sender& Get() {
    static Sender* s = new Sender;  // never destroyed: it may outlive statics
    return *s;
  }
  static bool started() { return started_; }

  bool ready() const { return ready_ok_; }

  void WaitHandedOver(int milliseconds) {
    std::unique_lock lock(mu_);
    handedOver_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                         [this] { return ready_.empty() && !flushing_; });
  }

  // e->senderOwns just set. A sender at work finds the entry before it
  // sleeps again; only a sleeping one needs the descriptor written, once.
  void Take(std::shared_ptr<Entry> e) {
    bool wake;
    {
      std::lock_guard lock(mu_);
      ready_.push_back(std::move(e));
      wake = sleeping_ && !woken_;
      woken_ = woken_ || wake;
    }
    if (!wake) return;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t w = ::write(wakeFd_, &one, sizeof one);
  }

 private:
  Sender() {
    started_ = true;
    epfd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = wakeFd_;
    if (epfd_ < 0 || wakeFd_ < 0 || ::epoll_ctl(epfd_, EPOLL_CTL_ADD, wakeFd_, &ev) != 0) return;
    try {
      std::thread([this] { Run(); }).detach();
    } catch (const std::system_error&) {
      return;  // no thread: sockets keep sending themselves
    }
    ready_ok_ = true;
  }

  struct Waiting {
    std::shared_ptr<Entry> entry;
    std::int64_t since;  // seconds, monotonic
  };

  static std::int64_t NowSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec;
  }

  void Run() {
    epoll_event evs[64];
    std::vector<std::shared_ptr<Entry>> work;
    for (;;) {
      bool idle;
      {
        std::lock_guard lock(mu_);
        idle = ready_.empty();
        sleeping_ = idle;
      }
      int n = ::epoll_wait(epfd_, evs, 64, idle ? 1000 : 0);
      {
        std::lock_guard lock(mu_);
        sleeping_ = false;
        work.swap(ready_);
        flushing_ = !work.empty();
      }
      for (int i = 0; i < n; ++i) {
        if (evs[i].data.fd == wakeFd_) {
          std::uint64_t count;
          [[maybe_unused]] ssize_t r = ::read(wakeFd_, &count, sizeof count);
          std::lock_guard lock(mu_);
          woken_ = false;
          continue;
        }
        auto it = waiting_.find(evs[i].data.fd);
        if (it == waiting_.end()) continue;
        ::epoll_ctl(epfd_, EPOLL_CTL_DEL, it->first, nullptr);
        work.push_back(std::move(it->second.entry));
        waiting_.erase(it);
      }
      for (auto& e : work) Flush(std::move(e));
      {
        std::lock_guard lock(mu_);
        flushing_ = false;
      }
      handedOver_.notify_all();
      work.clear();
      DropForgotten();
    }
  }

  // Hands e's queue to the kernel; waits for room when the kernel is full.
  void Flush(std::shared_ptr<Entry> e) {
    std::unique_lock lock(e->sendMu);
    while (!e->pending.empty()) {
      std::string chunk;
      chunk.swap(e->pending);
      lock.unlock();
      ssize_t n;
      do {
        n = ::send(e->fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      } while (n < 0 && errno == EINTR);
      const int err = n < 0 ? errno : 0;
      lock.lock();
      std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
      if (sent < chunk.size()) {
        e->pending.insert(0, chunk, sent);  // before what came meanwhile
      } else if (e->pending.empty() && chunk.capacity() <= kKeptCapacity) {
        // The owner's next reply fills the same storage: a buffer taken
        // on one thread and freed on another drains the allocator's caches.
        chunk.clear();
        e->pending.swap(chunk);
      }
      if (n < 0 && err != EAGAIN && err != EWOULDBLOCK) {
        e->sendError = err;
        e->pending.clear();
      } else if (sent < chunk.size() && e->abortive) {
        e->pending.clear();  // a reset waits for nobody: what the kernel took is all
      } else if (sent < chunk.size()) {
        epoll_event ev{};
        ev.events = EPOLLOUT | EPOLLONESHOT;
        ev.data.fd = e->fd;
        if (::epoll_ctl(epfd_, EPOLL_CTL_ADD, e->fd, &ev) == 0) {
          const int fd = e->fd;
          lock.unlock();
          waiting_[fd] = Waiting{std::move(e), NowSeconds()};
          return;
        }
        e->sendError = errno;
        e->pending.clear();
      }
    }
    e->pending.clear();
    if (e->shutdownAfter && !e->abortive) ::shutdown(e->fd, SHUT_WR);
    e->shutdownAfter = false;
    e->senderOwns = false;
    const bool tell = e->wantWrite;
    e->wantWrite = false;
    lock.unlock();
    if (tell) TellWritable(*e);
  }

  // The owner met the full queue; it hears FD_WRITE now that it is empty.
  static void TellWritable(Entry& e) {
    HWND hwnd = 0;
    UINT msg = 0;
    SOCKET h = INVALID_SOCKET;
    {
      std::lock_guard lock(Sockets().mu);
      if (e.closed || e.hwnd == 0 || (e.events & FD_WRITE) == 0) return;
      hwnd = e.hwnd;
      msg = e.msg;
      h = e.handle;
    }
    PostMessage(hwnd, msg, h, WSAMAKESELECTREPLY(FD_WRITE, 0));
  }

  // A closed socket whose peer stopped reading is given up after a while,
  // as the kernel gives up an orphaned connection; a reset at once.
  void DropForgotten() {
    const std::int64_t now = NowSeconds();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      Entry& e = *it->second.entry;
      bool gone;
      bool abortive;
      {
        std::lock_guard lock(Sockets().mu);
        gone = e.closed;
      }
      {
        std::lock_guard lock(e.sendMu);
        abortive = e.abortive;
      }
      if (gone && (abortive || now - it->second.since > kClosedPatienceSeconds)) {
        ::epoll_ctl(epfd_, EPOLL_CTL_DEL, it->first, nullptr);
        {
          std::lock_guard lock(e.sendMu);
          e.pending.clear();
          e.senderOwns = false;
        }
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
  }

  static inline std::atomic<bool> started_{false};

  int epfd_ = -1;
  int wakeFd_ = -1;
  bool ready_ok_ = false;
  std::mutex mu_;
  std::condition_variable handedOver_;         // ready_ emptied and flushed
  std::vector<std::shared_ptr<Entry>> ready_;  // under mu_
  bool flushing_ = false;                      // under mu_: taken from ready_, not yet with the kernel
  bool sleeping_ = false;                      // under mu_: waits in epoll_wait, or is about to
  bool woken_ = false;                         // under mu_: wakeFd_ written and not yet read
  std::unordered_map<int, Waiting> waiting_;  // by descriptor; only the sender's thread
};

}  // namespace

bool SendBehindAvailable() { return Sender::Get().ready(); }

void SendBehind(std::shared_ptr<Entry> e) { Sender::Get().Take(std::move(e)); }

void WaitSendBehindHandedOver(int milliseconds) {
  if (Sender::started()) Sender::Get().WaitHandedOver(milliseconds);
}

}  // namespace plat::internal
