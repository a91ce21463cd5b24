/*
 * Exercises socket tracing from the receiving end: a window registered as the sink gets one
 * message per trace line, with the text in LPARAM and the owner value in WPARAM, and the fixture
 * stores both for the tests to inspect. The tests cover how tracing switches on and off, the text
 * of directly traced calls, the naming of error codes, and the lines a live connection produces. A
 * sink must be registered before tracing can switch on, so the tests do that first, except where
 * they check the refusal itself.
 */
#include <regex>
#include <string>
#include <vector>

#include "common/net/socket_test_fixture.h"

namespace {

// SetTraceSink is given this number and the sink window compares against it; if the two differed,
// lines would fall through to DefWindowProc and lines_ would stay empty.
constexpr plat::UINT kTraceMsg = 1028;

class TraceTest : public SocketTest {
 public:
  void SetUp() override {
    SocketTest::SetUp();
    // The handler captures this, so the window must not outlive the fixture object; TearDown
    // destroys it.
    sink_ = plat::CreateWindow([this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
      if (m == kTraceMsg) {
        // The push copies the text into a std::string, so a stored line does not depend on the
        // sender's buffer after the handler returns.
        lines_.push_back(reinterpret_cast<const char*>(l));
        // Tests clear lines_ but not owners_, so indexes in the two lists stop matching after a
        // clear; only owners_.back() belongs to the latest line.
        owners_.push_back(static_cast<std::uint32_t>(w));
        return 0;
      }
      return plat::DefWindowProc(h, m, w, l);
    });
  }
  void TearDown() override {
    // Undoes SetUp in reverse: tracing stops while its window still exists, and the base fixture
    // goes last.
    RWinSocket::TraceOffAll();
    plat::DestroyWindow(sink_);
    SocketTest::TearDown();
  }
  // Searches the lines gathered since the last clear and pumps no messages itself, so whatever
  // causes the line must already have run.
  bool Saw(const std::string& fragment) const {
    for (const std::string& l : lines_)
      if (l.find(fragment) != std::string::npos) return true;
    return false;
  }

  plat::HWND sink_ = 0;
  std::vector<std::string> lines_;
  std::vector<std::uint32_t> owners_;
};

TEST_F(TraceTest, SwitchesNeedASinkAndFollowTheOwnerValue) {
  auto early = std::make_unique<RWinSocket>(owner_, kOwnerMsg, RWinSocket::kTcp, 7);
  RWinSocket::TraceOwner(true, 7);
  EXPECT_FALSE(early->trace_on()) << "no sink yet: nothing switches on";
  EXPECT_FALSE(RWinSocket::SetTraceSink(0, kTraceMsg));
  ASSERT_TRUE(RWinSocket::SetTraceSink(sink_, kTraceMsg));
  EXPECT_FALSE(early->trace_on()) << "registering the sink switches nothing on by itself";
  // The request is repeated because the one made without a sink was dropped, not remembered for
  // later.
  RWinSocket::TraceOwner(true, 7);
  EXPECT_TRUE(early->trace_on());
  auto born = std::make_unique<RWinSocket>(owner_, kOwnerMsg, RWinSocket::kTcp, 7);
  EXPECT_TRUE(born->trace_on()) << "a new socket of a traced owner traces";
  auto other = Make();
  EXPECT_FALSE(other->trace_on());
  // Taking on a traced owner value switches tracing on, but moving to an untraced one, as below
  // with 8, does not switch it off.
  other->SetOwnerId(7);
  EXPECT_TRUE(other->trace_on());
  other->SetOwnerId(8);
  EXPECT_TRUE(other->trace_on()) << "an untraced owner value leaves tracing on";
  RWinSocket::TraceOwner(false, 7);
  EXPECT_FALSE(early->trace_on());
  EXPECT_FALSE(born->trace_on());
}

// Expected lines: PTR stands for an address, NUM for a number.
std::regex Pattern(const std::string& expected) {
  std::string out;
  // Turns an expected line into a regex: "bind(NUM,PTR,16)" becomes
  // "bind\([0-9]+,0x[0-9a-f]+,16\)". PTR and NUM are replaced wherever they occur, so literal text
  // must not contain them.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (expected.compare(i, 3, "PTR") == 0) {
      out += "0x[0-9a-f]+";
      // Together with the loop's own increment this skips the three letters of the placeholder.
      i += 2;
    } else if (expected.compare(i, 3, "NUM") == 0) {
      out += "[0-9]+";
      i += 2;
    } else if (std::string("\\^$.|?*+()[]{}").find(expected[i]) != std::string::npos) {
      out += '\\';
      out += expected[i];
    } else {
      out += expected[i];
    }
  }
  return std::regex(out);
}

