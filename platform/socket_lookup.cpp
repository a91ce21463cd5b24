// Host-name lookups: synchronous for gethostbyname, on a thread of their
// own for the asynchronous forms. A lookup thread writes the answer into the
// caller's buffer only while its request is still pending, under the table
// lock, so a cancelled request never touches the buffer and posts nothing.
#include "platform/socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace plat {
namespace {

// Turns a host name or an IPv4 address into a hostent packed into one flat buffer. Either an
// installed resolver or the system's getaddrinfo or getnameinfo produces a HostAnswer, and
// WriteHostent lays that out. The synchronous call does this on the calling thread, while the two
// asynchronous ones go through StartLookup, which registers a request and starts a detached
// thread. The pending map settles the race between finishing and cancelling: whichever side erases
// the entry first, under the lock, decides whether a message is posted.
struct LookupTable {
  std::mutex mu;
  struct Request {
    HWND hwnd;
    UINT msg;
    char* buf;
    int len;
  };
  std::map<AsyncHandle, Request> pending;
  AsyncHandle next = 1;
  ForwardResolver forward;
  ReverseResolver reverse;
};
// Allocated once and not freed, because detached lookup threads may still lock the table while
// statics are being destroyed at exit.
LookupTable& L() {
  static LookupTable* l = new LookupTable;
  return *l;
}

// Codes not listed, EAI_FAIL and EAI_SYSTEM among them, come out as WSANO_RECOVERY.
int MapEai(int eai) {
  switch (eai) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_NODATA: return WSANO_DATA;
    case EAI_ADDRFAMILY: return WSANO_DATA;
    case EAI_MEMORY: return WSAENOBUFS;
    default: return WSANO_RECOVERY;
  }
}

HostAnswer SystemForward(const std::string& name) {
  HostAnswer a;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (rc != 0) {
    a.error = MapEai(rc);
    return a;
  }
  a.name = (res->ai_canonname != nullptr) ? res->ai_canonname : name;
  for (addrinfo* p = res; p != nullptr; p = p->ai_next) {
    auto* in = reinterpret_cast<::sockaddr_in*>(p->ai_addr);
    // Keeps the resolver's order and drops repeats, so callers that take the first address get the
    // preferred one.
    if (std::find(a.addresses.begin(), a.addresses.end(), in->sin_addr.s_addr) == a.addresses.end())
      a.addresses.push_back(in->sin_addr.s_addr);
  }
  ::freeaddrinfo(res);
  if (a.addresses.empty()) a.error = WSANO_DATA;
  return a;
}

HostAnswer SystemReverse(std::uint32_t address) {
  HostAnswer a;
  ::sockaddr_in in{};
  in.sin_family = AF_INET;
  in.sin_addr.s_addr = address;
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name fail; otherwise the numeric text would come back
  // as if it were a name.
  int rc = ::getnameinfo(reinterpret_cast<::sockaddr*>(&in), sizeof in, host, sizeof host, nullptr, 0,
                         NI_NAMEREQD);
  if (rc != 0) {
    a.error = MapEai(rc);
    return a;
  }
  a.name = host;
  a.addresses.push_back(address);
  return a;
}

// Lays a hostent out in buf; false when it does not fit.
bool WriteHostent(const HostAnswer& a, char* buf, int len) {
  if (buf == nullptr || len <= 0) return false;
  auto base = reinterpret_cast<std::uintptr_t>(buf);
  std::uintptr_t align = alignof(hostent);
  // Rounds up to hostent's alignment, since the caller's buffer may start anywhere. With an
  // alignment of 8, an address ending in 3 moves up to 8, so off is 5.
  std::uintptr_t start = (base + align - 1) & ~(align - 1);
  std::size_t off = start - base;
  std::size_t n = a.addresses.size();
  // The order is hostent, a null alias entry, n address pointers and their null, the addresses,
  // then the name with its terminator. On a 64-bit system, two addresses and a 16-character name
  // in an aligned buffer need 32 + 32 + 8 + 17 = 89 bytes.
  std::size_t need = off + sizeof(hostent) + sizeof(char*) * (1 + n + 1) + 4 * n + a.name.size() + 1;
  if (need > static_cast<std::size_t>(len)) return false;
  auto* h = reinterpret_cast<hostent*>(buf + off);
  auto** aliases = reinterpret_cast<char**>(buf + off + sizeof(hostent));
  char** list = aliases + 1;
  char* addrs = reinterpret_cast<char*>(list + n + 1);
  char* name = addrs + 4 * n;
  aliases[0] = nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    std::memcpy(addrs + 4 * i, &a.addresses[i], 4);
    list[i] = addrs + 4 * i;
  }
  list[n] = nullptr;
  std::memcpy(name, a.name.c_str(), a.name.size() + 1);
  h->h_name = name;
  h->h_aliases = aliases;
  h->h_addrtype = AF_INET;
  h->h_length = 4;
  h->h_addr_list = list;
  return true;
}

