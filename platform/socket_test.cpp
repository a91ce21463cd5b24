#include "platform/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket_entry.h"
#include "platform/window.h"

namespace plat {
namespace {

constexpr UINT kSockMsg = WM_USER + 1;
constexpr UINT kLookupMsg = WM_USER + 2;

struct Note {
  UINT msg;
  WPARAM wParam;
  long event;
  int error;
};

// A window that records every socket message it receives.
class Recorder {
 public:
  Recorder() {
    hwnd_ = CreateWindow([this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      if (m == kSockMsg || m == kLookupMsg) {
        notes.push_back({m, w, WSAGETSELECTEVENT(l), WSAGETSELECTERROR(l)});
        return 0;
      }
      return DefWindowProc(h, m, w, l);
    });
  }
  ~Recorder() { DestroyWindow(hwnd_); }
  HWND hwnd() const { return hwnd_; }

  int Count(SOCKET s, long event) const {
    int n = 0;
    for (const Note& x : notes)
      if (x.msg == kSockMsg && x.wParam == s && x.event == event) ++n;
    return n;
  }
  bool PumpUntil(const std::function<bool()>& pred) { return PumpUntilForTesting(pred); }
  void Settle() { SettleForTesting(); }
  std::vector<Note> notes;

 private:
  HWND hwnd_ = 0;
};

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  return a;
}
const sockaddr* Sa(const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); }

std::uint16_t PortOf(SOCKET s) {
  sockaddr_in a{};
  int len = sizeof a;
  EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  return ntohs(a.sin_port);
}

// A listening socket on 127.0.0.1 with a free port.
SOCKET Listener(const char* address = "127.0.0.1", std::uint16_t port = 0, bool reuse = false) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_NE(s, INVALID_SOCKET);
  if (reuse) {
    int one = 1;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&one), sizeof one), 0);
  }
  sockaddr_in a = Loopback(port);
  a.sin_addr.s_addr = inet_addr(address);
  if (bind(s, Sa(a), sizeof a) != 0 || listen(s, 5) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// A connected pair: the client selected on the recorder, the server side blocking.
struct Pair {
  SOCKET listener = INVALID_SOCKET;
  SOCKET client = INVALID_SOCKET;
  SOCKET server = INVALID_SOCKET;
  ~Pair() {
    for (SOCKET s : {listener, client, server})
      if (s != INVALID_SOCKET) closesocket(s);
  }
};

void Connect(Recorder& r, Pair& p) {
  p.listener = Listener();
  ASSERT_NE(p.listener, INVALID_SOCKET);
  p.client = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(WSAAsyncSelect(p.client, r.hwnd(), kSockMsg, FD_CONNECT | FD_CLOSE), 0);
  sockaddr_in a = Loopback(PortOf(p.listener));
  int rc = connect(p.client, Sa(a), sizeof a);
  if (rc != 0) {
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  }
  p.server = accept(p.listener, nullptr, nullptr);
  ASSERT_NE(p.server, INVALID_SOCKET);
  sockaddr_in peer{};
  int peerLength = sizeof peer;
  ASSERT_EQ(getpeername(p.server, reinterpret_cast<sockaddr*>(&peer), &peerLength), 0);
  EXPECT_EQ(ntohs(peer.sin_port), PortOf(p.client)) << "the accepted end names the client";
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_CONNECT) == 1; }));
  EXPECT_EQ(r.notes.back().error, 0);
  ASSERT_EQ(WSAAsyncSelect(p.client, r.hwnd(), kSockMsg, FD_READ | FD_WRITE | FD_CLOSE), 0);
}

TEST(SocketTest, EachNotificationComesOnceAndIsReArmedByTheCall) {
  Recorder r;
  Pair p;
  Connect(r, p);
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_WRITE) == 1; })) << "FD_WRITE after connect";

  ASSERT_EQ(send(p.server, "abcdef", 6, 0), 6);
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_READ) == 1; }));
  ASSERT_EQ(send(p.server, "ghi", 3, 0), 3);
  r.Settle();
  EXPECT_EQ(r.Count(p.client, FD_READ), 1) << "no second FD_READ before a recv";

  char buf[4];
  ASSERT_EQ(recv(p.client, buf, 4, 0), 4);
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_READ) == 2; })) << "data remains: posted again";

  // The peer closes with data still unread: FD_CLOSE once, error 0, data kept.
  closesocket(p.server);
  p.server = INVALID_SOCKET;
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_CLOSE) == 1; }));
  r.Settle();
  EXPECT_EQ(r.Count(p.client, FD_CLOSE), 1);
  EXPECT_EQ(r.Count(p.client, FD_WRITE), 1) << "FD_WRITE only after a send that would block";
  char rest[16];
  EXPECT_EQ(recv(p.client, rest, sizeof rest, 0), 5);
  EXPECT_EQ(std::string(rest, 5), "efghi");
  EXPECT_EQ(recv(p.client, rest, sizeof rest, 0), 0);
}

