// Sockets with window-message notification, in the shape the socket layer
// calls them.
//
// Handles are fresh 32-bit numbers, never reused within a process, so a
// message queued for a closed handle can never reach a newer socket.
// WSAAsyncSelect registers a socket in the calling thread's loop and posts
// (hwnd, msg, wParam = handle, lParam = WSAMAKESELECTREPLY(event, error)):
//   FD_READ    once; re-armed by the next recv/recvfrom (posted again while
//              data remains).
//   FD_WRITE   once after the select on a connected socket (or after the
//              connect completes), then only after a send that would block.
//   FD_CONNECT once, with the connect's error.
//   FD_CLOSE   once, when the peer's FIN or a reset arrives; unread data may
//              remain.
// The last error is kept per thread (WSAGetLastError), as Winsock numbers.
//
// Thread rule: every call may be made from any thread; a blocking accept on
// a worker is woken when another thread closes the listening handle. A
// selected socket reports to the loop of the thread that called
// WSAAsyncSelect. Host lookups run on their own thread and post their
// result; after WSACancelAsyncRequest returns, nothing is written to the
// caller's buffer and nothing is posted.
//
// This header declares its own small types; it must not be included after
// <netinet/in.h> in a file that uses htons & co from here.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/window.h"

namespace plat {

using SOCKET = std::uint32_t;
using WORD = std::uint16_t;
// The request handle of an asynchronous lookup (a HANDLE to Winsock): a
// number here, because wParam carries it back. 0 means failure.
using AsyncHandle = std::uint32_t;
using u_long = std::uint32_t;

constexpr SOCKET INVALID_SOCKET = 0xFFFFFFFFu;
constexpr int SOCKET_ERROR = -1;
constexpr std::uint32_t INADDR_ANY = 0;
constexpr std::uint32_t INADDR_NONE = 0xFFFFFFFFu;

constexpr int AF_INET = 2;
constexpr int PF_INET = 2;
constexpr int SOCK_STREAM = 1;
constexpr int SOCK_DGRAM = 2;
// For listen(): the longest queue of waiting connections the system allows.
constexpr int SOMAXCONN = 0x7fffffff;

constexpr int SOL_SOCKET = 0xFFFF;
constexpr int IPPROTO_TCP = 6;
constexpr int SO_DEBUG = 1;
constexpr int SO_ACCEPTCONN = 2;
constexpr int SO_REUSEADDR = 4;
constexpr int SO_KEEPALIVE = 8;
constexpr int SO_DONTROUTE = 16;
constexpr int SO_BROADCAST = 32;
constexpr int SO_LINGER = 128;
constexpr int SO_OOBINLINE = 256;
constexpr int SO_DONTLINGER = -129;
constexpr int SO_SNDBUF = 4097;
constexpr int SO_RCVBUF = 4098;
constexpr int SO_RCVLOWAT = 4100;
constexpr int SO_ERROR = 4103;
constexpr int SO_TYPE = 4104;
constexpr int TCP_NODELAY = 1;

// send flag: more bytes of this stream follow at once, so the kernel may
// hold a part-filled segment for them instead of sending it alone (the
// system's MSG_MORE). The next send without it, or the peer's
// acknowledgement of what is in flight, lets the segment go.
constexpr int MSG_MORE_FOLLOWS = 0x10000;

constexpr long FIONREAD = 0x4004667F;
constexpr long FIONBIO = static_cast<long>(0x8004667EL);
constexpr long SIOCATMARK = 0x40047307;

constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

constexpr long FD_READ = 1;
constexpr long FD_WRITE = 2;
constexpr long FD_OOB = 4;
constexpr long FD_ACCEPT = 8;
constexpr long FD_CONNECT = 16;
constexpr long FD_CLOSE = 32;

constexpr LPARAM WSAMAKESELECTREPLY(long event, int error) {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(error) << 16) |
                             (static_cast<std::uint32_t>(event) & 0xFFFF));
}
constexpr long WSAGETSELECTEVENT(LPARAM l) { return static_cast<long>(l & 0xFFFF); }
constexpr int WSAGETSELECTERROR(LPARAM l) { return static_cast<int>((l >> 16) & 0xFFFF); }
constexpr int WSAGETASYNCERROR(LPARAM l) { return static_cast<int>((l >> 16) & 0xFFFF); }

// Winsock error numbers.
constexpr int WSABASEERR = 10000;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEPFNOSUPPORT = 10046;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETOOMANYREFS = 10059;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAELOOP = 10062;
constexpr int WSAENAMETOOLONG = 10063;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSAENOTEMPTY = 10066;
constexpr int WSAEPROCLIM = 10067;
constexpr int WSAEUSERS = 10068;
constexpr int WSAEDQUOT = 10069;
constexpr int WSAESTALE = 10070;
constexpr int WSAEREMOTE = 10071;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAEDISCON = 10101;
constexpr int WSASYSCALLFAILURE = 10107;  // an errno with no closer Winsock number
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSATRY_AGAIN = 11002;
constexpr int WSANO_RECOVERY = 11003;
constexpr int WSANO_DATA = 11004;

