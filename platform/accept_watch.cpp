#include "platform/accept_watch.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <unordered_map>

#include "platform/socket_entry.h"

namespace plat {

struct AcceptWatch::State {
  Sink sink;
  int epfd = -1;
  int wake = -1;  // eventfd: the destructor's stop signal
  // Guards watched; held while a listener's batch runs, so that Remove
  // waits for the batch in progress and none follows.
  mutable std::mutex mu;
  std::unordered_map<SOCKET, std::shared_ptr<internal::Entry>> watched;
  bool stop = false;

  ~State() {
    if (epfd >= 0) ::close(epfd);
    if (wake >= 0) ::close(wake);
  }

  void Forget(SOCKET h, const internal::Entry& e) {
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, e.fd, nullptr);
    watched.erase(h);
  }

  // Takes the waiting connections of one listener; mu held. False when
  // the thread should pause (no descriptors or buffers left).
  bool TakeBatch(SOCKET h) {
    auto it = watched.find(h);
    if (it == watched.end()) return true;  // removed after epoll_wait returned
    std::shared_ptr<internal::Entry> e = it->second;
    for (int i = 0; i < kBatch; ++i) {
      int fd = ::accept4(e->fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        sink(h, internal::InsertEntry(fd, true, true));
        continue;
      }
      switch (errno) {
        case EAGAIN:
#if EAGAIN != EWOULDBLOCK
        case EWOULDBLOCK:
#endif
          return true;
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
          continue;  // reset before it was taken: the listener goes on
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
          return false;
        default:
          Forget(h, *e);  // closed or broken: as if removed
          return true;
      }
    }
    return true;
  }

  void Run() {
    epoll_event events[kBatch];
    for (;;) {
      int n = ::epoll_wait(epfd, events, kBatch, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      bool pause = false;
      for (int i = 0; i < n; ++i) {
        std::lock_guard lock(mu);
        if (stop) return;
        if (events[i].data.u64 == kWakeTag) continue;
        if (!TakeBatch(static_cast<SOCKET>(events[i].data.u64))) pause = true;
      }
      if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  static constexpr std::uint64_t kWakeTag = ~std::uint64_t{0};
};

AcceptWatch::AcceptWatch(Sink sink) : state_(std::make_shared<State>()) {
  state_->sink = std::move(sink);
  state_->epfd = ::epoll_create1(EPOLL_CLOEXEC);
  state_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state_->epfd < 0 || state_->wake < 0) return;  // Add reports it
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = State::kWakeTag;
  ::epoll_ctl(state_->epfd, EPOLL_CTL_ADD, state_->wake, &ev);
  thread_ = std::thread([state = state_] { state->Run(); });
}

AcceptWatch::~AcceptWatch() {
  {
    std::lock_guard lock(state_->mu);
    state_->stop = true;
  }
  if (state_->wake >= 0) {
    std::uint64_t one = 1;
    (void)!::write(state_->wake, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
}

int AcceptWatch::Add(SOCKET listening) {
  std::shared_ptr<internal::Entry> e = internal::FindEntry(listening);
  if (!e) {
    WSASetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
  }
  if (!thread_.joinable()) {
    WSASetLastError(WSAENOBUFS);
    return SOCKET_ERROR;
  }
  // The thread must never block in accept: a connection reset between the
  // wake and the accept would otherwise hold every other listener.
  int flags = ::fcntl(e->fd, F_GETFL);
  if (flags < 0 || ::fcntl(e->fd, F_SETFL, flags | O_NONBLOCK) != 0) return internal::FailWithErrno();
  e->nonBlocking = true;
  std::lock_guard lock(state_->mu);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = listening;
  if (::epoll_ctl(state_->epfd, EPOLL_CTL_ADD, e->fd, &ev) != 0) return internal::FailWithErrno();
  state_->watched[listening] = std::move(e);
  return 0;
}

void AcceptWatch::Remove(SOCKET listening) {
  std::lock_guard lock(state_->mu);
  auto it = state_->watched.find(listening);
  if (it != state_->watched.end()) state_->Forget(listening, *it->second);
}

std::size_t AcceptWatch::WatchedForTesting() const {
  std::lock_guard lock(state_->mu);
  return state_->watched.size();
}

}  // namespace plat