// Read interest stays with the socket between reads: a read that empties
// it (whether it took less than it asked for or exactly all there was)
// brings no FD_READ of its own, and the next arrival exactly one; data that
// came while FD_READ was out is told after the next read that leaves it.
TEST(SocketTest, FdReadFollowsWhatIsLeftAfterEachRead) {
  Recorder r;
  Pair p;
  Connect(r, p);
  struct Step {
    const char* sent;  // by the peer, then FD_READ awaited
    int asked;         // by the client's recv
    int got;
    int readsAfter;    // FD_READ count once settled
  } steps[] = {
      {"abcd", 16, 4, 1},  // less than asked: empty
      {"efgh", 4, 4, 2},   // exactly all: empty, found by looking
      {"ijklmn", 4, 4, 4}, // two left: told again
  };
  int expected = 0;
  for (const Step& step : steps) {
    ASSERT_EQ(send(p.server, step.sent, static_cast<int>(std::strlen(step.sent)), 0),
              static_cast<int>(std::strlen(step.sent)));
    ++expected;
    ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_READ) == expected; })) << step.sent;
    char buf[16];
    ASSERT_EQ(recv(p.client, buf, step.asked, 0), step.got) << step.sent;
    r.Settle();
    EXPECT_EQ(r.Count(p.client, FD_READ), step.readsAfter) << step.sent;
    expected = step.readsAfter;
  }
  // While FD_READ is out more data comes: one read later it is told once.
  ASSERT_EQ(send(p.server, "op", 2, 0), 2);
  r.Settle();
  EXPECT_EQ(r.Count(p.client, FD_READ), 4) << "no second FD_READ before a recv";
  char buf[16];
  ASSERT_EQ(recv(p.client, buf, 1, 0), 1);
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_READ) == 5; }));
  ASSERT_EQ(recv(p.client, buf, sizeof buf, 0), 3);
  EXPECT_EQ(std::string(buf, 3), "nop");
  r.Settle();
  EXPECT_EQ(r.Count(p.client, FD_READ), 5);
  EXPECT_EQ(recv(p.client, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_EQ(send(p.server, "q", 1, 0), 1);
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_READ) == 6; }));
  r.Settle();
  EXPECT_EQ(r.Count(p.client, FD_READ), 6);
}

// A read stops short at an urgent mark (a Telnet Synch) with data behind
// it: that short read must not count as emptying the socket, or the line
// after the mark is never told.
TEST(SocketTest, DataBehindAnUrgentMarkIsToldAfterTheShortRead) {
  Recorder r;
  Pair p;
  Connect(r, p);
  // Everything arrives before the socket is watched again: one report.
  ASSERT_EQ(WSAAsyncSelect(p.client, r.hwnd(), kSockMsg, FD_CLOSE), 0);
  ASSERT_EQ(send(p.server, "ab", 2, 0), 2);
  ASSERT_EQ(send(p.server, "X", 1, 1), 1);  // MSG_OOB
  ASSERT_EQ(send(p.server, "cd", 2, 0), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(WSAAsyncSelect(p.client, r.hwnd(), kSockMsg, FD_READ | FD_CLOSE), 0);
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_READ) == 1; }));
  char buf[16];
  ASSERT_EQ(recv(p.client, buf, sizeof buf, 0), 2);
  EXPECT_EQ(std::string(buf, 2), "ab");
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_READ) == 2; })) << "the data behind the mark";
  ASSERT_EQ(recv(p.client, buf, sizeof buf, 0), 2);
  EXPECT_EQ(std::string(buf, 2), "cd");
  r.Settle();
  EXPECT_EQ(r.Count(p.client, FD_READ), 2);
}

