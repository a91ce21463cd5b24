// Call tracing: one line per socket call of a traced socket, sent
// synchronously to the trace sink (wParam = the socket's owner value,
// lParam = the text, valid only during the send); the switches that turn
// tracing on per owner value; and the plain-or-traced choice at each call.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <iterator>

#include "common/net/socket_module.h"
#include "common/net/win_socket.h"

namespace {

// Formats "Sock ID=<id> " + the line and sends it. With testSink, nothing
// is sent unless a sink is registered (start-up and clean-up calls).
void SendTraceLine(const RWinSocket* s, bool testSink, const char* format, va_list args) {
  RSocketModule& m = Mod();
  // Ordinary lines skip this test, because SetTrace refuses to switch tracing on without a
  // registered sink. Start-up and clean-up lines do not depend on that switch, so they have to ask
  // here.
  if (testSink && (!plat::IsWindow(m.trace_window) || m.trace_message == 0)) return;
  char line[1024];
  // The prefix is at most 19 characters (8 of text, 10 digits, a space), so n always leaves room
  // in the buffer. A call without a socket shows id 0.
  int n = std::snprintf(line, sizeof line, "Sock ID=%" PRIu32 " ", s != nullptr ? s->id() : 0u);
  // A line that does not fit is cut at the end of the buffer and still terminated.
  std::vsnprintf(line + n, sizeof line - static_cast<std::size_t>(n), format, args);
  // The text lives on this function's stack, so the send has to be synchronous; a posted message
  // would arrive after the buffer is gone.
  plat::SendMessage(m.trace_window, m.trace_message, s != nullptr ? s->owner_value() : 0u,
                    reinterpret_cast<plat::LPARAM>(line));
}

// The attribute makes the compiler check each argument against the format, so a changed format
// needs matching types, such as the PRI macros for pointers and 32-bit values.
__attribute__((format(printf, 2, 3))) void Line(const RWinSocket* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  SendTraceLine(s, false, format, args);
  va_end(args);
}

__attribute__((format(printf, 2, 3))) void SinkLine(const RWinSocket* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  SendTraceLine(s, true, format, args);
  va_end(args);
}

// Saves the error of the call just made and returns its name.
std::string SaveError() {
  // Has to run right after the call: sending the trace line runs the sink's code, which may change
  // the thread's last error. LastError returns this copy while tracing is on. The error is saved
  // whatever the call returned, so the result, not the name, tells whether the call failed.
  Mod().last_traced_error = plat::WSAGetLastError();
  return RWinSocket::WsaErrorName(Mod().last_traced_error);
}

// Addresses are printed as integers of pointer width. The traced lines show where a buffer or
// structure is, not what it holds.
std::uintptr_t P(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Knows the options of the SOL_SOCKET level only. Option numbers repeat between levels, so a
// number from another level must not be looked up here.
const char* OptionName(int name) {
  switch (name) {
    case plat::SO_DEBUG: return "SO_DEBUG";
    case plat::SO_ACCEPTCONN: return "SO_ACCEPTCONN";
    case plat::SO_REUSEADDR: return "SO_REUSEADDR";
    case plat::SO_KEEPALIVE: return "SO_KEEPALIVE";
    case plat::SO_DONTROUTE: return "SO_DONTROUTE";
    case plat::SO_BROADCAST: return "SO_BROADCAST";
    case plat::SO_LINGER: return "SO_LINGER";
    case plat::SO_OOBINLINE: return "SO_OOBINLINE";
    case plat::SO_SNDBUF: return "SO_SNDBUF";
    case plat::SO_RCVBUF: return "SO_RCVBUF";
    case plat::SO_RCVLOWAT: return "SO_RCVLOWAT";
    case plat::SO_ERROR: return "SO_ERROR";
    case plat::SO_TYPE: return "SO_TYPE";
    case plat::SO_DONTLINGER: return "SO_DONTLINGER";
    default: return "<<INVALID>>";
  }
}

const char* LevelName(int level) {
  return level == plat::SOL_SOCKET ? "SOL_SOCKET" : level == plat::IPPROTO_TCP ? "IPPROTO_TCP" : "<<INVALID>>";
}

// Puts the names in table order, whatever the order of the bits. Each word but FD_CLOSE brings its
// own space, so read plus close gives "FD_READ FD_CLOSE". A mask of 0, which cancels the events,
// gives "<<NONE>>", and so does a mask with none of these bits.
std::string EventNames(long events) {
  static const struct {
    long bit;
    const char* word;
  } kWords[] = {{plat::FD_READ, "FD_READ "},       {plat::FD_WRITE, "FD_WRITE "},
                {plat::FD_OOB, "FD_OOB "},         {plat::FD_ACCEPT, "FD_ACCEPT "},
                {plat::FD_CONNECT, "FD_CONNECT "}, {plat::FD_CLOSE, "FD_CLOSE"}};
  std::string out;
  for (const auto& w : kWords)
    if (events & w.bit) out += w.word;
  return out.empty() ? "<<NONE>>" : out;
}

// Commands outside these three are printed as decimal numbers.
std::string IoctlName(long cmd) {
  if (cmd == plat::FIONBIO) return "FIONBIO";
  if (cmd == plat::FIONREAD) return "FIONREAD";
  if (cmd == plat::SIOCATMARK) return "SIOCATMARK";
  return std::to_string(cmd);
}

}  // namespace

// The codes 10035 to 10071 have no gaps, so they index a table; the scattered ones go through the
// switch, and an unknown code comes back as its number. For example, 10054 gives index 19,
// "WSAECONNRESET".
std::string RWinSocket::WsaErrorName(int error) {
  static const char* const kBlock[] = {
      "WSAEWOULDBLOCK",  "WSAEINPROGRESS",  "WSAEALREADY",     "WSAENOTSOCK",        "WSAEDESTADDRREQ",
      "WSAEMSGSIZE",     "WSAEPROTOTYPE",   "WSAENOPROTOOPT",  "WSAEPROTONOSUPPORT", "WSAESOCKTNOSUPPORT",
      "WSAEOPNOTSUPP",   "WSAEPFNOSUPPORT", "WSAEAFNOSUPPORT", "WSAEADDRINUSE",      "WSAEADDRNOTAVAIL",
      "WSAENETDOWN",     "WSAENETUNREACH",  "WSAENETRESET",    "WSAECONNABORTED",    "WSAECONNRESET",
      "WSAENOBUFS",      "WSAEISCONN",      "WSAENOTCONN",     "WSAESHUTDOWN",       "WSAETOOMANYREFS",
      "WSAETIMEDOUT",    "WSAECONNREFUSED", "WSAELOOP",        "WSAENAMETOOLONG",    "WSAEHOSTDOWN",
      "WSAEHOSTUNREACH", "WSAENOTEMPTY",    "WSAEPROCLIM",     "WSAEUSERS",          "WSAEDQUOT",
      "WSAESTALE",       "WSAEREMOTE"};
  // 37 names for 37 codes. It catches a name added or dropped, but not two that changed places, so
  // the order has to be kept by hand.
  static_assert(std::size(kBlock) == 10071 - 10035 + 1);
  if (error >= 10035 && error <= 10071) return kBlock[error - 10035];
  switch (error) {
    case 0: return "OK";
    case 10000: return "WSABASEERR";
    case 10004: return "WSAEINTR";
    case 10009: return "WSAEBADF";
    case 10013: return "WSAEACCES";
    case 10014: return "WSAEFAULT";
    case 10022: return "WSAEINVAL";
    case 10024: return "WSAEMFILE";
    case 10091: return "WSASYSNOTREADY";
    case 10092: return "WSAVERNOTSUPPORTED";
    case 10093: return "WSANOTINITIALISED";
    case 10101: return "WSAEDISCON";
    case 11001: return "WSAHOST_NOT_FOUND";
    case 11002: return "WSATRY_AGAIN";
    case 11003: return "WSANO_RECOVERY";
    case 11004: return "WSANO_DATA";
    default: return std::to_string(error);
  }
}

// --- Switches -----------------------------------------------------------------

bool RWinSocket::SetTraceSink(plat::HWND window, plat::UINT message) {
  bool isWindow = plat::IsWindow(window);
  // The sink changes only if both parts are usable. The result speaks of the window alone: a real
  // window with message 0 returns true and leaves the earlier sink in place.
  if (isWindow && message != 0) {
    Mod().trace_window = window;
    Mod().trace_message = message;
  }
  return isWindow;
}

// Keeps the value in the list for sockets that get it later through SetOwnerId, and walks the live
// sockets for those that have it now. Switching on does nothing without a sink; switching off
// needs none.
void RWinSocket::TraceOwner(bool on, std::uint32_t ownerValue) {
  RSocketModule& m = Mod();
  if (on && (!plat::IsWindow(m.trace_window) || m.trace_message == 0)) return;
  auto& list = m.traced_owners;
  if (on) {
    // A value is listed once, however often it is switched on.
    if (std::find(list.begin(), list.end(), ownerValue) == list.end()) list.push_front(ownerValue);
  } else {
    list.erase(std::remove(list.begin(), list.end(), ownerValue), list.end());
  }
  m.Walk([&](RWinSocket& s) {
    if (s.owner_value_ == ownerValue) s.SetTrace(on);
  });
}

// Also reaches sockets switched on through SetTrace directly, whose owner value need not be in the
// list. The sink stays registered, so tracing can be switched on again.
void RWinSocket::TraceOffAll() {
  Mod().traced_owners.clear();
  Mod().Walk([](RWinSocket& s) { s.SetTrace(false); });
}

void RWinSocket::SetTrace(bool on) {
  RSocketModule& m = Mod();
  // A refused switch-on leaves the flag as it was. The unconditional send in SendTraceLine relies
  // on this test.
  if (on && (!plat::IsWindow(m.trace_window) || m.trace_message == 0)) return;
  trace_on_ = on;
  // An existing TLS object is told separately, with all it needs to write lines of its own under
  // this socket's id and owner value.
  if (tls_) tls_->SetTrace(on, m.trace_window, owner_value_, m.trace_message, id_);
}

// A socket traced under its old value stays traced after it moves to one that is not listed.
void RWinSocket::SetOwnerId(std::uint32_t ownerValue) {
  owner_value_ = ownerValue;
  const auto& list = Mod().traced_owners;
  if (std::find(list.begin(), list.end(), ownerValue) != list.end()) SetTrace(true);  // never off
}

// For calls that have no traced twin, such as the send from a file. It does not look at trace_on_,
// so the caller has to.
void RWinSocket::Trace(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  SendTraceLine(this, false, format, args);
  va_end(args);
}

// --- Traced twins ---------------------------------------------------------------

plat::SOCKET RWinSocket::TracedSocket(RWinSocket* s, int af, int type, int protocol) {
  // The twins share one pattern: make the real call, save its error at once, send the line, return
  // the result unchanged. A caller can thus swap the plain call for the twin, as long as it asks
  // LastError for the error afterwards.
  plat::SOCKET r = plat::socket(af, type, protocol);
  std::string e = SaveError();
  Line(s, "socket(%s,%s,%d) --> %u (%s)", af == plat::PF_INET ? "PF_INET" : "<<INVALID>>",
       type == plat::SOCK_STREAM ? "SOCK_STREAM" : type == plat::SOCK_DGRAM ? "SOCK_DGRAM" : "<<INVALID>>", protocol,
       r, e.c_str());
  return r;
}

int RWinSocket::TracedBind(RWinSocket* s, plat::SOCKET h, const plat::sockaddr* addr, int len) {
  int r = plat::bind(h, addr, len);
  std::string e = SaveError();
  Line(s, "bind(%u,0x%" PRIxPTR ",%d) --> %d (%s)", h, P(addr), len, r, e.c_str());
  return r;
}

int RWinSocket::TracedCloseSocket(RWinSocket* s, plat::SOCKET h) {
  int r = plat::closesocket(h);
  std::string e = SaveError();
  Line(s, "closesocket(%u) --> %d (%s)", h, r, e.c_str());
  return r;
}

// On a non-blocking socket the usual line is -1 with WSAEWOULDBLOCK, which means that the
// connection is under way and not that it failed.
int RWinSocket::TracedConnect(RWinSocket* s, plat::SOCKET h, const plat::sockaddr* addr, int len) {
  int r = plat::connect(h, addr, len);
  std::string e = SaveError();
  Line(s, "connect(%u,0x%" PRIxPTR ",%d) --> %d (%s)", h, P(addr), len, r, e.c_str());
  return r;
}

// The line shows the address of the argument, not its value: a traced FIONREAD does not tell how
// many bytes were waiting.
int RWinSocket::TracedIoctlSocket(RWinSocket* s, plat::SOCKET h, long cmd, plat::u_long* arg) {
  int r = plat::ioctlsocket(h, cmd, arg);
  std::string e = SaveError();
  Line(s, "ioctlsocket(%u,%s,0x%" PRIxPTR ") --> %d (%s)", h, IoctlName(cmd).c_str(), P(arg), r, e.c_str());
  return r;
}

int RWinSocket::TracedGetPeerName(RWinSocket* s, plat::SOCKET h, plat::sockaddr* addr, int* len) {
  int r = plat::getpeername(h, addr, len);
  std::string e = SaveError();
  Line(s, "getpeername(%u,0x%" PRIxPTR ",0x%" PRIxPTR ") --> %d (%s)", h, P(addr), P(len), r, e.c_str());
  return r;
}

int RWinSocket::TracedGetSockName(RWinSocket* s, plat::SOCKET h, plat::sockaddr* addr, int* len) {
  int r = plat::getsockname(h, addr, len);
  std::string e = SaveError();
  Line(s, "getsockname(%u,0x%" PRIxPTR ",0x%" PRIxPTR ") --> %d (%s)", h, P(addr), P(len), r, e.c_str());
  return r;
}

int RWinSocket::TracedGetSockOpt(RWinSocket* s, plat::SOCKET h, int level, int name, char* value, int* len) {
  int r = plat::getsockopt(h, level, name, value, len);
  std::string e = SaveError();
  Line(s, "getsockopt(%u,%s,%s,0x%" PRIxPTR ",0x%" PRIxPTR ") --> %d (%s)", h, LevelName(level), OptionName(name),
       P(value), P(len), r, e.c_str());
  return r;
}

int RWinSocket::TracedSetSockOpt(RWinSocket* s, plat::SOCKET h, int level, int name, const char* value, int len) {
  int r = plat::setsockopt(h, level, name, value, len);
  std::string e = SaveError();
  // The level is tested first because the same number names different options on different levels;
  // TCP_NODELAY would otherwise get the name of a socket-level option.
  const char* option = level == plat::SOL_SOCKET    ? OptionName(name)
                       : level == plat::IPPROTO_TCP ? (name == plat::TCP_NODELAY ? "TCP_NODELAY" : "<<INVALID>>")
                                                    : "<<INVALID>>";
  Line(s, "setsockopt(%u,%s,%s,0x%" PRIxPTR ",%d) --> %d (%s)", h, LevelName(level), option, P(value), len, r,
       e.c_str());
  return r;
}

// The byte-order and address-text twins save no error, so last_traced_error still belongs to the
// socket call before them.
std::uint32_t RWinSocket::TracedHtonl(RWinSocket* s, std::uint32_t v) {
  std::uint32_t r = plat::htonl(v);
  Line(s, "htonl(0x%" PRIX32 ") --> 0x%" PRIX32, v, r);
  return r;
}

std::uint16_t RWinSocket::TracedHtons(RWinSocket* s, std::uint16_t v) {
  std::uint16_t r = plat::htons(v);
  // On a little-endian machine port 80 reads "htons(0x50) --> 0x5000".
  Line(s, "htons(0x%X) --> 0x%X", v, r);
  return r;
}

std::uint16_t RWinSocket::TracedNtohs(RWinSocket* s, std::uint16_t v) {
  std::uint16_t r = plat::ntohs(v);
  Line(s, "ntohs(0x%X) --> 0x%X", v, r);
  return r;
}

std::uint32_t RWinSocket::TracedInetAddr(RWinSocket* s, const char* text) {
  std::uint32_t r = plat::inet_addr(text);
  Line(s, "inet_addr(%s) --> 0x%" PRIX32, text != nullptr ? text : "", r);
  return r;
}

char* RWinSocket::TracedInetNtoa(RWinSocket* s, plat::in_addr addr) {
  char* r = plat::inet_ntoa(addr);
  Line(s, "inet_ntoa() --> %s", r);
  return r;
}

int RWinSocket::TracedListen(RWinSocket* s, plat::SOCKET h, int backlog) {
  int r = plat::listen(h, backlog);
  std::string e = SaveError();
  Line(s, "listen(%u,%d) --> %d (%s)", h, backlog, r, e.c_str());
  return r;
}

// A result of 0 on a stream means that the peer has closed its side; -1 with WSAEWOULDBLOCK means
// only that nothing has arrived yet.
int RWinSocket::TracedRecv(RWinSocket* s, plat::SOCKET h, char* buf, int len, int flags) {
  int r = plat::recv(h, buf, len, flags);
  std::string e = SaveError();
  Line(s, "recv(%u,0x%" PRIxPTR ",%d,%d) --> %d (%s)", h, P(buf), len, flags, r, e.c_str());
  return r;
}

int RWinSocket::TracedRecvFrom(RWinSocket* s, plat::SOCKET h, char* buf, int len, int flags, plat::sockaddr* from,
                               int* fromLen) {
  int r = plat::recvfrom(h, buf, len, flags, from, fromLen);
  std::string e = SaveError();
  Line(s, "recvfrom(%u,0x%" PRIxPTR ",%d,%d,0x%" PRIxPTR ",0x%" PRIxPTR ") --> %d (%s)", h, P(buf), len, flags,
       P(from), P(fromLen), r, e.c_str());
  return r;
}

// The result can be smaller than len when the system's buffer fills up, so the line shows both
// numbers.
int RWinSocket::TracedSend(RWinSocket* s, plat::SOCKET h, const char* buf, int len, int flags) {
  int r = plat::send(h, buf, len, flags);
  std::string e = SaveError();
  Line(s, "send(%u,0x%" PRIxPTR ",%d,%d) --> %d (%s)", h, P(buf), len, flags, r, e.c_str());
  return r;
}

int RWinSocket::TracedSendTo(RWinSocket* s, plat::SOCKET h, const char* buf, int len, int flags,
                             const plat::sockaddr* to, int toLen) {
  int r = plat::sendto(h, buf, len, flags, to, toLen);
  std::string e = SaveError();
  Line(s, "sendto(%u,0x%" PRIxPTR ",%d,%d,0x%" PRIxPTR ",%d) --> %d (%s)", h, P(buf), len, flags, P(to), toLen, r,
       e.c_str());
  return r;
}

int RWinSocket::TracedShutdown(RWinSocket* s, plat::SOCKET h, int how) {
  int r = plat::shutdown(h, how);
  std::string e = SaveError();
  Line(s, "shutdown(%u,%d) --> %d (%s)", h, how, r, e.c_str());
  return r;
}

plat::hostent* RWinSocket::TracedGetHostByName(RWinSocket* s, const char* name) {
  plat::hostent* r = plat::gethostbyname(name);
  std::string e = SaveError();
  // A failed lookup returns null and is printed as 0x0, with the reason in the brackets.
  Line(s, "gethostbyname(%s) --> 0x%" PRIxPTR " (%s)", name != nullptr ? name : "", P(r), e.c_str());
  return r;
}

int RWinSocket::TracedGetHostName(RWinSocket* s, char* name, int len) {
  int r = plat::gethostname(name, len);
  std::string e = SaveError();
  // The buffer is printed only after success, because a failed call need not have left a
  // terminated string in it.
  Line(s, "gethostname(%s,%d) --> %d (%s)", r == 0 ? name : "", len, r, e.c_str());
  return r;
}

int RWinSocket::TracedWSAStartup(RWinSocket* s, plat::WORD version, plat::WSADATA* data) {
  int r = plat::WSAStartup(version, data);
  std::string e = SaveError();
  // The line is dropped when no sink is registered, but the error has been saved either way.
  SinkLine(s, "WSAStartup(0x%X,0x%" PRIxPTR ") --> %d (%s)", version, P(data), r, e.c_str());
  return r;
}

int RWinSocket::TracedWSACleanup(RWinSocket* s) {
  int r = plat::WSACleanup();
  std::string e = SaveError();
  SinkLine(s, "WSACleanup() --> %d (%s)", r, e.c_str());
  return r;
}

// Reports the saved error and asks the system for nothing: the lines sent since the failed call
// may have changed the thread's own value.
int RWinSocket::TracedGetLastError(RWinSocket* s) {
  Line(s, "WSAGetLastError() --> %s", WsaErrorName(Mod().last_traced_error).c_str());
  return Mod().last_traced_error;
}

plat::AsyncHandle RWinSocket::TracedWSAAsyncGetHostByName(RWinSocket* s, plat::HWND hwnd, plat::UINT msg,
                                                     const char* name, char* buf, int bufLen) {
  // Returns at once with a request handle, or 0 on failure; the answer comes later as msg to hwnd.
  // The handle is what WSACancelAsyncRequest takes, and buf has to stay in place until the answer
  // or the cancel.
  plat::AsyncHandle r = plat::WSAAsyncGetHostByName(hwnd, msg, name, buf, bufLen);
  std::string e = SaveError();
  Line(s, "WSAAsyncGetHostByName(%d,%u,%s,0x%" PRIxPTR ",%d) --> %d (%s)", static_cast<int>(hwnd), msg,
       name != nullptr ? name : "", P(buf), bufLen, static_cast<int>(r), e.c_str());
  return r;
}

plat::AsyncHandle RWinSocket::TracedWSAAsyncGetHostByAddr(RWinSocket* s, plat::HWND hwnd, plat::UINT msg,
                                                     const char* addr, int len, int type, char* buf, int bufLen) {
  plat::AsyncHandle r = plat::WSAAsyncGetHostByAddr(hwnd, msg, addr, len, type, buf, bufLen);
  std::string e = SaveError();
  std::uint32_t value = 0;
  if (addr != nullptr && len >= 4) std::copy_n(addr, 4, reinterpret_cast<char*>(&value));
  Line(s, "WSAAsyncGetHostByAddr(%d,%u,0x%" PRIX32 ",%d,%d,0x%" PRIxPTR ",%d) --> %d (%s)", static_cast<int>(hwnd),
       msg, value, len, type, P(buf), bufLen, static_cast<int>(r), e.c_str());
  return r;
}

int RWinSocket::TracedWSACancelAsyncRequest(RWinSocket* s, plat::AsyncHandle request) {
  int r = plat::WSACancelAsyncRequest(request);
  std::string e = SaveError();
  Line(s, "WSACancelAsyncRequest(%d) --> %d (%s)", static_cast<int>(request), r, e.c_str());
  return r;
}

int RWinSocket::TracedWSAAsyncSelect(RWinSocket* s, plat::SOCKET h, plat::HWND hwnd, plat::UINT msg, long events) {
  int r = plat::WSAAsyncSelect(h, hwnd, msg, events);
  std::string e = SaveError();
  // The mask is spelled out as event names, so the line shows which notifications the socket asks
  // for from now on.
  Line(s, "WSAAsyncSelect(%u,%d,%u,%s) --> %d (%s)", h, static_cast<int>(hwnd), msg, EventNames(events).c_str(), r,
       e.c_str());
  return r;
}

// --- The choice at each call ----------------------------------------------------

int RWinSocket::LastError() const { return trace_on_ ? Mod().last_traced_error : plat::WSAGetLastError(); }

// Like the other Call methods, it tests trace_on_ on each call, so a switch takes effect from the
// next call on. A new one has to save its error when it traces, because LastError then reads the
// saved copy. Protocol 0 lets the system choose: TCP for a stream, UDP for datagrams.
plat::SOCKET RWinSocket::CallSocket(int type) {
  return trace_on_ ? TracedSocket(this, plat::PF_INET, type, 0) : plat::socket(plat::PF_INET, type, 0);
}

int RWinSocket::CallBind(const plat::sockaddr_in& addr) {
  const auto* a = reinterpret_cast<const plat::sockaddr*>(&addr);
  // addr is a reference, so sizeof gives the size of the whole address structure and not of a
  // pointer.
  return trace_on_ ? TracedBind(this, handle_, a, sizeof addr) : plat::bind(handle_, a, sizeof addr);
}

// Takes the handle as an argument instead of using handle_, and leaves handle_ unchanged;
// forgetting a closed handle is up to the caller.
int RWinSocket::CallClose(plat::SOCKET h) {
  return trace_on_ ? TracedCloseSocket(this, h) : plat::closesocket(h);
}

int RWinSocket::CallConnect(const plat::sockaddr_in& addr) {
  const auto* a = reinterpret_cast<const plat::sockaddr*>(&addr);
  return trace_on_ ? TracedConnect(this, handle_, a, sizeof addr) : plat::connect(handle_, a, sizeof addr);
}

int RWinSocket::CallNonBlocking() {
  // Any value but 0 switches non-blocking mode on.
  plat::u_long on = 1;
  return trace_on_ ? TracedIoctlSocket(this, handle_, plat::FIONBIO, &on)
                   : plat::ioctlsocket(handle_, plat::FIONBIO, &on);
}

std::uint32_t RWinSocket::CallBytesWaiting() {
  plat::u_long n = 0;
  const int r = trace_on_ ? TracedIoctlSocket(this, handle_, plat::FIONREAD, &n)
                          : plat::ioctlsocket(handle_, plat::FIONREAD, &n);
  // A failed query counts as nothing waiting, so the one-second step posts no read for a socket in
  // that state.
  return r == 0 ? static_cast<std::uint32_t>(n) : 0;
}

// Takes any option value, a number or a structure, as raw bytes; len has to be the size of what
// value points to.
int RWinSocket::CallSetOpt(int level, int name, const void* value, int len) {
  const char* v = static_cast<const char*>(value);
  return trace_on_ ? TracedSetSockOpt(this, handle_, level, name, v, len)
                   : plat::setsockopt(handle_, level, name, v, len);
}

int RWinSocket::CallListen(int backlog) {
  return trace_on_ ? TracedListen(this, handle_, backlog) : plat::listen(handle_, backlog);
}

int RWinSocket::CallRecv(char* buf, int len, bool readOn) {
  // readOn has no effect while tracing: a traced socket goes through the plain recv, so that the
  // line shows exactly one call.
  if (trace_on_) return TracedRecv(this, handle_, buf, len, 0);
  return readOn ? plat::RecvReadingOn(handle_, buf, len) : plat::recv(handle_, buf, len, 0);
}

int RWinSocket::CallRecvFrom(char* buf, int len) {
  auto* from = reinterpret_cast<plat::sockaddr*>(&io().sender);
  // Goes in as the room for the sender's address and comes back as the size used, so it has to be
  // set anew for each call. The address itself stays in io().sender after the return.
  int fromLen = sizeof io().sender;
  return trace_on_ ? TracedRecvFrom(this, handle_, buf, len, 0, from, &fromLen)
                   : plat::recvfrom(handle_, buf, len, 0, from, &fromLen);
}

int RWinSocket::CallSend(const char* buf, int len) {
  return trace_on_ ? TracedSend(this, handle_, buf, len, 0) : plat::send(handle_, buf, len, 0);
}

int RWinSocket::CallSendFromFile(int len) {
  // Kept because the call is given a pointer to the offset and can move it; the line should show
  // where this piece started.
  const std::int64_t from = io().send_file_offset;
  const int n = plat::SendFromFile(handle_, io().send_file, &io().send_file_offset, len);
  if (trace_on_) {
    // Saved as every traced call's is: LastError reads it while tracing,
    // and a stale one would turn a full socket into a failed send.
    const std::string e = SaveError();
    Trace("sendfile(%u, %lld, %d) --> %d (%s)", handle_, static_cast<long long>(from), len, n, e.c_str());
  }
  return n;
}

int RWinSocket::CallSendTo(const char* buf, int len) {
  // The destination has to be filled in before the call; each datagram goes to the address stored
  // there at that moment.
  const auto* to = reinterpret_cast<const plat::sockaddr*>(&io().destination);
  return trace_on_ ? TracedSendTo(this, handle_, buf, len, 0, to, sizeof io().destination)
                   : plat::sendto(handle_, buf, len, 0, to, sizeof io().destination);
}

int RWinSocket::CallShutdown(int how) {
  return trace_on_ ? TracedShutdown(this, handle_, how) : plat::shutdown(handle_, how);
}

int RWinSocket::CallSelect(long events) {
  const plat::HWND w = Mod().window;
  // No events means cancelling the notifications, for which the message number is 0 as well. Each
  // call replaces the socket's earlier mask, so events has to name everything still wanted.
  const plat::UINT msg = events != 0 ? kMsgSelect : 0;
  return trace_on_ ? TracedWSAAsyncSelect(this, handle_, w, msg, events)
                   : plat::WSAAsyncSelect(handle_, w, msg, events);
}

int RWinSocket::CallGetSockName(plat::sockaddr_in* addr) {
  auto* a = reinterpret_cast<plat::sockaddr*>(addr);
  // Tells the call how much room addr has; the size it writes back is not used.
  int len = sizeof *addr;
  return trace_on_ ? TracedGetSockName(this, handle_, a, &len) : plat::getsockname(handle_, a, &len);
}

int RWinSocket::CallGetPeerName(plat::sockaddr_in* addr) {
  auto* a = reinterpret_cast<plat::sockaddr*>(addr);
  int len = sizeof *addr;
  return trace_on_ ? TracedGetPeerName(this, handle_, a, &len) : plat::getpeername(handle_, a, &len);
}

std::uint32_t RWinSocket::CallInetAddr(const char* text) {
  return trace_on_ ? TracedInetAddr(this, text) : plat::inet_addr(text);
}

// The library returns a pointer to a buffer of its own that a later call can overwrite; the
// std::string result gives the caller a copy to keep.
std::string RWinSocket::CallInetNtoa(std::uint32_t address) {
  plat::in_addr a{address};
  return trace_on_ ? TracedInetNtoa(this, a) : plat::inet_ntoa(a);
}