TEST_F(TraceTest, EachCallGivesOneLineInItsFormat) {
  ASSERT_TRUE(RWinSocket::SetTraceSink(sink_, kTraceMsg));
  // TraceOwner is not called for 42: the Traced functions are expected to write their line once a
  // sink is set.
  auto s = std::make_unique<RWinSocket>(owner_, kOwnerMsg, RWinSocket::kTcp, 42);
  plat::SOCKET h = plat::INVALID_SOCKET;
  int one = 1;
  char value[16];
  int len = sizeof value;
  plat::u_long arg = 1;
  // Zero initialisation leaves the port at 0, so the bind case gets a free port from the system
  // and cannot collide with one in use.
  plat::sockaddr_in a{};
  a.sin_family = plat::AF_INET;
  a.sin_addr.s_addr = plat::inet_addr("127.0.0.1");
  int alen = sizeof a;
  auto sa = reinterpret_cast<plat::sockaddr*>(&a);
  RWinSocket* t = s.get();
  const std::string id = "Sock ID=" + std::to_string(s->id()) + " ";
  // The cases run in order and share state by reference: the first one fills h, listen needs the
  // earlier bind, and the second closesocket fails because the first already closed the handle.
  // Reordering them changes the expected results.
  struct Case {
    std::function<void()> call;
    std::string line;
  } cases[] = {
      {[&] { h = RWinSocket::TracedSocket(t, plat::PF_INET, plat::SOCK_STREAM, 0); },
       "socket(PF_INET,SOCK_STREAM,0) --> NUM (OK)"},
      {[&] { RWinSocket::TracedSocket(t, 9, 5, 0); }, "socket(<<INVALID>>,<<INVALID>>,0) --> 4294967295 (WSAEAFNOSUPPORT)"},
      {[&] { RWinSocket::TracedSetSockOpt(t, h, plat::SOL_SOCKET, plat::SO_REUSEADDR, reinterpret_cast<char*>(&one), 4); },
       "setsockopt(NUM,SOL_SOCKET,SO_REUSEADDR,PTR,4) --> 0 (OK)"},
      {[&] { RWinSocket::TracedSetSockOpt(t, h, plat::IPPROTO_TCP, plat::TCP_NODELAY, reinterpret_cast<char*>(&one), 4); },
       "setsockopt(NUM,IPPROTO_TCP,TCP_NODELAY,PTR,4) --> 0 (OK)"},
      {[&] { RWinSocket::TracedSetSockOpt(t, h, 99, plat::SO_LINGER, reinterpret_cast<char*>(&one), 4); },
       "setsockopt(NUM,<<INVALID>>,<<INVALID>>,PTR,4) --> -1 (WSAENOPROTOOPT)"},
      {[&] { RWinSocket::TracedGetSockOpt(t, h, plat::IPPROTO_TCP, plat::SO_TYPE, value, &len); },
       "getsockopt(NUM,IPPROTO_TCP,SO_TYPE,PTR,PTR) --> -1 (WSAENOPROTOOPT)"},
      {[&] { RWinSocket::TracedIoctlSocket(t, h, plat::FIONBIO, &arg); }, "ioctlsocket(NUM,FIONBIO,PTR) --> 0 (OK)"},
      {[&] { RWinSocket::TracedIoctlSocket(t, h, 77, &arg); }, "ioctlsocket(NUM,77,PTR) --> -1 (WSAEINVAL)"},
      {[&] { RWinSocket::TracedBind(t, h, sa, alen); }, "bind(NUM,PTR,16) --> 0 (OK)"},
      {[&] { RWinSocket::TracedGetSockName(t, h, sa, &alen); }, "getsockname(NUM,PTR,PTR) --> 0 (OK)"},
      {[&] { RWinSocket::TracedGetPeerName(t, h, sa, &alen); }, "getpeername(NUM,PTR,PTR) --> -1 (WSAENOTCONN)"},
      {[&] { RWinSocket::TracedRecv(t, h, value, 10, 0); }, "recv(NUM,PTR,10,0) --> -1 (WSAENOTCONN)"},
      {[&] { RWinSocket::TracedShutdown(t, h, 1); }, "shutdown(NUM,1) --> -1 (WSAENOTCONN)"},
      {[&] { RWinSocket::TracedWSAAsyncSelect(t, h, 5, 1024, plat::FD_READ | plat::FD_CLOSE); },
       "WSAAsyncSelect(NUM,5,1024,FD_READ FD_CLOSE) --> 0 (OK)"},
      {[&] { RWinSocket::TracedWSAAsyncSelect(t, h, 5, 0, 0); }, "WSAAsyncSelect(NUM,5,0,<<NONE>>) --> 0 (OK)"},
      {[&] { RWinSocket::TracedListen(t, h, 5); }, "listen(NUM,5) --> 0 (OK)"},
      {[&] { RWinSocket::TracedCloseSocket(t, h); }, "closesocket(NUM) --> 0 (OK)"},
      {[&] { RWinSocket::TracedCloseSocket(t, h); }, "closesocket(NUM) --> -1 (WSAENOTSOCK)"},
      {[&] { RWinSocket::TracedGetLastError(t); }, "WSAGetLastError() --> WSAENOTSOCK"},
      {[&] { RWinSocket::TracedHtons(t, 0x15); }, "htons(0x15) --> 0x1500"},
      {[&] { RWinSocket::TracedNtohs(t, 0x1500); }, "ntohs(0x1500) --> 0x15"},
      {[&] { RWinSocket::TracedHtonl(t, 0x7F000001); }, "htonl(0x7F000001) --> 0x100007F"},
      {[&] { RWinSocket::TracedInetAddr(t, "1.2.3.4"); }, "inet_addr(1.2.3.4) --> 0x4030201"},
      {[&] { RWinSocket::TracedInetNtoa(t, plat::in_addr{plat::inet_addr("1.2.3.4")}); }, "inet_ntoa() --> 1.2.3.4"},
      {[&] { RWinSocket::TracedWSACancelAsyncRequest(t, 0); }, "WSACancelAsyncRequest(0) --> -1 (WSAEINVAL)"},
  };
  for (const Case& c : cases) {
    lines_.clear();
    // A successful call does not reset the last error, so without this a failure in one case would
    // replace "(OK)" in the next.
    plat::WSASetLastError(0);
    c.call();
    // Stops the test unless exactly one line came, which also keeps the lines_[0] below in range.
    // No messages are pumped, so the line must arrive before the traced call returns.
    ASSERT_EQ(lines_.size(), 1u) << c.line;
    EXPECT_TRUE(std::regex_match(lines_[0], Pattern(id + c.line))) << lines_[0] << "\n  expected " << c.line;
    EXPECT_EQ(owners_.back(), 42u);
  }
  // A successful call names whatever error is left from before it.
  lines_.clear();
  plat::WSASetLastError(plat::WSAEWOULDBLOCK);
  RWinSocket::TracedHtons(t, 1);
  h = RWinSocket::TracedSocket(t, plat::PF_INET, plat::SOCK_DGRAM, 0);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines_[1], Pattern(id + "socket(PF_INET,SOCK_DGRAM,0) --> NUM (WSAEWOULDBLOCK)")))
      << lines_[1];
  // Closed directly because h is a bare handle that s does not own.
  plat::closesocket(h);

  lines_.clear();
  plat::WSASetLastError(0);
  plat::WSADATA d;
  // With no socket object the line carries ID 0 and owner value 0. The version 0x0101 prints as
  // 0x101, since hex values get no leading zeros.
  RWinSocket::TracedWSAStartup(nullptr, 0x0101, &d);
  RWinSocket::TracedWSACleanup(nullptr);
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines_[0], Pattern("Sock ID=0 WSAStartup(0x101,PTR) --> 0 (OK)"))) << lines_[0];
  EXPECT_EQ(lines_[1], "Sock ID=0 WSACleanup() --> 0 (OK)");
  EXPECT_EQ(owners_.back(), 0u);
}