AsyncHandle StartLookup(HWND hwnd, UINT msg, char* buf, int bufLen,
                   std::function<HostAnswer(const ForwardResolver&, const ReverseResolver&)> work) {
  AsyncHandle h;
  ForwardResolver fwd;
  ReverseResolver rev;
  {
    std::lock_guard lock(L().mu);
    h = L().next++;
    // Zero is what a failed start returns, so the count skips it when it wraps.
    if (L().next == 0) L().next = 1;
    // Registered before the thread starts; a quick lookup would otherwise find no entry and take
    // itself for cancelled.
    L().pending[h] = {hwnd, msg, buf, bufLen};
    fwd = L().forward;
    rev = L().reverse;
  }
  try {
    std::thread([h, work = std::move(work), fwd = std::move(fwd), rev = std::move(rev)] {
      // Runs without the lock, so a slow lookup holds up neither cancels nor other lookups.
      HostAnswer a = work(fwd, rev);
      HWND target = 0;
      UINT message = 0;
      {
        std::lock_guard lock(L().mu);
        auto it = L().pending.find(h);
        if (it == L().pending.end()) return;  // cancelled: drop the result
        if (a.error == 0 && !WriteHostent(a, it->second.buf, it->second.len)) a.error = WSAENOBUFS;
        target = it->second.hwnd;
        message = it->second.msg;
        L().pending.erase(it);
      }
      // The error travels in the high 16 bits and the low half stays 0: 11001 (0x2AF9) becomes
      // 0x2AF90000.
      PostMessage(target, message, h, static_cast<LPARAM>(static_cast<std::uint32_t>(a.error) << 16));
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard lock(L().mu);
    // No thread will answer this request, so its entry goes and the caller learns of the failure
    // from the 0.
    L().pending.erase(h);
    WSASetLastError(WSAENOBUFS);
    return 0;
  }
  return h;
}


}  // namespace

hostent* gethostbyname(const char* name) {
  // One buffer per thread: a result lasts until the same thread's next successful call overwrites
  // it.
  alignas(hostent) thread_local char buf[1024];
  if (name == nullptr) {
    WSASetLastError(WSAEFAULT);
    return nullptr;
  }
  ForwardResolver fwd;
  {
    std::lock_guard lock(L().mu);
    fwd = L().forward;
  }
  HostAnswer a = fwd ? fwd(name) : SystemForward(name);
  if (a.error != 0) {
    WSASetLastError(a.error);
    return nullptr;
  }
  if (!WriteHostent(a, buf, sizeof buf)) {
    WSASetLastError(WSAENOBUFS);
    return nullptr;
  }
  return reinterpret_cast<hostent*>(buf);
}

AsyncHandle WSAAsyncGetHostByName(HWND hwnd, UINT msg, const char* name, char* buf, int bufLen) {
  if (name == nullptr || buf == nullptr) {
    WSASetLastError(WSAEFAULT);
    return 0;
  }
  // Copied because the lookup may outlive the caller's string.
  std::string n = name;
  return StartLookup(hwnd, msg, buf, bufLen,
                     [n](const ForwardResolver& f, const ReverseResolver&) {
                       return f ? f(n) : SystemForward(n);
                     });
}

AsyncHandle WSAAsyncGetHostByAddr(HWND hwnd, UINT msg, const char* addr, int len, int type, char* buf,
                             int bufLen) {
  if (addr == nullptr || buf == nullptr || len != 4) {
    WSASetLastError(WSAEFAULT);
    return 0;
  }
  if (type != AF_INET) {
    WSASetLastError(WSAEAFNOSUPPORT);
    return 0;
  }
  std::uint32_t a;
  // addr may be unaligned, so its bytes are copied; they stay in network order.
  std::memcpy(&a, addr, 4);
  return StartLookup(hwnd, msg, buf, bufLen,
                     [a](const ForwardResolver&, const ReverseResolver& r) {
                       return r ? r(a) : SystemReverse(a);
                     });
}

int WSACancelAsyncRequest(AsyncHandle request) {
  std::lock_guard lock(L().mu);
  // The lookup thread erases its entry before posting, so a request that has just finished fails
  // here although its message may still be on the way.
  if (L().pending.erase(request) == 0) {  // finished or unknown
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  return 0;
}

// An empty function brings back the system resolver. Lookups already started keep the copies they
// took.
void SetResolversForTesting(ForwardResolver forward, ReverseResolver reverse) {
  std::lock_guard lock(L().mu);
  L().forward = std::move(forward);
  L().reverse = std::move(reverse);
}


}  // namespace plat