// A reader that reads on at once is told nothing after a read that filled
// its buffer, whatever is left or comes; its next read re-arms FD_READ as
// recv does, and a read that fills nothing re-arms at once.
TEST(SocketTest, ReadingOnLeavesFdReadToTheNextRead) {
  Recorder r;
  Pair p;
  Connect(r, p);
  ASSERT_EQ(send(p.server, "abcdefgh", 8, 0), 8);
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_READ) == 1; }));
  char buf[16];
  ASSERT_EQ(RecvReadingOn(p.client, buf, 4), 4);
  ASSERT_EQ(send(p.server, "ij", 2, 0), 2);
  r.Settle();
  EXPECT_EQ(r.Count(p.client, FD_READ), 1) << "four left and two more came: still nothing told";

  ASSERT_EQ(RecvReadingOn(p.client, buf, sizeof buf), 6);
  EXPECT_EQ(std::string(buf, 6), "efghij");
  r.Settle();
  EXPECT_EQ(r.Count(p.client, FD_READ), 1) << "emptied: nothing to tell";
  ASSERT_EQ(send(p.server, "k", 1, 0), 1);
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_READ) == 2; })) << "re-armed by the short read";

  // A full read, then a plain one that leaves data: told as after any recv.
  ASSERT_EQ(send(p.server, "lmn", 3, 0), 3);
  r.Settle();
  ASSERT_EQ(RecvReadingOn(p.client, buf, 1), 1);
  r.Settle();
  EXPECT_EQ(r.Count(p.client, FD_READ), 2);
  ASSERT_EQ(recv(p.client, buf, 1, 0), 1);
  EXPECT_EQ(buf[0], 'l');
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_READ) == 3; })) << "two left";
  ASSERT_EQ(RecvReadingOn(p.client, buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "mn");
}

// A wake mark holds FD_READ until that many bytes wait; the peer's end is
// told whatever waits.
TEST(SocketTest, AWakeMarkHoldsFdReadUntilThatManyBytesWait) {
  Recorder r;
  Pair p;
  Connect(r, p);
  const int mark = 8;
  ASSERT_EQ(setsockopt(p.client, SOL_SOCKET, SO_RCVLOWAT, reinterpret_cast<const char*>(&mark), sizeof mark), 0);
  int read = 0, size = sizeof read;
  ASSERT_EQ(getsockopt(p.client, SOL_SOCKET, SO_RCVLOWAT, reinterpret_cast<char*>(&read), &size), 0);
  EXPECT_EQ(read, mark);
  ASSERT_EQ(send(p.server, "abcd", 4, 0), 4);
  r.Settle();
  EXPECT_EQ(r.Count(p.client, FD_READ), 0) << "four of eight";
  ASSERT_EQ(send(p.server, "efgh", 4, 0), 4);
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_READ) == 1; }));
  char buf[16];
  ASSERT_EQ(recv(p.client, buf, sizeof buf, 0), 8);
  ASSERT_EQ(send(p.server, "ij", 2, 0), 2);
  ASSERT_EQ(closesocket(p.server), 0);
  p.server = INVALID_SOCKET;
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_CLOSE) == 1; })) << "two below the mark, then the end";
  ASSERT_EQ(recv(p.client, buf, sizeof buf, 0), 2);
  EXPECT_EQ(std::string(buf, 2), "ij");
}

TEST(SocketTest, DynamicPortsAreTheSystemsRangeLessWhatIsSetAside) {
  struct Case {
    const char* range;
    const char* setAside;
    bool ok;
    WORD first, last;
    std::vector<std::pair<WORD, WORD>> aside;
  } cases[] = {
      {"32768\t60999", "", true, 32768, 60999, {}},
      {"1024 65535", "40000-40009,50000", true, 1024, 65535, {{40000, 40009}, {50000, 50000}}},
      {"1024 65535", "9-1,70000,x,3", true, 1024, 65535, {{3, 3}}},
      {"60999 32768", "", false, 0, 0, {}},
      {"0 100", "", false, 0, 0, {}},
      {"1024 70000", "", false, 0, 0, {}},
      {"", "", false, 0, 0, {}},
  };
  for (const Case& c : cases) {
    DynamicPorts ports;
    EXPECT_EQ(internal::ParseDynamicPorts(c.range, c.setAside, &ports), c.ok) << c.range << " | " << c.setAside;
    EXPECT_EQ(ports.first, c.first) << c.range;
    EXPECT_EQ(ports.last, c.last) << c.range;
    EXPECT_EQ(ports.setAside, c.aside) << c.setAside;
  }
  DynamicPorts ports;
  ports.setAside = {{40000, 40009}};
  EXPECT_TRUE(ports.SetAside(40009));
  EXPECT_FALSE(ports.SetAside(40010));
  // This machine's own files.
  ASSERT_TRUE(ReadDynamicPorts(&ports));
  EXPECT_LE(ports.first, ports.last);
}