struct in_addr {
  std::uint32_t s_addr;  // network order
};
struct sockaddr {
  std::uint16_t sa_family;
  char sa_data[14];
};
struct sockaddr_in {
  std::int16_t sin_family;
  std::uint16_t sin_port;  // network order
  in_addr sin_addr;
  char sin_zero[8];
};
struct linger {
  std::uint16_t l_onoff;
  std::uint16_t l_linger;
};
// Host entry as the asynchronous lookups write it into the caller's buffer:
// the record first, its lists and texts after it in the same buffer.
struct hostent {
  char* h_name;
  char** h_aliases;
  std::int16_t h_addrtype;
  std::int16_t h_length;
  char** h_addr_list;
};

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[257];
  char szSystemStatus[129];
  std::uint16_t iMaxSockets;
  std::uint16_t iMaxUdpDg;
  char* lpVendorInfo;
};

// Grants min(requested, 2.2); 0 on success, else the error number.
int WSAStartup(WORD versionRequested, WSADATA* data);
int WSACleanup();
int WSAGetLastError();
void WSASetLastError(int error);

SOCKET socket(int af, int type, int protocol);
int closesocket(SOCKET s);
int bind(SOCKET s, const sockaddr* addr, int len);
int listen(SOCKET s, int backlog);
// Blocks unless the socket is non-blocking. When another thread closes the
// listening handle, a blocked accept fails with WSAEINTR.
SOCKET accept(SOCKET s, sockaddr* addr, int* len);
int connect(SOCKET s, const sockaddr* addr, int len);
int send(SOCKET s, const char* buf, int len, int flags);
// From now on small sends on this stream socket return at once and a
// background thread hands them to the kernel, in order; a graceful
// shutdown or close follows them, an abortive close sends only what the
// kernel takes at once. For servers whose thread serves many connections.
int SetSendBehind(SOCKET s);
// Sends up to len bytes of the file open as fileDescriptor from *offset,
// taken by the kernel straight from the file cache (sendfile), and moves
// *offset past them. As send: the count, or SOCKET_ERROR (WSAEWOULDBLOCK
// when the socket's queue is full; FD_WRITE follows). 0 when the file ends
// at *offset.
int SendFromFile(SOCKET s, int fileDescriptor, std::int64_t* offset, int len);
int recv(SOCKET s, char* buf, int len, int flags);
// recv for a caller that reads again before it waits for FD_READ: a read
// that fills the buffer leaves FD_READ disarmed (no look at what is left,
// nothing posted) until that next read. Any other outcome re-arms as recv.
int RecvReadingOn(SOCKET s, char* buf, int len);
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int toLen);
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromLen);
int shutdown(SOCKET s, int how);
int ioctlsocket(SOCKET s, long cmd, u_long* arg);
// SO_REUSEADDR lets sockets share a port with a live listener (a specific
// address and the wildcard, as on Windows). Without it a port whose old
// connections wait in TIME_WAIT still binds, as on Windows.
int setsockopt(SOCKET s, int level, int name, const char* value, int len);
int getsockopt(SOCKET s, int level, int name, char* value, int* len);
int getsockname(SOCKET s, sockaddr* addr, int* len);
int getpeername(SOCKET s, sockaddr* addr, int* len);

int WSAAsyncSelect(SOCKET s, HWND hwnd, UINT msg, long events);

std::uint32_t htonl(std::uint32_t v);
std::uint16_t htons(std::uint16_t v);
std::uint16_t ntohs(std::uint16_t v);
std::uint32_t ntohl(std::uint32_t v);
std::uint32_t inet_addr(const char* text);
// The text lives in a buffer of the calling thread, valid until its next call.
char* inet_ntoa(in_addr addr);

int gethostname(char* name, int len);

// The ports the system takes one from when a socket binds port 0 (its
// dynamic range), less those set aside for services that bind them by
// number.
struct DynamicPorts {
  WORD first = 0;
  WORD last = 0;  // first > last: none known
  std::vector<std::pair<WORD, WORD>> setAside;  // ranges, both ends included
  bool SetAside(WORD port) const;
};
// False (out empty) when the system does not tell.
bool ReadDynamicPorts(DynamicPorts* out);
// Synchronous; the entry lives in a buffer of the calling thread.
hostent* gethostbyname(const char* name);

// Posts (hwnd, msg, wParam = request handle, lParam = error << 16) when the
// lookup ends; the buffer then holds a hostent. Returns 0 on failure.
AsyncHandle WSAAsyncGetHostByName(HWND hwnd, UINT msg, const char* name, char* buf, int bufLen);
AsyncHandle WSAAsyncGetHostByAddr(HWND hwnd, UINT msg, const char* addr, int len, int type,
                             char* buf, int bufLen);
int WSACancelAsyncRequest(AsyncHandle request);

// Test seams.
// Replaces the name service for lookups (nullptr restores it). Forward:
// name -> IPv4 addresses in network order, or a Winsock error. Reverse:
// address -> host name.
struct HostAnswer {
  int error = 0;
  std::string name;
  std::vector<std::uint32_t> addresses;
};
using ForwardResolver = std::function<HostAnswer(const std::string& name)>;
using ReverseResolver = std::function<HostAnswer(std::uint32_t address)>;
void SetResolversForTesting(ForwardResolver forward, ReverseResolver reverse);
// Number of open handles (a leak check for tests).
std::size_t OpenSocketCountForTesting();
// Binds handed to the system so far, for tests that count tries.
std::uint64_t BindCallsForTesting();

}  // namespace plat