// Checks both sides of the range ends: 10071 and 11004 have names, while 10072 and 11005 fall back
// to the plain decimal number.
TEST_F(TraceTest, ErrorNames) {
  struct {
    int error;
    const char* name;
  } cases[] = {{0, "OK"},           {10000, "WSABASEERR"},     {10004, "WSAEINTR"},
               {10035, "WSAEWOULDBLOCK"}, {10054, "WSAECONNRESET"}, {10071, "WSAEREMOTE"},
               {10072, "10072"},    {10101, "WSAEDISCON"},     {11001, "WSAHOST_NOT_FOUND"},
               {11004, "WSANO_DATA"}, {11005, "11005"},        {12345, "12345"}};
  for (const auto& c : cases) EXPECT_EQ(RWinSocket::WsaErrorName(c.error), c.name) << c.error;
}

TEST_F(TraceTest, ModuleLinesOfATracedConnection) {
  ASSERT_TRUE(RWinSocket::SetTraceSink(sink_, kTraceMsg));
  // Must come before Connected(), or the lines written while the connection is set up would be
  // missed.
  RWinSocket::TraceOwner(true, 0);
  Pair p = Connected();
  const std::string listener = "Sock ID=" + std::to_string(p.listener->id()) + " ";
  const std::string client = "Sock ID=" + std::to_string(p.client->id()) + " ";
  EXPECT_TRUE(Saw(listener + "DispatchThread() --> 0 (OK)"));
  EXPECT_TRUE(Saw(listener + "TH_ACCEPT - handle="));
  EXPECT_TRUE(Saw(listener + "listen("));
  EXPECT_TRUE(Saw(client + "FD_CONNECT Stat=OK"));
  EXPECT_TRUE(Saw(client + "WSAAsyncSelect("));
  ASSERT_EQ(p.client->SendBuffer("hi", 2, nullptr), kSockOk);
  // SendBuffer only records the block and posts a write event to itself; the send and its
  // completion event happen while messages are pumped here.
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend) == 1; }));
  EXPECT_TRUE(Saw(client + "RB_WRITE Stat=OK"));
  EXPECT_TRUE(Saw(client + "send("));
}