TEST(SocketTest, WriteIsReportedAgainOnlyAfterABlockedSend) {
  Recorder r;
  Pair p;
  Connect(r, p);
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_WRITE) == 1; }));
  std::vector<char> chunk(65536, 'x');
  int blocked = 0;
  for (int i = 0; i < 1000 && blocked == 0; ++i) {
    if (send(p.client, chunk.data(), static_cast<int>(chunk.size()), 0) < 0) blocked = WSAGetLastError();
  }
  ASSERT_EQ(blocked, WSAEWOULDBLOCK);
  r.Settle();
  EXPECT_EQ(r.Count(p.client, FD_WRITE), 1);
  // Drain the peer on a thread until the client is writable again.
  std::thread drain([&] {
    u_long off = 0;
    ioctlsocket(p.server, FIONBIO, &off);
    std::vector<char> b(65536);
    for (int i = 0; i < 200; ++i)
      if (recv(p.server, b.data(), static_cast<int>(b.size()), 0) <= 0) break;
  });
  EXPECT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_WRITE) == 2; }));
  shutdown(p.client, SD_SEND);
  drain.join();
  r.Settle();
  EXPECT_EQ(r.Count(p.client, FD_WRITE), 2);
}

TEST(SocketTest, ASendWithMoreToFollowWaitsForTheNextOne) {
  Recorder r;
  Pair p;
  Connect(r, p);
  const int one = 1;
  ASSERT_EQ(setsockopt(p.client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one), 0);
  // Nothing is in flight: only the next send lets the held bytes go, and
  // over loopback a send's bytes are there for the reader when it returns.
  ASSERT_EQ(send(p.client, "abc", 3, MSG_MORE_FOLLOWS), 3);
  u_long waiting = 1;
  ASSERT_EQ(ioctlsocket(p.server, FIONREAD, &waiting), 0);
  EXPECT_EQ(waiting, 0u) << "the bytes left alone, as a short segment of their own";
  ASSERT_EQ(send(p.client, "def", 3, 0), 3);
  EXPECT_TRUE(r.PumpUntil([&] { return ioctlsocket(p.server, FIONREAD, &waiting) == 0 && waiting == 6; }));
  char got[7] = {};
  ASSERT_EQ(recv(p.server, got, 6, 0), 6);
  EXPECT_STREQ(got, "abcdef");
}

TEST(SocketTest, ConnectAndCloseReportTheirErrors) {
  Recorder r;
  // Refused: take a free port, close it, connect there.
  SOCKET l = Listener();
  std::uint16_t port = PortOf(l);
  closesocket(l);
  SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(WSAAsyncSelect(c, r.hwnd(), kSockMsg, FD_CONNECT | FD_CLOSE), 0);
  sockaddr_in a = Loopback(port);
  connect(c, Sa(a), sizeof a);
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(c, FD_CONNECT) == 1; }));
  EXPECT_EQ(r.notes.back().error, WSAECONNREFUSED);
  r.Settle();
  EXPECT_EQ(r.Count(c, FD_CONNECT), 1);
  EXPECT_EQ(r.Count(c, FD_CLOSE), 0);
  closesocket(c);

  // Reset: the peer aborts with SO_LINGER {1, 0}.
  Pair p;
  Connect(r, p);
  linger hard{1, 0};
  ASSERT_EQ(setsockopt(p.server, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard), 0);
  closesocket(p.server);
  p.server = INVALID_SOCKET;
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_CLOSE) == 1; }));
  EXPECT_EQ(r.notes.back().error, WSAECONNRESET);
  r.Settle();
  EXPECT_EQ(r.Count(p.client, FD_CLOSE), 1);
}

