// Sockets with window-message notification over non-blocking BSD sockets.
//
// Each thread that selects sockets gets one inner epoll set, watched as one
// descriptor in that thread's loop (WatchFd). A selected stream socket
// stays in the set, edge-triggered, from its selection (or connect) to its
// close: arming and disarming FD_READ and FD_WRITE is a flag here, not a
// call to the kernel. An edge that finds its event disarmed is dropped, so
// the call that arms it again must tell whether the condition still holds:
// a recv that filled the buffer (or met an edge while it ran) looks with a
// one-byte peek; a send that would block is followed by the kernel's edge
// when room comes. A datagram socket's set entry carries exactly the
// conditions that may post a message now and leaves the set when nothing
// is armed, so level-triggered readiness never spins.
#include "platform/socket.h"

#include "platform/socket_entry.h"
#include "platform/socket_sender.h"

// Winsock values whose names the system headers below take over as macros.
namespace plat::ws {
constexpr int SolSocket = SOL_SOCKET;
constexpr int SoDebug = SO_DEBUG;
constexpr int SoAcceptConn = SO_ACCEPTCONN;
constexpr int SoReuseAddr = SO_REUSEADDR;
constexpr int SoKeepAlive = SO_KEEPALIVE;
constexpr int SoDontRoute = SO_DONTROUTE;
constexpr int SoBroadcast = SO_BROADCAST;
constexpr int SoLinger = SO_LINGER;
constexpr int SoOobInline = SO_OOBINLINE;
constexpr int SoDontLinger = SO_DONTLINGER;
constexpr int SoSndBuf = SO_SNDBUF;
constexpr int SoRcvBuf = SO_RCVBUF;
constexpr int SoRcvLowAt = SO_RCVLOWAT;
constexpr int SoError = SO_ERROR;
constexpr int SoType = SO_TYPE;
constexpr long FionBio = FIONBIO;
constexpr long FionRead = FIONREAD;
constexpr long SiocAtMark = SIOCATMARK;
}  // namespace plat::ws

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace plat {
namespace {

thread_local int t_lastError = 0;

// How long the last cleanup waits for the background sender; a queue in
// its hands takes microseconds unless the machine is starved.
constexpr int kCleanupHandOverMs = 2000;

int MapErrno(int e) {
  switch (e) {
    case 0: return 0;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;  // a non-blocking connect under way
    case EALREADY: return WSAEALREADY;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES: return WSAEACCES;
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: return WSAEMFILE;
    case ENFILE: return WSAEMFILE;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: return WSAECONNRESET;
    case EPIPE: return WSAECONNRESET;  // the peer is gone; Winsock reports a reset
    case ENOBUFS: return WSAENOBUFS;
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    default: return WSASYSCALLFAILURE;
  }
}

int Fail(int wsaError) {
  t_lastError = wsaError;
  return SOCKET_ERROR;
}
int FailErrno() { return Fail(MapErrno(errno)); }

using internal::Entry;
using internal::Poller;

struct Post {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

internal::SocketTable& T() { return internal::Sockets(); }

thread_local std::shared_ptr<Poller> t_poller;

std::shared_ptr<Entry> Find(SOCKET s) {
  std::lock_guard lock(T().mu);
  auto it = T().map.find(s);
  return it == T().map.end() ? nullptr : it->second;
}

// Find for a call about to read or write: edges seen before it began are
// its own to take.
enum class Io { kRead, kWrite };
std::shared_ptr<Entry> FindFor(SOCKET s, Io io) {
  std::lock_guard lock(T().mu);
  auto it = T().map.find(s);
  if (it == T().map.end()) return nullptr;
  (io == Io::kRead ? it->second->readSeen : it->second->writeSeen) = false;
  return it->second;
}

SOCKET Insert(int fd, bool stream, bool connected) {
  auto e = std::make_shared<Entry>(fd, stream);
  e->connected = connected;
  std::lock_guard lock(T().mu);
  // The count wraps after 4 billion handles, weeks into a busy server's
  // life: a handle still open is skipped, or the new socket would answer to
  // the old one's handle and its bytes would go to the old connection.
  SOCKET h;
  do {
    h = T().next++;
    if (T().next == INVALID_SOCKET) T().next = 1;
  } while (T().map.count(h) != 0);
  e->handle = h;
  T().map.emplace(h, std::move(e));
  return h;
}

// Sets or clears O_NONBLOCK; a call that changes nothing costs nothing.
// O_NONBLOCK is the only status flag this layer sets on its descriptors,
// so it is set without reading the others first.
bool SetNonBlocking(Entry& e, bool on) {
  if (e.nonBlocking == on) return true;
  if (::fcntl(e.fd, F_SETFL, on ? O_NONBLOCK : 0) != 0) return false;
  e.nonBlocking = on;
  return true;
}

constexpr std::uint32_t kStreamWatch = EPOLLIN | EPOLLPRI | EPOLLOUT | EPOLLRDHUP | EPOLLET;

// Recomputes the poller mask of e; T().mu held. repoll: have the kernel
// report what holds now even when the mask stays (edges already passed).
void UpdateInterest(SOCKET h, Entry& e, bool repoll = false) {
  std::uint32_t want = 0;
  if (e.hwnd != 0 && e.events != 0 && !e.closed && e.poller) {
    if (e.stream) {
      if (e.connecting || e.connected) want = kStreamWatch;
    } else if (e.connecting) {
      want |= EPOLLOUT;
    } else {
      if (e.readArmed && (e.events & FD_READ)) want |= EPOLLIN;
      if (e.writeArmed && (e.events & FD_WRITE)) want |= EPOLLOUT;
      if (e.stream && !e.closeSent && (e.events & FD_CLOSE)) want |= EPOLLRDHUP;
    }
  }
  if (want == e.interest && !(repoll && want != 0)) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.u32 = h;
  if (want == 0) {
    ::epoll_ctl(e.poller->epfd, EPOLL_CTL_DEL, e.fd, nullptr);
  } else if (e.interest == 0) {
    ::epoll_ctl(e.poller->epfd, EPOLL_CTL_ADD, e.fd, &ev);
  } else {
    ::epoll_ctl(e.poller->epfd, EPOLL_CTL_MOD, e.fd, &ev);
  }
  e.interest = want;
}

void Deselect(Entry& e) {
  if (e.interest != 0 && e.poller) ::epoll_ctl(e.poller->epfd, EPOLL_CTL_DEL, e.fd, nullptr);
  e.interest = 0;
  e.hwnd = 0;
  e.msg = 0;
  e.events = 0;
}

int SocketError(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

// Decides what one readiness report of the inner set posts; T().mu held.
void Evaluate(SOCKET h, Entry& e, std::uint32_t ev, std::vector<Post>& posts) {
  auto post = [&](long event, int error) {
    posts.push_back({e.hwnd, e.msg, h, WSAMAKESELECTREPLY(event, error)});
  };
  const std::uint32_t before = e.interest;
  bool changed = false;
  if (e.connecting) {
    if ((ev & (EPOLLOUT | EPOLLERR | EPOLLHUP)) == 0) return;
    int err = SocketError(e.fd);
    e.connecting = false;
    changed = true;
    if (e.events & FD_CONNECT) post(FD_CONNECT, MapErrno(err));
    if (err != 0) {
      UpdateInterest(h, e);
      return;
    }
    e.connected = true;
    e.writeArmed = true;  // FD_WRITE follows the connect
  }
  if (e.writeArmed && (e.events & FD_WRITE) && (ev & (EPOLLOUT | EPOLLERR | EPOLLHUP))) {
    post(FD_WRITE, 0);
    e.writeArmed = false;
    changed = true;
  } else if (!e.writeArmed && (ev & EPOLLOUT)) {
    e.writeSeen = true;
  }
  const bool hangup = (ev & (EPOLLRDHUP | EPOLLERR | EPOLLHUP)) != 0;
  if (ev & EPOLLPRI) e.urgentSeen = true;
  if (e.stream && !hangup && (ev & EPOLLIN)) {
    // Data and nothing else: the edge itself says so, no peek needed.
    if (e.readArmed && (e.events & FD_READ)) {
      post(FD_READ, 0);
      e.readArmed = false;
    } else if (!e.readArmed) {
      e.readSeen = true;
    }
  } else if (ev & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) {
    if (!e.stream) {
      if (e.readArmed && (e.events & FD_READ)) {
        post(FD_READ, 0);
        e.readArmed = false;
        changed = true;
      }
    } else {
      char c;
      ssize_t n = ::recv(e.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
      int err = n < 0 ? errno : 0;
      if (n < 0 && err != EAGAIN && err != EWOULDBLOCK) e.resetError = err;
      bool peerGone = (ev & (EPOLLRDHUP | EPOLLHUP)) != 0;
      if (n > 0 && e.readArmed && (e.events & FD_READ)) {
        post(FD_READ, 0);
        e.readArmed = false;
        changed = true;
      } else if (n > 0 && !e.readArmed) {
        e.readSeen = true;
      }
      bool closedNow = (n == 0) || (n > 0 && peerGone) ||
                       (n < 0 && err != EAGAIN && err != EWOULDBLOCK);
      if (closedNow) {
        if (n <= 0) e.readArmed = false;  // nothing left to read; FD_CLOSE says so
        if (!e.closeSent && (e.events & FD_CLOSE)) {
          int wsa = n < 0 ? MapErrno(err) : 0;
          if (wsa != 0 && wsa != WSAECONNRESET) wsa = WSAECONNABORTED;
          post(FD_CLOSE, wsa);
        }
        e.closeSent = true;
        changed = true;
      }
    }
  }
  UpdateInterest(h, e);
  // A hang-up that armed nothing would be reported again at once (level
  // triggered): leave the set until the next call re-arms something.
  if (!e.stream && !changed && e.interest == before && (ev & (EPOLLERR | EPOLLHUP)) && e.interest != 0) {
    ::epoll_ctl(e.poller->epfd, EPOLL_CTL_DEL, e.fd, nullptr);
    e.interest = 0;
  }
}

std::shared_ptr<Poller> ThisThreadPoller() {
  if (t_poller) return t_poller;
  auto p = std::make_shared<Poller>();
  p->epfd = ::epoll_create1(EPOLL_CLOEXEC);
  if (p->epfd < 0) return nullptr;
  Poller* raw = p.get();
  if (!WatchFd(p->epfd, kFdRead, [raw](std::uint32_t) { raw->Run(); })) return nullptr;
  t_poller = p;
  return p;
}

bool ToNative(const sockaddr* addr, int len, ::sockaddr_in* out) {
  if (addr == nullptr || len < static_cast<int>(sizeof(sockaddr_in))) {
    t_lastError = WSAEFAULT;
    return false;
  }
  sockaddr_in in;
  std::memcpy(&in, addr, sizeof in);
  if (in.sin_family != AF_INET) {
    t_lastError = WSAEAFNOSUPPORT;
    return false;
  }
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = in.sin_port;
  out->sin_addr.s_addr = in.sin_addr.s_addr;
  return true;
}

void FromNative(const ::sockaddr_in& in, sockaddr* addr, int* len) {
  if (addr == nullptr || len == nullptr || *len < static_cast<int>(sizeof(sockaddr_in))) return;
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = in.sin_port;
  out.sin_addr.s_addr = in.sin_addr.s_addr;
  std::memcpy(addr, &out, sizeof out);
  *len = sizeof out;
}

}  // namespace

namespace internal {

Poller::~Poller() {
  if (epfd >= 0) ::close(epfd);
}

Entry::~Entry() { ::close(fd); }

SocketTable& Sockets() {
  static SocketTable* t = new SocketTable;
  return *t;
}

std::shared_ptr<Entry> FindEntry(SOCKET s) { return Find(s); }
SOCKET InsertEntry(int fd, bool stream, bool connected) { return Insert(fd, stream, connected); }
void SetNextHandleForTesting(SOCKET next) {
  std::lock_guard lock(T().mu);
  T().next = next;
}
int FailWithErrno() { return FailErrno(); }

}  // namespace internal

void internal::Poller::Run() {
  epoll_event evs[64];
  // Bounded: one batch per wake; the loop calls again while the set is ready.
  int n = ::epoll_wait(epfd, evs, 64, 0);
  std::vector<Post> posts;
  if (n > 0) posts.reserve(2 * static_cast<std::size_t>(n));  // a read and a close at most, as a rule
  {
    std::lock_guard lock(T().mu);
    for (int i = 0; i < n; ++i) {
      SOCKET h = evs[i].data.u32;
      auto it = T().map.find(h);
      if (it == T().map.end()) continue;
      Evaluate(h, *it->second, evs[i].events, posts);
    }
  }
  for (const Post& p : posts) PostMessage(p.hwnd, p.msg, p.wParam, p.lParam);
}

// --- Start-up and errors --------------------------------------------------

int WSAStartup(WORD versionRequested, WSADATA* data) {
  int major = versionRequested & 0xFF;
  int minor = (versionRequested >> 8) & 0xFF;
  if (data == nullptr) return WSAEFAULT;
  if (major < 1) return WSAVERNOTSUPPORTED;
  WORD granted = (major > 2 || (major == 2 && minor >= 2)) ? 0x0202 : versionRequested;
  std::memset(data, 0, sizeof *data);
  data->wVersion = granted;
  data->wHighVersion = 0x0202;
  std::snprintf(data->szDescription, sizeof data->szDescription, "Linux BSD sockets");
  std::snprintf(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
  rlimit rl{};
  std::uint64_t max = 1024;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) max = rl.rlim_cur;
  if (rl.rlim_cur == RLIM_INFINITY) max = 65535;
  data->iMaxSockets = static_cast<std::uint16_t>(std::min<std::uint64_t>(max, 65535));
  data->iMaxUdpDg = 65467;
  std::lock_guard lock(T().mu);
  ++T().startups;
  return 0;
}

int WSACleanup() {
  bool last = false;
  {
    std::lock_guard lock(T().mu);
    if (T().startups == 0) return Fail(WSANOTINITIALISED);
    last = --T().startups == 0;
  }
  // What gracefully closed sockets still queue reaches the kernel, which
  // delivers it after the process ends, as the system does on Windows.
  if (last) internal::WaitSendBehindHandedOver(kCleanupHandOverMs);
  return 0;
}

int WSAGetLastError() { return t_lastError; }
void WSASetLastError(int error) { t_lastError = error; }

// --- Handles --------------------------------------------------------------

SOCKET socket(int af, int type, int protocol) {
  if (af != AF_INET) {
    Fail(WSAEAFNOSUPPORT);
    return INVALID_SOCKET;
  }
  if (type != SOCK_STREAM && type != SOCK_DGRAM) {
    Fail(WSAESOCKTNOSUPPORT);
    return INVALID_SOCKET;
  }
  int fd = ::socket(AF_INET, (type == SOCK_STREAM ? ::SOCK_STREAM : ::SOCK_DGRAM) | SOCK_CLOEXEC,
                    protocol);
  if (fd < 0) {
    FailErrno();
    return INVALID_SOCKET;
  }
  if (type == SOCK_STREAM) {
    // Winsock binds a port whose old connections linger in TIME_WAIT; Linux
    // does so only with SO_REUSEADDR, which still refuses a second listener.
    // Winsock's own SO_REUSEADDR, sharing a port with a live listener, is
    // SO_REUSEPORT here.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  return Insert(fd, type == SOCK_STREAM, false);
}

namespace {
// A socket that sends behind ends behind too: its FIN or reset, like its
// sends, is mostly the kernel delivering it to the peer, on loopback in
// the calling thread. The sender gives it to the kernel after whatever is
// still queued; the close follows when the sender lets go. sendMu held
// (by lock) and the entry not yet the sender's.
void EndBehind(const std::shared_ptr<Entry>& e, std::unique_lock<std::mutex>& lock) {
  e->senderOwns = true;
  lock.unlock();
  internal::SendBehind(e);
}

bool SendsBehind(const Entry& e) {
  std::lock_guard lock(T().mu);
  return e.sendBehind && e.stream && e.connected && !e.listening;
}
}  // namespace

int closesocket(SOCKET s) {
  std::shared_ptr<Entry> e;
  bool behind;
  {
    std::lock_guard lock(T().mu);
    auto it = T().map.find(s);
    if (it == T().map.end()) return Fail(WSAENOTSOCK);
    e = std::move(it->second);
    T().map.erase(it);
    Deselect(*e);
    e->closed = true;
    // shutdown before close: close alone does not wake a blocked accept on
    // Linux. The descriptor itself closes when the last user lets go.
    if (e->listening) ::shutdown(e->fd, SHUT_RDWR);
    behind = e->sendBehind && e->stream && !e->listening;
  }
  if (behind) {
    std::unique_lock lock(e->sendMu);
    if (!e->senderOwns) EndBehind(e, lock);
  }
  return 0;
}

namespace {
std::atomic<std::uint64_t> g_bindCalls{0};
}  // namespace

int bind(SOCKET s, const sockaddr* addr, int len) {
  auto e = Find(s);
  if (!e) return Fail(WSAENOTSOCK);
  ::sockaddr_in in;
  if (!ToNative(addr, len, &in)) return SOCKET_ERROR;
  ++g_bindCalls;
  if (::bind(e->fd, reinterpret_cast<::sockaddr*>(&in), sizeof in) != 0) return FailErrno();
  return 0;
}

int listen(SOCKET s, int backlog) {
  auto e = Find(s);
  if (!e) return Fail(WSAENOTSOCK);
  if (!e->stream) return Fail(WSAEOPNOTSUPP);
  if (::listen(e->fd, backlog) != 0) return FailErrno();
  std::lock_guard lock(T().mu);
  e->listening = true;
  return 0;
}

SOCKET accept(SOCKET s, sockaddr* addr, int* len) {
  auto e = Find(s);  // keeps the descriptor open while accept blocks
  if (!e) {
    Fail(WSAENOTSOCK);
    return INVALID_SOCKET;
  }
  ::sockaddr_in in{};
  socklen_t inLen = sizeof in;
  int fd;
  do {
    fd = ::accept4(e->fd, reinterpret_cast<::sockaddr*>(&in), &inLen, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    bool closed;
    {
      std::lock_guard lock(T().mu);
      closed = e->closed;
    }
    if (closed) Fail(WSAEINTR);  // the handle was closed under the blocked call
    else FailErrno();
    return INVALID_SOCKET;
  }
  // Accepted sockets inherit no file status flags: like Winsock's, they
  // block until selected.
  FromNative(in, addr, len);
  return Insert(fd, true, true);
}

int connect(SOCKET s, const sockaddr* addr, int len) {
  auto e = Find(s);
  if (!e) return Fail(WSAENOTSOCK);
  ::sockaddr_in in;
  if (!ToNative(addr, len, &in)) return SOCKET_ERROR;
  int rc = ::connect(e->fd, reinterpret_cast<::sockaddr*>(&in), sizeof in);
  int err = rc == 0 ? 0 : errno;
  std::vector<Post> posts;
  {
    std::lock_guard lock(T().mu);
    if (rc == 0) {
      e->connected = true;
      if (e->hwnd != 0 && e->stream) {
        // Done at once: the owner still hears of it by FD_CONNECT and FD_WRITE.
        if (e->events & FD_CONNECT) posts.push_back({e->hwnd, e->msg, s, WSAMAKESELECTREPLY(FD_CONNECT, 0)});
        e->writeArmed = true;
      }
    } else if (err == EINPROGRESS) {
      e->connecting = true;
    }
    UpdateInterest(s, *e);
  }
  for (const Post& p : posts) PostMessage(p.hwnd, p.msg, p.wParam, p.lParam);
  if (rc != 0) return Fail(MapErrno(err));
  return 0;
}

namespace {
// A send that would block arms FD_WRITE: the next writable moment is told.
// A stream socket hears of it from the kernel's edge when room comes,
// unless that edge already passed while the send ran: then it asks again.
int SendOutcome(SOCKET s, Entry& e, ssize_t n) {
  if (n >= 0) return static_cast<int>(n);
  int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK) {
    std::lock_guard lock(T().mu);
    e.writeArmed = true;
    UpdateInterest(s, e, e.stream && e.writeSeen);
  }
  return Fail(MapErrno(err));
}
}  // namespace

int send(SOCKET s, const char* buf, int len, int flags) {
  auto e = FindFor(s, Io::kWrite);
  if (!e) return Fail(WSAENOTSOCK);
  if (len < 0) return Fail(WSAEINVAL);
  bool behind;
  {
    std::lock_guard lock(T().mu);
    behind = e->stream && e->connected && !e->closed && e->sendBehind;
  }
  if (behind && (flags & 1) == 0) {
    std::unique_lock lock(e->sendMu);
    if (e->sendError != 0) return Fail(MapErrno(e->sendError));
    if (e->shutdownAfter) return Fail(WSAESHUTDOWN);
    const auto size = static_cast<std::size_t>(len);
    if (size <= internal::kSendBehindMax) {
      if (e->pending.size() + size > internal::kSendQueueLimit) {
        e->wantWrite = true;
        return Fail(WSAEWOULDBLOCK);
      }
      e->pending.append(buf, size);
      if (!e->senderOwns) {
        e->senderOwns = true;
        // Handed over unlocked: the sender's first step takes this lock.
        lock.unlock();
        internal::SendBehind(e);
      }
      return len;
    }
    // A large send goes direct, but never ahead of what is still queued.
    if (e->senderOwns) {
      e->wantWrite = true;
      return Fail(WSAEWOULDBLOCK);
    }
  }
  const int more = (flags & MSG_MORE_FOLLOWS) != 0 ? MSG_MORE : 0;
  ssize_t n = ::send(e->fd, buf, static_cast<std::size_t>(len), (flags & 1) | more | MSG_NOSIGNAL);
  return SendOutcome(s, *e, n);
}

int SendFromFile(SOCKET s, int fileDescriptor, std::int64_t* offset, int len) {
  auto e = FindFor(s, Io::kWrite);
  if (!e) return Fail(WSAENOTSOCK);
  if (len < 0 || offset == nullptr || *offset < 0) return Fail(WSAEINVAL);
  {
    std::lock_guard lock(e->sendMu);
    // Never ahead of small sends the background sender still holds.
    if (e->senderOwns) {
      e->wantWrite = true;
      return Fail(WSAEWOULDBLOCK);
    }
  }
  off_t at = static_cast<off_t>(*offset);
  ssize_t n = ::sendfile(e->fd, fileDescriptor, &at, static_cast<std::size_t>(len));
  if (n > 0) *offset = at;
  return SendOutcome(s, *e, n);
}

int SetSendBehind(SOCKET s) {
  auto e = Find(s);
  if (!e) return Fail(WSAENOTSOCK);
  if (!internal::SendBehindAvailable()) return Fail(WSAENOBUFS);
  std::lock_guard lock(T().mu);
  if (!e->stream) return Fail(WSAEOPNOTSUPP);
  e->sendBehind = true;
  return 0;
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int toLen) {
  auto e = FindFor(s, Io::kWrite);
  if (!e) return Fail(WSAENOTSOCK);
  if (len < 0) return Fail(WSAEINVAL);
  ::sockaddr_in in;
  if (!ToNative(to, toLen, &in)) return SOCKET_ERROR;
  ssize_t n = ::sendto(e->fd, buf, static_cast<std::size_t>(len), (flags & 1) | MSG_NOSIGNAL,
                       reinterpret_cast<::sockaddr*>(&in), sizeof in);
  return SendOutcome(s, *e, n);
}

namespace {
// recv and recvfrom re-arm FD_READ whatever they return. On a stream
// socket FD_READ is posted again at once when data remains: a read that
// took less than it asked for emptied the socket, and the next arrival is
// an edge; after a read that filled the buffer, or met an edge while it
// ran, a peek tells. A caller that reads on at once (readOn) needs neither
// after a full read: FD_READ stays disarmed until its next read.
void RearmRead(SOCKET s, Entry& e, ssize_t n, int len, int flags, bool readOn) {
  Post post{};
  {
    std::lock_guard lock(T().mu);
    const bool filled = n == len || (n > 0 && (flags & MSG_PEEK) != 0);
    e.readArmed = !(readOn && filled && e.stream);
    if (!e.readArmed) return;
    if (!e.stream) {
      UpdateInterest(s, e);
      return;
    }
    if (!filled && !e.readSeen && !e.urgentSeen) return;
    if (e.hwnd == 0 || (e.events & FD_READ) == 0 || e.closed || e.interest == 0) return;
    char c;
    if ((flags & MSG_PEEK) == 0 && ::recv(e.fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
      e.urgentSeen = false;
      return;
    }
    e.readArmed = false;
    post = Post{e.hwnd, e.msg, s, WSAMAKESELECTREPLY(FD_READ, 0)};
  }
  PostMessage(post.hwnd, post.msg, post.wParam, post.lParam);
}

int Recv(SOCKET s, char* buf, int len, int flags, bool readOn) {
  auto e = FindFor(s, Io::kRead);
  if (!e) return Fail(WSAENOTSOCK);
  if (len < 0) return Fail(WSAEINVAL);
  ssize_t n = ::recv(e->fd, buf, static_cast<std::size_t>(len), flags & 3);
  int err = errno;
  RearmRead(s, *e, n, len, flags & 3, readOn);
  if (n == 0 && len > 0) {
    std::lock_guard lock(T().mu);
    if (e->resetError != 0) {
      n = -1;
      err = e->resetError;
    }
  }
  if (n >= 0) return static_cast<int>(n);
  return Fail(MapErrno(err));
}
}  // namespace

int recv(SOCKET s, char* buf, int len, int flags) { return Recv(s, buf, len, flags, false); }

int RecvReadingOn(SOCKET s, char* buf, int len) { return Recv(s, buf, len, 0, true); }

int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromLen) {
  auto e = FindFor(s, Io::kRead);
  if (!e) return Fail(WSAENOTSOCK);
  if (len < 0) return Fail(WSAEINVAL);
  ::sockaddr_in in{};
  socklen_t inLen = sizeof in;
  ssize_t n = ::recvfrom(e->fd, buf, static_cast<std::size_t>(len), flags & 3,
                         reinterpret_cast<::sockaddr*>(&in), &inLen);
  int err = errno;
  RearmRead(s, *e, n, len, flags & 3, false);
  if (n < 0) return Fail(MapErrno(err));
  FromNative(in, from, fromLen);
  return static_cast<int>(n);
}

int shutdown(SOCKET s, int how) {
  auto e = Find(s);
  if (!e) return Fail(WSAENOTSOCK);
  int native = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : how == SD_BOTH ? SHUT_RDWR : -1;
  if (native < 0) return Fail(WSAEINVAL);
  if (native != SHUT_RD) {
    // The end of sending follows what is still queued.
    const bool behind = SendsBehind(*e);
    std::unique_lock lock(e->sendMu);
    if (e->senderOwns || behind) {
      if (native == SHUT_RDWR && ::shutdown(e->fd, SHUT_RD) != 0) return FailErrno();
      e->shutdownAfter = true;
      if (!e->senderOwns) EndBehind(e, lock);
      return 0;
    }
  }
  if (::shutdown(e->fd, native) != 0) return FailErrno();
  return 0;
}

int ioctlsocket(SOCKET s, long cmd, u_long* arg) {
  auto e = Find(s);
  if (!e) return Fail(WSAENOTSOCK);
  if (arg == nullptr) return Fail(WSAEFAULT);
  if (cmd == ws::FionBio) return SetNonBlocking(*e, *arg != 0) ? 0 : FailErrno();
  if (cmd == ws::FionRead) {
    int n = 0;
    if (::ioctl(e->fd, FIONREAD, &n) != 0) return FailErrno();
    *arg = static_cast<u_long>(n);
    return 0;
  }
  if (cmd == ws::SiocAtMark) {
    int r = ::sockatmark(e->fd);
    if (r < 0) return FailErrno();
    *arg = r ? 1 : 0;
    return 0;
  }
  return Fail(WSAEINVAL);
}

namespace {
bool NativeOption(int level, int name, int* nlevel, int* nname) {
  if (level == ws::SolSocket) {
    *nlevel = SOL_SOCKET;
    switch (name) {
      case ws::SoDebug: *nname = SO_DEBUG; return true;
      case ws::SoAcceptConn: *nname = SO_ACCEPTCONN; return true;
      case ws::SoReuseAddr: *nname = SO_REUSEPORT; return true;  // see socket()
      case ws::SoKeepAlive: *nname = SO_KEEPALIVE; return true;
      case ws::SoDontRoute: *nname = SO_DONTROUTE; return true;
      case ws::SoBroadcast: *nname = SO_BROADCAST; return true;
      case ws::SoOobInline: *nname = SO_OOBINLINE; return true;
      case ws::SoSndBuf: *nname = SO_SNDBUF; return true;
      case ws::SoRcvBuf: *nname = SO_RCVBUF; return true;
      case ws::SoRcvLowAt: *nname = SO_RCVLOWAT; return true;
      case ws::SoError: *nname = SO_ERROR; return true;
      case ws::SoType: *nname = SO_TYPE; return true;
      default: return false;
    }
  }
  if (level == IPPROTO_TCP && name == 1) {  // TCP_NODELAY has one value on both sides
    *nlevel = IPPROTO_TCP;
    *nname = TCP_NODELAY;
    return true;
  }
  return false;
}
}  // namespace

int setsockopt(SOCKET s, int level, int name, const char* value, int len) {
  auto e = Find(s);
  if (!e) return Fail(WSAENOTSOCK);
  if (value == nullptr) return Fail(WSAEFAULT);
  if (level == ws::SolSocket && (name == ws::SoLinger || name == ws::SoDontLinger)) {
    ::linger l{};
    if (name == ws::SoLinger) {
      if (len < static_cast<int>(sizeof(linger))) return Fail(WSAEFAULT);
      linger w;
      std::memcpy(&w, value, sizeof w);
      l.l_onoff = w.l_onoff != 0;
      l.l_linger = w.l_linger;
    } else {
      if (len < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT);
      int v;
      std::memcpy(&v, value, sizeof v);
      l.l_onoff = v == 0;
    }
    if (::setsockopt(e->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) return FailErrno();
    std::lock_guard lock(e->sendMu);
    e->abortive = l.l_onoff != 0 && l.l_linger == 0;
    return 0;
  }
  int nlevel, nname;
  if (!NativeOption(level, name, &nlevel, &nname)) return Fail(WSAENOPROTOOPT);
  if (len < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT);
  int v;
  std::memcpy(&v, value, sizeof v);
  if (::setsockopt(e->fd, nlevel, nname, &v, sizeof v) != 0) return FailErrno();
  return 0;
}

int getsockopt(SOCKET s, int level, int name, char* value, int* len) {
  auto e = Find(s);
  if (!e) return Fail(WSAENOTSOCK);
  if (value == nullptr || len == nullptr) return Fail(WSAEFAULT);
  if (level == ws::SolSocket && name == ws::SoLinger) {
    if (*len < static_cast<int>(sizeof(linger))) return Fail(WSAEFAULT);
    ::linger l{};
    socklen_t ll = sizeof l;
    if (::getsockopt(e->fd, SOL_SOCKET, SO_LINGER, &l, &ll) != 0) return FailErrno();
    linger w{static_cast<std::uint16_t>(l.l_onoff), static_cast<std::uint16_t>(l.l_linger)};
    std::memcpy(value, &w, sizeof w);
    *len = sizeof w;
    return 0;
  }
  int nlevel, nname;
  if (!NativeOption(level, name, &nlevel, &nname)) return Fail(WSAENOPROTOOPT);
  if (*len < static_cast<int>(sizeof(int))) return Fail(WSAEFAULT);
  int v = 0;
  socklen_t vl = sizeof v;
  if (::getsockopt(e->fd, nlevel, nname, &v, &vl) != 0) return FailErrno();
  if (level == ws::SolSocket && name == ws::SoError) v = MapErrno(v);
  if (level == ws::SolSocket && name == ws::SoType) v = v == ::SOCK_STREAM ? 1 : 2;
  std::memcpy(value, &v, sizeof v);
  *len = sizeof v;
  return 0;
}

namespace {
// getsockname and getpeername: the same checks around a different call.
int AddressOf(SOCKET s, sockaddr* addr, int* len, int (*call)(int, ::sockaddr*, socklen_t*)) {
  auto e = Find(s);
  if (!e) return Fail(WSAENOTSOCK);
  if (addr == nullptr || len == nullptr || *len < static_cast<int>(sizeof(sockaddr_in)))
    return Fail(WSAEFAULT);
  ::sockaddr_in in{};
  socklen_t inLen = sizeof in;
  if (call(e->fd, reinterpret_cast<::sockaddr*>(&in), &inLen) != 0) return FailErrno();
  FromNative(in, addr, len);
  return 0;
}
}  // namespace

int getsockname(SOCKET s, sockaddr* addr, int* len) { return AddressOf(s, addr, len, &::getsockname); }

int getpeername(SOCKET s, sockaddr* addr, int* len) { return AddressOf(s, addr, len, &::getpeername); }

int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT msg, long events) {
  auto e = Find(s);
  if (!e) return Fail(WSAENOTSOCK);
  if (!SetNonBlocking(*e, true)) return FailErrno();
  if (hwnd == 0 || msg == 0 || events == 0) {
    std::lock_guard lock(T().mu);
    Deselect(*e);
    return 0;
  }
  auto poller = ThisThreadPoller();
  if (!poller) return Fail(WSAENOBUFS);
  std::lock_guard lock(T().mu);
  if (e->closed) return Fail(WSAENOTSOCK);
  if (e->poller && e->poller != poller) Deselect(*e);  // moving to another thread's loop
  if (e->stream && !e->connected && !e->connecting && !e->listening) {
    ::sockaddr_in in{};
    socklen_t inLen = sizeof in;
    e->connected = ::getpeername(e->fd, reinterpret_cast<::sockaddr*>(&in), &inLen) == 0;
  }
  e->poller = poller;
  e->hwnd = hwnd;
  e->msg = msg;
  e->events = events;
  // A new selection reports what already holds, as Winsock does.
  e->readArmed = true;
  e->writeArmed = e->connected || !e->stream;
  e->closeSent = false;
  UpdateInterest(s, *e, e->stream);
  return 0;
}

// --- Conversions ----------------------------------------------------------

// Names in parentheses: the system header defines these as macros.
std::uint32_t(htonl)(std::uint32_t v) { return ::htonl(v); }
std::uint16_t(htons)(std::uint16_t v) { return ::htons(v); }
std::uint16_t(ntohs)(std::uint16_t v) { return ::ntohs(v); }
std::uint32_t(ntohl)(std::uint32_t v) { return ::ntohl(v); }

std::uint32_t inet_addr(const char* text) {
  if (text == nullptr || *text == '\0') return INADDR_NONE;
  return ::inet_addr(text);
}

char* inet_ntoa(in_addr addr) {
  // Written digit by digit: every session asks for its addresses, and a
  // formatted print is several times dearer.
  thread_local char buf[16];
  const auto* b = reinterpret_cast<const unsigned char*>(&addr.s_addr);
  char* out = buf;
  for (int i = 0; i < 4; ++i) {
    const unsigned v = b[i];
    if (v >= 100) *out++ = static_cast<char>('0' + v / 100);
    if (v >= 10) *out++ = static_cast<char>('0' + v / 10 % 10);
    *out++ = static_cast<char>('0' + v % 10);
    *out++ = i < 3 ? '.' : '\0';
  }
  return buf;
}

// --- Names ----------------------------------------------------------------

int gethostname(char* name, int len) {
  if (name == nullptr || len <= 0) return Fail(WSAEFAULT);
  char host[256];
  if (::gethostname(host, sizeof host) != 0) return FailErrno();
  host[sizeof host - 1] = '\0';
  if (std::strlen(host) + 1 > static_cast<std::size_t>(len)) return Fail(WSAEFAULT);
  std::memcpy(name, host, std::strlen(host) + 1);
  return 0;
}

bool DynamicPorts::SetAside(WORD port) const {
  for (const auto& [from, to] : setAside) {
    if (port >= from && port <= to) return true;
  }
  return false;
}

namespace internal {

bool ParseDynamicPorts(std::string_view range, std::string_view setAside, DynamicPorts* out) {
  *out = DynamicPorts();
  unsigned first = 0, last = 0;
  if (std::sscanf(std::string(range).c_str(), "%u %u", &first, &last) != 2 || first == 0 || first > last ||
      last > 65535) {
    return false;
  }
  out->first = static_cast<WORD>(first);
  out->last = static_cast<WORD>(last);
  // "1000-1005,2000": ranges and single ports, comma separated.
  while (!setAside.empty()) {
    const std::size_t comma = setAside.find(',');
    const std::string item(setAside.substr(0, comma));
    setAside = comma == std::string_view::npos ? std::string_view() : setAside.substr(comma + 1);
    unsigned from = 0, to = 0;
    const int got = std::sscanf(item.c_str(), "%u-%u", &from, &to);
    if (got == 1) to = from;
    if (got >= 1 && from <= to && to <= 65535) out->setAside.emplace_back(static_cast<WORD>(from), static_cast<WORD>(to));
  }
  return true;
}

}  // namespace internal

bool ReadDynamicPorts(DynamicPorts* out) {
  auto read = [](const char* path) {
    std::string text;
    if (FILE* file = std::fopen(path, "re")) {
      char buffer[4096];
      const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
      text.assign(buffer, n);
      std::fclose(file);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  };
  return internal::ParseDynamicPorts(read("/proc/sys/net/ipv4/ip_local_port_range"),
                                     read("/proc/sys/net/ipv4/ip_local_reserved_ports"), out);
}

std::uint64_t BindCallsForTesting() { return g_bindCalls.load(); }

std::size_t OpenSocketCountForTesting() {
  std::lock_guard lock(T().mu);
  return T().map.size();
}

}  // namespace plat