TEST_F(TraceTest, ABlockWaitingInTheSocketIsTakenByOneRead) {
  // A read per small chunk, each with its own notification round, made
  // uploads crawl; what the socket holds goes into the block at once.
  ASSERT_TRUE(RWinSocket::SetTraceSink(sink_, kTraceMsg));
  RWinSocket::TraceOwner(true, 0);
  Pair p = Connected();
  std::vector<char> out(0x8000, 'x');
  ASSERT_EQ(p.client->SendBuffer(out.data(), static_cast<std::int32_t>(out.size()), nullptr), kSockOk);
  // The send completes once the kernel has taken all 32768 bytes. The server has no receive
  // pending, so its read handler leaves the data in the socket, ready for the single read under
  // test.
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend, kSockOk) == 1; }));
  std::vector<char> in(out.size());
  std::uint32_t received = 0;
  // Drops the lines of connecting and sending, so that only reads made for this receive are
  // counted.
  lines_.clear();
  // Flags of 0 leave out notification per arrival, which would make a plain TCP receive read in
  // chunks. StartBlockRead can then call the read handler at once, asking for all the space left
  // in the buffer.
  ASSERT_EQ(p.server->ReceiveInto(in.data(), static_cast<std::int32_t>(in.size()), &received, 0), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventReceive) == 1; }));
  EXPECT_EQ(Count(*p.server, kSockEventReceive, kSockOk), 1);
  EXPECT_EQ(received, out.size());
  EXPECT_TRUE(in == out);
  // The ID in the prefix keeps reads by the client or the listener out of the count.
  const std::string server = "Sock ID=" + std::to_string(p.server->id()) + " recv(";
  int reads = 0;
  for (const std::string& l : lines_)
    if (l.find(server) != std::string::npos) ++reads;
  EXPECT_EQ(reads, 1);
  // Asked for 32768 and got 32768. The match stops at the bracket because a successful call may
  // name an older error there.
  EXPECT_TRUE(Saw(",32768,0) --> 32768 ("));
}

}  // namespace