TEST(SocketTest, TheLongestListenQueueHoldsABurstOfConnects) {
  // Nobody accepts here: every connect must still complete in the queue.
  Recorder r;
  SOCKET listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(listener, INVALID_SOCKET);
  sockaddr_in a = Loopback(0);
  ASSERT_EQ(bind(listener, Sa(a), sizeof a), 0);
  ASSERT_EQ(listen(listener, SOMAXCONN), 0);
  a = Loopback(PortOf(listener));
  constexpr int kClients = 64;
  std::vector<SOCKET> clients;
  for (int i = 0; i < kClients; ++i) {
    SOCKET c = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(c, INVALID_SOCKET);
    clients.push_back(c);
    ASSERT_EQ(WSAAsyncSelect(c, r.hwnd(), kSockMsg, FD_CONNECT), 0);
    if (connect(c, Sa(a), sizeof a) != 0) {
      ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    }
  }
  auto connected = [&] {
    int n = 0;
    for (SOCKET c : clients) n += r.Count(c, FD_CONNECT);
    return n;
  };
  EXPECT_TRUE(r.PumpUntil([&] { return connected() == kClients; })) << connected() << " of " << kClients;
  for (const Note& n : r.notes) EXPECT_EQ(n.error, 0);
  for (SOCKET c : clients) closesocket(c);
  closesocket(listener);
}

TEST(SocketTest, ClosingAListenerWakesABlockedAccept) {
  SOCKET l = Listener();
  ASSERT_NE(l, INVALID_SOCKET);
  SOCKET got = 0;
  std::thread worker([&] { got = accept(l, nullptr, nullptr); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(closesocket(l), 0);
  worker.join();  // hangs here if close alone were used
  EXPECT_EQ(got, INVALID_SOCKET);
}

TEST(SocketTest, SpecificAddressAndWildcardShareAPort) {
  SOCKET specific = Listener("127.0.0.1", 0, true);
  ASSERT_NE(specific, INVALID_SOCKET);
  SOCKET wildcard = Listener("0.0.0.0", PortOf(specific), true);
  EXPECT_NE(wildcard, INVALID_SOCKET);
  closesocket(specific);
  if (wildcard != INVALID_SOCKET) closesocket(wildcard);
}

// A restarted server must get its ports back while the connections it
// closed wait in TIME_WAIT, yet never share a port with a live listener
// unless both ask to.
TEST(SocketTest, APortWithClosedConnectionsBindsAgainButALiveListenerKeepsIt) {
  std::uint16_t port = 0;
  {
    Recorder r;
    Pair p;
    Connect(r, p);
    port = PortOf(p.listener);
    closesocket(p.server);  // the server closes first: its end waits in TIME_WAIT
    p.server = INVALID_SOCKET;
    ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_CLOSE) == 1; }));
  }
  SOCKET again = Listener("127.0.0.1", port);
  ASSERT_NE(again, INVALID_SOCKET);
  EXPECT_EQ(Listener("127.0.0.1", port), INVALID_SOCKET);
  EXPECT_EQ(Listener("0.0.0.0", port), INVALID_SOCKET);
  closesocket(again);
}

TEST(SocketTest, ErrorsArriveAsWinsockNumbers) {
  SOCKET busy = Listener();
  std::uint16_t busyPort = PortOf(busy);
  SOCKET idle = socket(AF_INET, SOCK_STREAM, 0);
  struct Case {
    const char* what;
    std::function<int()> call;
    int error;
  } cases[] = {
      {"bind to a port in use",
       [&] {
         SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in a = Loopback(busyPort);
         int rc = bind(s, Sa(a), sizeof a);
         int e = WSAGetLastError();
         closesocket(s);
         WSASetLastError(e);
         return rc;
       },
       WSAEADDRINUSE},
      {"bind to an address not here",
       [&] {
         SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
         sockaddr_in a = Loopback(0);
         a.sin_addr.s_addr = inet_addr("192.0.2.1");
         int rc = bind(s, Sa(a), sizeof a);
         int e = WSAGetLastError();
         closesocket(s);
         WSASetLastError(e);
         return rc;
       },
       WSAEADDRNOTAVAIL},
      {"recv on a closed handle", [&] { char c; return recv(0x7FFFFFF0u, &c, 1, 0); }, WSAENOTSOCK},
      {"recv before connect", [&] { char c; return recv(idle, &c, 1, 0); }, WSAENOTCONN},
      {"unknown option", [&] { int v = 1; return setsockopt(idle, SOL_SOCKET, 0x7777, reinterpret_cast<const char*>(&v), 4); }, WSAENOPROTOOPT},
      {"would block",
       [&] {
         u_long on = 1;
         ioctlsocket(busy, FIONBIO, &on);
         return static_cast<int>(accept(busy, nullptr, nullptr));
       },
       WSAEWOULDBLOCK},
  };
  for (const Case& c : cases) {
    WSASetLastError(0);
    EXPECT_EQ(c.call(), SOCKET_ERROR) << c.what;
    EXPECT_EQ(WSAGetLastError(), c.error) << c.what;
  }
  closesocket(idle);
  closesocket(busy);
}

TEST(SocketTest, HandlesAreNeverReused) {
  std::vector<SOCKET> seen;
  for (int i = 0; i < 50; ++i) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    for (SOCKET old : seen) ASSERT_NE(s, old);
    seen.push_back(s);
    closesocket(s);
  }
}

// After the count wraps, a handle still open must not be handed out again:
// the new socket would answer to it and closing it would close the old one.
TEST(SocketTest, AWrappedHandleCountSkipsHandlesStillOpen) {
  SOCKET kept = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(kept, INVALID_SOCKET);
  internal::SetNextHandleForTesting(kept);
  SOCKET fresh = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_NE(fresh, INVALID_SOCKET);
  EXPECT_NE(fresh, kept);
  EXPECT_NE(internal::FindEntry(fresh)->fd, internal::FindEntry(kept)->fd);
  EXPECT_EQ(closesocket(fresh), 0);
  EXPECT_EQ(closesocket(kept), 0) << "closing the new socket closed the old one";

  // The last handle before INVALID_SOCKET, then the count starts again at 1.
  internal::SetNextHandleForTesting(INVALID_SOCKET - 1);
  SOCKET last = socket(AF_INET, SOCK_DGRAM, 0);
  SOCKET first = socket(AF_INET, SOCK_DGRAM, 0);
  EXPECT_EQ(last, INVALID_SOCKET - 1);
  EXPECT_NE(first, INVALID_SOCKET);
  EXPECT_NE(first, 0u);
  closesocket(last);
  closesocket(first);
}

TEST(SocketTest, LookupsPostTheirAnswerUnlessCancelled) {
  SetResolversForTesting(
      [](const std::string& name) {
        HostAnswer a;
        if (name == "ftp.example.test") {
          a.name = name;
          a.addresses = {inet_addr("127.0.0.7"), inet_addr("127.0.0.8")};
        } else {
          a.error = WSAHOST_NOT_FOUND;
        }
        return a;
      },
      [](std::uint32_t) {
        HostAnswer a;
        a.name = "back.example.test";
        return a;
      });
  Recorder r;
  alignas(hostent) char buf[1024];
  AsyncHandle h = WSAAsyncGetHostByName(r.hwnd(), kLookupMsg, "ftp.example.test", buf, sizeof buf);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(r.PumpUntil([&] { return r.notes.size() == 1; }));
  EXPECT_EQ(r.notes[0].wParam, h);
  EXPECT_EQ(r.notes[0].error, 0);
  auto* he = reinterpret_cast<hostent*>(buf);
  EXPECT_STREQ(inet_ntoa(*reinterpret_cast<in_addr*>(he->h_addr_list[0])), "127.0.0.7");
  EXPECT_STREQ(inet_ntoa(*reinterpret_cast<in_addr*>(he->h_addr_list[1])), "127.0.0.8");
  EXPECT_EQ(he->h_addr_list[2], nullptr);

  std::uint32_t addr = inet_addr("127.0.0.9");
  h = WSAAsyncGetHostByAddr(r.hwnd(), kLookupMsg, reinterpret_cast<const char*>(&addr), 4, AF_INET, buf, sizeof buf);
  ASSERT_TRUE(r.PumpUntil([&] { return r.notes.size() == 2; }));
  EXPECT_STREQ(reinterpret_cast<hostent*>(buf)->h_name, "back.example.test");

  h = WSAAsyncGetHostByName(r.hwnd(), kLookupMsg, "nowhere.test", buf, sizeof buf);
  ASSERT_TRUE(r.PumpUntil([&] { return r.notes.size() == 3; }));
  EXPECT_EQ(r.notes[2].error, WSAHOST_NOT_FOUND);

  h = WSAAsyncGetHostByName(r.hwnd(), kLookupMsg, "ftp.example.test", buf, 8);
  ASSERT_TRUE(r.PumpUntil([&] { return r.notes.size() == 4; }));
  EXPECT_EQ(r.notes[3].error, WSAENOBUFS) << "answer larger than the buffer";

  // A cancelled lookup posts nothing (or, when it had already ended, the
  // cancel says so).
  int posted = 0;
  for (int i = 0; i < 20; ++i) {
    h = WSAAsyncGetHostByName(r.hwnd(), kLookupMsg, "ftp.example.test", buf, sizeof buf);
    if (WSACancelAsyncRequest(h) != 0) ++posted;
  }
  r.Settle();
  EXPECT_EQ(r.notes.size(), 4u + posted);
  SetResolversForTesting(nullptr, nullptr);
}

TEST(SocketTest, ConversionsAndStartup) {
  EXPECT_EQ(inet_addr("1.2.3.4"), htonl(0x01020304));
  EXPECT_EQ(inet_addr(""), INADDR_NONE);
  EXPECT_EQ(inet_addr("1.2.3.x"), INADDR_NONE);
  EXPECT_STREQ(inet_ntoa(in_addr{htonl(0x7F000001)}), "127.0.0.1");
  for (const char* text : {"0.0.0.0", "255.255.255.255", "10.200.3.99", "9.19.109.100"}) {
    EXPECT_STREQ(inet_ntoa(in_addr{inet_addr(text)}), text);
  }
  WSADATA d;
  ASSERT_EQ(WSAStartup(0x0101, &d), 0);
  EXPECT_EQ(d.wVersion, 0x0101);
  EXPECT_GT(d.iMaxSockets, 0);
  EXPECT_EQ(WSACleanup(), 0);
}

// --- Sends behind the owner's thread -------------------------------------

// Everything the blocking peer s reads until the stream ends (bounded).
std::string ReadToEnd(SOCKET s, int* lastError = nullptr) {
  std::string got;
  char buf[65536];
  for (int i = 0; i < 100000; ++i) {
    int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) {
      if (lastError != nullptr) *lastError = n < 0 ? WSAGetLastError() : 0;
      break;
    }
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// Sends all of data, waiting for FD_WRITE whenever the socket is full.
bool SendAllWaiting(Recorder& r, SOCKET s, const std::string& data) {
  std::size_t done = 0;
  for (int turn = 0; turn < 10000 && done < data.size(); ++turn) {
    const int writes = r.Count(s, FD_WRITE);
    int n = send(s, data.data() + done, static_cast<int>(data.size() - done), 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (!r.PumpUntil([&] { return r.Count(s, FD_WRITE) > writes; })) return false;
  }
  return done == data.size();
}

TEST(SendBehindTest, SmallAndLargeSendsArriveInOrderAndTheEndFollowsThem) {
  Recorder r;
  Pair p;
  Connect(r, p);
  ASSERT_EQ(SetSendBehind(p.client), 0);
  std::string expected;
  std::string fromReader;
  std::thread reader([&] { fromReader = ReadToEnd(p.server); });
  for (int i = 0; i < 300; ++i) {
    std::string piece = "line " + std::to_string(i) + "\r\n";
    if (i % 60 == 59) piece = std::string(100000 + i, static_cast<char>('a' + i % 26));  // goes direct
    ASSERT_TRUE(SendAllWaiting(r, p.client, piece)) << i;
    expected += piece;
  }
  // A graceful end waits for the queue: the reader sees every byte first.
  ASSERT_EQ(shutdown(p.client, SD_SEND), 0);
  reader.join();
  EXPECT_EQ(fromReader.size(), expected.size());
  EXPECT_TRUE(fromReader == expected);
}

TEST(SendBehindTest, CloseRightAfterSmallSendsLosesNothing) {
  Recorder r;
  Pair p;
  Connect(r, p);
  ASSERT_EQ(SetSendBehind(p.client), 0);
  const std::string reply = "221 Goodbye!\r\n";
  ASSERT_EQ(send(p.client, reply.data(), static_cast<int>(reply.size()), 0), static_cast<int>(reply.size()));
  closesocket(p.client);
  p.client = INVALID_SOCKET;
  int last = -1;
  EXPECT_EQ(ReadToEnd(p.server, &last), reply);
  EXPECT_EQ(last, 0) << "a graceful end, not a reset";
}

// With its queue already out, the end goes behind too: the peer still gets
// every byte, then the end asked for, once.
TEST(SendBehindTest, AnEndWithNothingQueuedReachesThePeer) {
  struct Case {
    const char* how;
    int last;  // the peer's last recv: 0 for an end, or the error
  } cases[] = {{"shutdown", 0}, {"close", 0}, {"reset", WSAECONNRESET}};
  for (const Case& c : cases) {
    Recorder r;
    Pair p;
    Connect(r, p);
    ASSERT_EQ(SetSendBehind(p.client), 0);
    ASSERT_EQ(send(p.client, "150 Opening\r\n", 13, 0), 13);
    char first[13];
    int got = 0;
    for (int n = 1; got < 13 && n > 0; got += n > 0 ? n : 0) n = recv(p.server, first + got, 13 - got, 0);
    ASSERT_EQ(got, 13) << c.how;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the sender is done with it
    const std::string how = c.how;
    if (how == "shutdown") {
      ASSERT_EQ(shutdown(p.client, SD_BOTH), 0);
    } else {
      if (how == "reset") {
        const linger reset{1, 0};
        ASSERT_EQ(setsockopt(p.client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset), 0);
      }
      closesocket(p.client);
      p.client = INVALID_SOCKET;
    }
    int last = -1;
    EXPECT_EQ(ReadToEnd(p.server, &last), "") << c.how;
    EXPECT_EQ(last, c.last) << c.how;
  }
}

// A peer that stops reading fills the queue: the owner hears FD_WRITE once
// the queue is out again, and an abortive close never waits for the peer.
TEST(SendBehindTest, AFullQueueBlocksUntilItEmptiesAndAResetWaitsForNobody) {
  Recorder r;
  Pair p;
  Connect(r, p);
  ASSERT_EQ(SetSendBehind(p.client), 0);
  ASSERT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_WRITE) == 1; }));
  const std::string piece(8000, 'q');
  int blocked = 0;
  std::size_t queued = 0;
  for (int i = 0; i < 10000 && blocked == 0; ++i) {
    if (send(p.client, piece.data(), static_cast<int>(piece.size()), 0) < 0)
      blocked = WSAGetLastError();
    else
      queued += piece.size();
    if (i % 16 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let the queue reach the kernel
  }
  ASSERT_EQ(blocked, WSAEWOULDBLOCK);
  std::thread drain([&] {
    char buf[65536];
    for (std::size_t got = 0; got < queued;) {
      int n = recv(p.server, buf, sizeof buf, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  });
  EXPECT_TRUE(r.PumpUntil([&] { return r.Count(p.client, FD_WRITE) == 2; }));
  drain.join();
  // Fill again, then reset while the peer reads nothing.
  for (int i = 0; i < 10000; ++i)
    if (send(p.client, piece.data(), static_cast<int>(piece.size()), 0) < 0) break;
  const linger reset{1, 0};
  ASSERT_EQ(setsockopt(p.client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset), 0);
  // The close must return while the peer still reads nothing: one that
  // waited for the peer would never return, until the read below frees it.
  auto closed = std::async(std::launch::async, [&] { return closesocket(p.client); });
  const bool returnedAlone = closed.wait_for(TestWaitLimit()) == std::future_status::ready;
  int last = 0;
  ReadToEnd(p.server, &last);
  EXPECT_EQ(closed.get(), 0);
  p.client = INVALID_SOCKET;
  EXPECT_TRUE(returnedAlone) << "the reset waited for the peer";
  EXPECT_EQ(last, WSAECONNRESET);
}

TEST(SendBehindTest, ABackgroundSendThatFailsIsReportedByALaterSend) {
  Recorder r;
  Pair p;
  Connect(r, p);
  ASSERT_EQ(SetSendBehind(p.client), 0);
  const linger reset{1, 0};
  ASSERT_EQ(setsockopt(p.server, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset), 0);
  closesocket(p.server);
  p.server = INVALID_SOCKET;
  int error = 0;
  for (int i = 0; i < 2000 && error == 0; ++i) {
    if (send(p.client, "NOOP\r\n", 6, 0) < 0) error = WSAGetLastError();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(error, WSAECONNRESET);
}

}  // namespace
}  // namespace plat
