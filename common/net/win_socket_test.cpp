/*
 * Drives RWinSocket over loopback connections and checks the results it returns and the
 * notifications it posts to its owner. Calls such as Connect, SendBuffer and ReceiveInto mostly
 * just start work, and the outcome arrives later as an event with a result code. The tests
 * therefore pump messages with PumpUntil until Count sees the notice they wait for. Settle lets
 * whatever is still under way arrive before a test asserts that nothing more came, and Tick stands
 * for the layer's timer. Buffers and counters handed to a socket are written after the call
 * returns, so they must outlive the transfer.
 */
#include "common/net/win_socket.h"

#include <dirent.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "common/net/socket_module.h"
#include "common/net/socket_test_fixture.h"
#include "common/net/thread_pool.h"
#include "platform/interface_addresses.h"

namespace {

// A notification's wParam carries the event above the low byte and the result code in it: 0x061D
// splits into event 6 and code 0x1D (29), and event 2 with code 0x1F (31) packs to 0x021F.
TEST(SockCodesTest, NotificationAndErrorCodes) {
  EXPECT_EQ(SockNotifyEvent(0x061D), kSockEventClosed);
  EXPECT_EQ(SockNotifyCode(0x061D), kSockClosed);
  EXPECT_EQ(SockNotifyWParam(kSockEventReceive, kSockTimeout), 0x021Fu);
  // Several Winsock errors share one code, such as 10053 and 10057, which both give 19. 12345 is
  // no Winsock error and shows the fallback: an unknown number maps to 22, the same as 10035.
  struct {
    int wsa;
    RSockResult code;
  } cases[] = {{0, 0},         {10022, 16}, {10038, 11}, {10055, 11}, {10040, 23}, {10048, 14},
               {10049, 24},    {10050, 12}, {10053, 19}, {10057, 19}, {10054, 21}, {10060, 31},
               {10061, 20},    {11001, 17}, {10035, 22}, {12345, 22}, {10013, 39}};
  for (const auto& c : cases) EXPECT_EQ(RWinSocket::MapWsaError(c.wsa), c.code) << c.wsa;
}

// Adds nothing to SocketTest; it only gives these tests a suite name of their own. Make,
// Listening, Connected, PumpUntil, Settle, Tick, Count and notes_ come from that fixture.
class WinSocketTest : public SocketTest {};

TEST_F(WinSocketTest, IdsAreNeverReused) {
  // Starting at 0 also demands that the first id is not 0. Each socket is destroyed at the end of
  // its round, so a rising id shows that a freed one is not handed out again.
  std::uint32_t last = 0;
  for (int i = 0; i < 5; ++i) {
    auto s = Make();
    EXPECT_GT(s->id(), last);
    last = s->id();
  }
  EXPECT_TRUE(RWinSocket::ModuleStarted());
  EXPECT_GT(RWinSocket::GetMaxSockets(), 0);
  EXPECT_FALSE(RWinSocket::GetWinsockDescription().empty());
}

TEST_F(WinSocketTest, AWrappedIdCountSkipsIdsStillHeld) {
  auto kept = Make();
  // Moves the counter to its last value, so that the next socket takes 0xFFFFFFFF and the one
  // after it has to wrap past 0.
  Mod().next_id = 0xFFFFFFFFu;
  auto last = Make();
  EXPECT_EQ(last->id(), 0xFFFFFFFFu);
  auto first = Make();
  EXPECT_NE(first->id(), 0u);
  // Points the counter at an id that is still in use. The next Make has to step over it, because
  // notifications name their socket by id alone.
  Mod().next_id = kept->id();
  auto fresh = Make();
  EXPECT_NE(fresh->id(), kept->id()) << "two live sockets share an id";
}

TEST_F(WinSocketTest, AcceptAnnouncesEachWaitingConnectionOnce) {
  auto listener = Listening();
  std::uint16_t port = listener->GetLocalPort();
  ASSERT_NE(port, 0);
  auto a = Make();
  auto b = Make();
  ASSERT_EQ(a->Connect("127.0.0.1", port, 0, nullptr), kSockOk);
  ASSERT_EQ(b->Connect("127.0.0.1", port, 0, nullptr), kSockOk);
  // Counts without a result code, so a failed connect also ends the wait. Both clients can connect
  // before any Accept call, since the system completes the handshake for connections in the
  // backlog.
  ASSERT_TRUE(PumpUntil([&] { return Count(*a, kSockEventConnect) == 1 && Count(*b, kSockEventConnect) == 1; }));
  Settle();
  EXPECT_EQ(Count(*listener, kSockEventAccept, kSockOk), 1) << "one notice while connections wait";
  auto first = Make();
  EXPECT_EQ(first->Accept(*listener), kSockOk);
  // Taking one connection is what triggers the notice for the next. An owner that accepts once per
  // notice therefore empties the backlog without polling.
  ASSERT_TRUE(PumpUntil([&] { return Count(*listener, kSockEventAccept, kSockOk) == 2; }))
      << "the second is announced right after the first was taken";
  auto second = Make();
  EXPECT_EQ(second->Accept(*listener), kSockOk);
  // The backlog is empty now, so Accept answers at once instead of waiting.
  auto none = Make();
  EXPECT_EQ(none->Accept(*listener), kSockNoConnection);
  EXPECT_EQ(first->Accept(*listener), kSockBusy) << "already connected";
  EXPECT_EQ(listener->Close(0), kSockNotConnected) << "listening is not connected";
  EXPECT_EQ(first->GetPeerAddress(), "127.0.0.1");
  // Without a list to fill, a connected socket reports the local address of its own connection.
  EXPECT_EQ(first->GetLocalAddresses(nullptr), "127.0.0.1");
  Settle();
  // Counts accept notices of any result: the Accept that found nothing must not have caused a
  // third.
  EXPECT_EQ(Count(*listener, kSockEventAccept), 2);
}

// Listeners on ports of the system's dynamic range picked by the layer:
// each in the range and not set aside, a held port never taken twice, and
// each one takes its connection.
TEST_F(WinSocketTest, ListenersOnDynamicPortsLieInTheSystemsRange) {
  plat::DynamicPorts range;
  ASSERT_TRUE(plat::ReadDynamicPorts(&range));
  // Keeps the listeners open through the loop. If one were released, its port could rightly be
  // picked again and the check for duplicates would mean nothing.
  std::vector<std::unique_ptr<RWinSocket>> held;
  std::set<std::uint16_t> ports;
  for (int i = 0; i < 20; ++i) {
    held.push_back(Make());
    ASSERT_EQ(held.back()->ListenOnDynamicPort("127.0.0.1"), kSockOk);
    const std::uint16_t port = held.back()->GetLocalPort();
    EXPECT_GE(port, range.first);
    EXPECT_LE(port, range.last);
    EXPECT_FALSE(range.SetAside(port)) << port;
    // insert reports false in second when the port is already in the set, which is how a port
    // picked twice shows up.
    EXPECT_TRUE(ports.insert(port).second) << port;
  }
  auto client = Make();
  ASSERT_EQ(client->Connect("127.0.0.1", held.back()->GetLocalPort(), 0, nullptr), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*held.back(), kSockEventAccept, kSockOk) == 1; }));
  auto server = Make();
  EXPECT_EQ(server->Accept(*held.back()), kSockOk);
}

TEST_F(WinSocketTest, OnlySocketsThatTransferHoldTransferState) {
  // Thousands of passive listeners idle: one that only accepts carries no
  // buffers, counters or lookup state, however long it waits.
  auto listener = Listening();
  Pair p = Connected();
  // The timer must not create transfer state either when it passes over idle sockets.
  Tick();
  Tick();
  EXPECT_FALSE(listener->HoldsTransferStateForTesting());
  EXPECT_FALSE(p.listener->HoldsTransferStateForTesting());
  // GetStatus has to answer from defaults here, as there is no transfer state to read: results
  // kSockOk and a byte count of 0.
  RSockStatus st;
  listener->GetStatus(&st);
  EXPECT_EQ(st.listening, 1u);
  EXPECT_EQ(st.send_result, kSockOk);
  EXPECT_EQ(st.receive_result, kSockOk);
  EXPECT_EQ(st.bytes_sent, 0u);
  EXPECT_FALSE(p.server->HoldsTransferStateForTesting()) << "accepted, nothing moved yet";
  char in[8];
  std::uint32_t received = 0;
  // Arming a receive is enough to create the state; no byte has been sent yet when the next line
  // checks it.
  ASSERT_EQ(p.server->ReceiveInto(in, sizeof in, &received, 0), kSockOk);
  EXPECT_TRUE(p.server->HoldsTransferStateForTesting());
  ASSERT_EQ(p.client->SendBuffer("12345678", 8, nullptr), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventReceive) == 1; }));
  EXPECT_EQ(received, 8u);
  EXPECT_EQ(std::string(in, 8), "12345678");
  listener.reset();  // deleting a listener without the state is clean
}

TEST_F(WinSocketTest, ListenersShareOneAcceptorAndLeaveItWhenDeleted) {
  auto listener = Listening();
  std::uint16_t port = listener->GetLocalPort();
  {
    std::vector<std::unique_ptr<RWinSocket>> more;
    for (int i = 0; i < 50; ++i) more.push_back(Listening());
    // Checked while 51 listeners are open, so a worker started for even one of them would show.
    EXPECT_EQ(RThreadPool::WorkerCountForTesting(), 0) << "no thread of its own per listener";
    // A connection to the last one is announced as to the first.
    auto c = Make();
    ASSERT_EQ(c->Connect("127.0.0.1", more.back()->GetLocalPort(), 0, nullptr), kSockOk);
    ASSERT_TRUE(PumpUntil([&] { return Count(*more.back(), kSockEventAccept, kSockOk) == 1; }));
  }
  // Deletion has to close the port as well as leave the acceptor. The connect below is refused
  // only if nothing listens on that port any more.
  listener.reset();
  auto c = Make();
  // Connect still returns kSockOk, because the refusal is known only later and comes as the code
  // of the connect event.
  ASSERT_EQ(c->Connect("127.0.0.1", port, 0, nullptr), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*c, kSockEventConnect) == 1; }));
  EXPECT_EQ(Count(*c, kSockEventConnect, kSockRefused), 1);
}

// Sends raw bytes from the client and collects the lines the server reads.
std::vector<std::string> LinesOf(SocketTest* t, SocketTest::Pair& p, int lineBuffer, int readSize,
                                 const std::string& bytes, std::vector<RSockResult>* results = nullptr) {
  // Line mode can be started only once per connection, since a second BeginLineReceive gets
  // kSockBusy. Each call of this helper therefore needs a fresh pair.
  EXPECT_EQ(p.server->BeginLineReceive(lineBuffer, 0), kSockOk);
  EXPECT_EQ(p.client->SendBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()), nullptr), kSockOk);
  std::vector<std::string> lines;
  std::vector<char> buf(static_cast<std::size_t>(readSize));
  // TCP may deliver the bytes in several pieces, so reading goes on until a settled round yields
  // no line. The limit of 50 rounds keeps a faulty reader from looping here for good.
  for (int i = 0; i < 50; ++i) {
    t->Settle();
    RSockResult r;
    bool any = false;
    // Cut lines count as lines too, so only kSockNoLine ends the loop. readSize has to be at least
    // 3: a smaller one gets kSockError, which is not the end mark.
    while ((r = p.server->ReadLine(buf.data(), readSize)) != kSockNoLine) {
      lines.emplace_back(buf.data());
      if (results != nullptr) results->push_back(r);
      any = true;
    }
    if (!any) break;
  }
  return lines;
}

TEST_F(WinSocketTest, LinesEndAtCrLfOrCrAndAreCutToTheBuffer) {
  // Code 32 marks a cut line and 0 a whole one. A cut leaves room for the closing NUL, and the
  // byte in that place is lost: a buffer of 10 turns 0123456789AB into 012345678 and AB without
  // the 9, and a read size of 5 turns abcdefgh into abcd and fgh without the e.
  struct Case {
    const char* what;
    int buffer;
    int readSize;
    // A std::string rather than a C string, so that the case with an embedded NUL can give its
    // length of 5 and keep the bytes after the NUL.
    std::string bytes;
    std::vector<std::string> lines;
    std::vector<RSockResult> results;
  } cases[] = {
      {"two lines in one chunk", 100, 100, "USER a\r\nPASS b\r\n", {"USER a", "PASS b"}, {0, 0}},
      {"bare LF ends nothing", 100, 100, "abc\ndef\n", {}, {}},
      {"bare CR ends a line", 100, 100, "abc\r", {"abc"}, {0}},
      {"NUL bytes are dropped", 100, 100, std::string("a\0b\r\n", 5), {"ab"}, {0}},
      {"full buffer is one cut line", 10, 100, "0123456789AB\r\n", {"012345678", "AB"}, {32, 0}},
      {"short read buffer cuts the line", 100, 5, "abcdefgh\r\n", {"abcd", "fgh"}, {32, 0}},
  };
  for (const Case& c : cases) {
    Pair p = Connected();
    std::vector<RSockResult> results;
    EXPECT_EQ(LinesOf(this, p, c.buffer, c.readSize, c.bytes, &results), c.lines) << c.what;
    EXPECT_EQ(results, c.results) << c.what;
  }
}

TEST_F(WinSocketTest, ReadLineRefusesWhatItCannotServe) {
  Pair p = Connected();
  char buf[8];
  EXPECT_EQ(p.server->ReadLine(buf, sizeof buf), kSockError) << "not in line mode";
  EXPECT_EQ(p.server->BeginLineReceive(2, 0), kSockError) << "buffer below 3";
  ASSERT_EQ(p.server->BeginLineReceive(16, 0), kSockOk);
  // The size is checked on each read, even though line mode is already running with a valid
  // buffer.
  EXPECT_EQ(p.server->ReadLine(buf, 2), kSockError) << "size below 3";
  EXPECT_EQ(p.server->ReadLine(buf, sizeof buf), kSockNoLine);
  EXPECT_EQ(p.server->BeginLineReceive(16, 0), kSockBusy);
}

TEST_F(WinSocketTest, SendLineCutsToTheLineSize) {
  Pair p = Connected();
  ASSERT_EQ(p.client->BeginLineSend(5), kSockOk);
  // BeginLineSend itself causes the first send event, before any line is sent. The counts below
  // therefore run one ahead of the lines: 2 after the first line and 3 after the second.
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend, kSockOk) == 1; })) << "sender ready";
  EXPECT_EQ(p.client->SendLine("12345"), kSockOk);
  EXPECT_EQ(p.client->SendLine("x"), kSockBusy) << "until the line has left";
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend, kSockOk) == 2; }));
  // kSockLineCut is not a refusal: the first 5 characters still go out with their line end, as the
  // received bytes show.
  EXPECT_EQ(p.client->SendLine("abcdef"), kSockLineCut);
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend, kSockOk) == 3; }));
  char got[14] = {};
  std::uint32_t n = 0;
  // 14 bytes are two lines of 5 characters plus CR LF each. The receive completes only when the
  // block is full, so one event covers both lines.
  ASSERT_EQ(p.server->ReceiveInto(got, 14, &n, 0), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventReceive, kSockOk) == 1; }));
  EXPECT_EQ(std::string(got, 14), "12345\r\nabcde\r\n");
  EXPECT_EQ(n, 14u);
}

TEST_F(WinSocketTest, BlocksArriveWholeWithCounters) {
  Pair p = Connected();
  std::vector<char> out(1 << 20);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7);
  std::vector<char> in(out.size());
  std::uint32_t sent = 0, received = 0;
  ASSERT_EQ(p.server->ReceiveInto(in.data(), static_cast<std::int32_t>(in.size()), &received, 0), kSockOk);
  ASSERT_EQ(p.client->SendBuffer(out.data(), static_cast<std::int32_t>(out.size()), &sent), kSockOk);
  // The first block is still under way, and a socket carries one send at a time. The refused call
  // must not disturb it, which the single send event below confirms.
  EXPECT_EQ(p.client->SendBuffer(out.data(), 1, nullptr), kSockBusy);
  ASSERT_TRUE(PumpUntil([&] {
    return Count(*p.client, kSockEventSend) == 1 && Count(*p.server, kSockEventReceive) == 1;
  }));
  EXPECT_EQ(Count(*p.client, kSockEventSend, kSockOk), 1);
  EXPECT_EQ(Count(*p.server, kSockEventReceive, kSockOk), 1);
  EXPECT_EQ(sent, out.size());
  EXPECT_EQ(received, in.size());
  EXPECT_TRUE(out == in);
  // A zero length succeeds without leaving a receive pending, so no event would follow;
  // receive_pending below stays 0.
  EXPECT_EQ(p.server->ReceiveInto(in.data(), 0, nullptr, 0), kSockOk) << "length 0 arms nothing";
  RSockStatus st;
  p.server->GetStatus(&st);
  EXPECT_EQ(st.receive_pending, 0u);
  EXPECT_EQ(st.connected, 1u);
}

// An upload's blocks: what waits is read as soon as the next block is
// armed, and a block that ends exactly where the data ends still hears
// of the next data, and of the close, through the socket's events.
TEST_F(WinSocketTest, EachNextBlockTakesWhatWaitsAtOnce) {
  Pair p = Connected();
  constexpr int kBlock = 4096;
  std::vector<char> out(2 * kBlock);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 13);
  ASSERT_EQ(p.client->SendBuffer(out.data(), static_cast<std::int32_t>(out.size()), nullptr), kSockOk);
  // Waiting for the whole send first puts both blocks on their way before the server arms a
  // receive.
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend, kSockOk) == 1; }));
  std::vector<char> in(out.size());
  std::uint32_t received = 0;
  ASSERT_EQ(p.server->ReceiveInto(in.data(), kBlock, &received, 0), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventReceive, kSockOk) == 1; }));
  // The counter is checked right after this call with no pumping in between, so the read has to
  // happen inside ReceiveInto. The event still arrives through the queue afterwards.
  ASSERT_EQ(p.server->ReceiveInto(in.data() + kBlock, kBlock, &received, 0), kSockOk);
  EXPECT_EQ(received, static_cast<std::uint32_t>(kBlock)) << "the second block was waiting: read at once";
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventReceive, kSockOk) == 2; }));
  EXPECT_TRUE(in == out);

  // Nothing waits: the block is filled by what comes later.
  char third[kBlock];
  ASSERT_EQ(p.server->ReceiveInto(third, kBlock, &received, 0), kSockOk);
  // Arming sets the counter back to 0; it held 4096 from the block before.
  EXPECT_EQ(received, 0u);
  Settle();
  EXPECT_EQ(Count(*p.server, kSockEventReceive), 2);
  ASSERT_EQ(p.client->SendBuffer(out.data(), kBlock, nullptr), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventReceive, kSockOk) == 3; }));
  EXPECT_EQ(std::memcmp(third, out.data(), kBlock), 0);

  // The peer closes right after a block that filled the buffer.
  ASSERT_EQ(p.client->SendBuffer(out.data(), kBlock, nullptr), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend, kSockOk) == 3; }));
  ASSERT_EQ(p.client->Close(0), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventClosed, kSockClosed) == 1; }));
  // The peer has already closed, yet the data it sent before must still be delivered as a normal
  // full block with kSockOk.
  ASSERT_EQ(p.server->ReceiveInto(third, kBlock, &received, 0), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventReceive, kSockOk) == 4; }));
  EXPECT_EQ(received, static_cast<std::uint32_t>(kBlock));
  // Nothing is left but the end of the connection. This receive gets no bytes and ends with
  // kSockClosed, next to the socket's own closed event.
  ASSERT_EQ(p.server->ReceiveInto(third, kBlock, &received, 0), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventClosed, kSockClosed) == 1; }));
  EXPECT_EQ(Count(*p.server, kSockEventReceive, kSockClosed), 1);
}

TEST_F(WinSocketTest, ClosesReachBothEndsOnce) {
  // kGraceful and kReset have a receive armed when the connection ends. kUnread arms one only
  // after the peer has closed, with 100 bytes still waiting.
  enum How { kGraceful, kReset, kUnread };
  struct Case {
    const char* what;
    How how;
    RSockResult reason;
  } cases[] = {
      {"graceful close after data", kGraceful, kSockClosed},
      {"peer reset", kReset, kSockReset},
      {"peer close with unread data", kUnread, kSockClosed},
  };
  for (const Case& c : cases) {
    notes_.clear();
    Pair p = Connected();
    char data[100];
    std::memset(data, 'd', sizeof data);
    // Larger than the 100 bytes sent, so the receive cannot fill up. It stays pending until the
    // connection ends and then reports the reason of that end.
    char in[1000];
    std::uint32_t received = 0;
    if (c.how != kUnread) {
      ASSERT_EQ(p.server->ReceiveInto(in, sizeof in, &received, 0), kSockOk);
    }
    if (c.how != kReset) {
      ASSERT_EQ(p.client->SendBuffer(data, sizeof data, nullptr), kSockOk);
      ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend) == 1; }));
    }
    if (c.how == kReset) {
      p.client.reset();  // deletion aborts: the peer sees a reset
    } else {
      EXPECT_EQ(p.client->Close(0), kSockOk) << c.what;
      EXPECT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventClosed, kSockClosed) == 1; })) << c.what;
    }
    if (c.how == kUnread) {
      // Gives a premature closed event time to show. The owner must not hear of the end while
      // bytes that it could still read are waiting.
      Settle();
      EXPECT_EQ(Count(*p.server, kSockEventClosed), 0) << "unread data is drained first";
      ASSERT_EQ(p.server->ReceiveInto(in, sizeof in, &received, 0), kSockOk);
    }
    ASSERT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventClosed) == 1; })) << c.what;
    Settle();
    EXPECT_EQ(Count(*p.server, kSockEventClosed, c.reason), 1) << c.what;
    // The receive cut short reports the same reason as the closed event, once, and received still
    // tells how much arrived before it.
    EXPECT_EQ(Count(*p.server, kSockEventReceive, c.reason), 1) << c.what;
    EXPECT_EQ(received, c.how == kReset ? 0u : 100u) << c.what;
    EXPECT_EQ(p.server->Close(0), kSockNotConnected) << c.what;
  }
}

// A last reply followed by the close reaches the peer whole and then a
// graceful end, without the owner doing anything after the call: its
// window may be gone before the send's event could reach it, and the
// socket is deleted after (a server that stops).
TEST_F(WinSocketTest, CloseWhenSentDeliversTheLastLineThenEnds) {
  struct Case {
    const char* what;
    const char* line;
  } cases[] = {
      {"a line under way", "220 Server command OK"},
      {"nothing under way", nullptr},
  };
  for (const Case& c : cases) {
    notes_.clear();
    Pair p = Connected();
    ASSERT_EQ(p.client->BeginLineSend(64), kSockOk);
    ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend, kSockOk) == 1; })) << "sender ready";
    char in[100] = {};
    std::uint32_t received = 0;
    ASSERT_EQ(p.server->ReceiveInto(in, sizeof in, &received, 0), kSockOk);
    if (c.line != nullptr) {
      ASSERT_EQ(p.client->SendLine(c.line), kSockOk);
      // kSockBusy here means that the close is accepted but waits for the line to leave; with
      // nothing under way the call answers kSockOk instead.
      EXPECT_EQ(p.client->CloseWhenSent(), kSockBusy) << c.what;
    } else {
      EXPECT_EQ(p.client->CloseWhenSent(), kSockOk) << c.what;
    }
    ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventClosed, kSockClosed) == 1; })) << c.what;
    // Deleting a connected socket aborts it, so this has to come after the closed event. Deletion
    // must then not turn the graceful end into a reset for the peer.
    p.client.reset();
    ASSERT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventClosed) == 1; })) << c.what;
    Settle();
    EXPECT_EQ(Count(*p.server, kSockEventClosed, kSockClosed), 1) << c.what << ": no reset";
    const std::string expected = c.line != nullptr ? std::string(c.line) + "\r\n" : "";
    EXPECT_EQ(std::string(in, received), expected) << c.what;
  }
}

TEST_F(WinSocketTest, DelayedCloseTakesTheShorterDelay) {
  struct Case {
    // Delays are counted in ticks. With 10 then 5, four ticks pass quietly and the fifth closes;
    // with 10 then 20, the later call does not extend the first and the tenth tick closes.
    int first, second, closesAfter;
  } cases[] = {{10, 5, 5}, {10, 20, 10}};
  for (const Case& c : cases) {
    Pair p = Connected();
    // kSockBusy reports a close that is scheduled but not yet done.
    EXPECT_EQ(p.client->Close(c.first), kSockBusy);
    EXPECT_EQ(p.client->Close(c.second), kSockBusy);
    for (int i = 1; i < c.closesAfter; ++i) Tick();
    EXPECT_EQ(Count(*p.client, kSockEventClosed), 0) << c.first << "," << c.second;
    Tick();
    EXPECT_EQ(Count(*p.client, kSockEventClosed, kSockClosed), 1) << c.first << "," << c.second;
  }
}

TEST_F(WinSocketTest, ConnectByNameUsesTheLookup) {
  // Answers lookups without the network: here.test is the loopback address and any other name is
  // not found.
  plat::SetResolversForTesting(
      [](const std::string& name) {
        plat::HostAnswer a;
        if (name == "here.test") a.addresses = {plat::inet_addr("127.0.0.1")};
        else a.error = plat::WSAHOST_NOT_FOUND;
        a.name = name;
        return a;
      },
      nullptr);
  auto listener = Listening();
  auto good = Make();
  auto bad = Make();
  ASSERT_EQ(good->Connect("here.test", listener->GetLocalPort(), 0, nullptr), kSockOk);
  // An unknown name does not fail the call itself, because the lookup is still to run; its failure
  // becomes the code of the connect event.
  ASSERT_EQ(bad->Connect("nowhere.test", listener->GetLocalPort(), 0, nullptr), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*good, kSockEventConnect) == 1 && Count(*bad, kSockEventConnect) == 1; }));
  EXPECT_EQ(Count(*good, kSockEventConnect, kSockOk), 1);
  EXPECT_EQ(Count(*bad, kSockEventConnect, kSockHostNotFound), 1);
  EXPECT_EQ(Count(*bad, kSockEventLookup), 0) << "a lookup for a connect sends no event 5";

  auto udp = Make(RWinSocket::kUdp);
  EXPECT_EQ(udp->Connect("here.test", 9, 0, nullptr), kSockHostNotFound) << "datagrams never look names up";

  auto resolver = Make();
  // The buffer is both input and output: it holds the name on the call and the address text once
  // the lookup event has come, so it must stay alive until then.
  char buf[64] = "here.test";
  ASSERT_EQ(resolver->ResolveHost(buf, sizeof buf), kSockOk);
  EXPECT_EQ(resolver->ResolveHost(buf, sizeof buf), kSockBusy);
  ASSERT_TRUE(PumpUntil([&] { return Count(*resolver, kSockEventLookup) == 1; }));
  EXPECT_EQ(Count(*resolver, kSockEventLookup, kSockOk), 1);
  EXPECT_STREQ(buf, "127.0.0.1");
  // Takes the fake lookup out again so that it does not answer for later tests.
  plat::SetResolversForTesting(nullptr, nullptr);
}

// Counts raw directory entries, including the dot entries and, for the descriptor directory, the
// one opendir holds itself. These add the same amount each time, so only differences between two
// calls mean anything. A directory that cannot be opened gives 0.
int CountEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

TEST_F(WinSocketTest, ThousandsOfConnectionsLeaveNoDescriptorOrThread) {
  Pair warm = Connected();  // the loop's first selected socket makes its epoll set
  std::unique_ptr<RWinSocket> listener = std::move(warm.listener);
  // Drops the warm-up connection and keeps only its listener, so the baselines below contain
  // nothing that goes away later.
  warm = Pair();
  std::uint16_t port = listener->GetLocalPort();
  Settle();
  const int fds = CountEntries("/proc/self/fd");
  const int threads = CountEntries("/proc/self/task");
  const std::size_t handles = plat::OpenSocketCountForTesting();
  // Batches within the listen backlog of 5: a burst beyond it waits for SYN
  // retransmits, which only makes the test slow.
  constexpr int kBatch = 5;
  // 400 rounds of 5 make 2000 connections, so a leak of even one descriptor in a round would stand
  // out clearly.
  for (int round = 0; round < 400; ++round) {
    std::vector<std::unique_ptr<RWinSocket>> clients, servers;
    for (int i = 0; i < kBatch; ++i) {
      clients.push_back(Make());
      ASSERT_EQ(clients.back()->Connect("127.0.0.1", port, 0, nullptr), kSockOk);
    }
    ASSERT_TRUE(PumpUntil([&] {
      auto s = Make();
      // One notice may stand for several waiting connections, so each pass accepts until it is
      // refused. The socket is moved away on success and needs a replacement; the last, unused one
      // is freed on return.
      while (s->Accept(*listener) == kSockOk) {
        servers.push_back(std::move(s));
        s = Make();
      }
      return servers.size() == kBatch;
    })) << "round " << round << " accepted " << servers.size();
    // The clients close while their connections still stand, since Close on an ended connection
    // answers kSockNotConnected. The servers are therefore dropped only afterwards.
    for (int i = 0; i < kBatch; ++i) EXPECT_EQ(clients[static_cast<std::size_t>(i)]->Close(0), kSockOk);
    servers.clear();  // aborted
    clients.clear();
    notes_.clear();
  }
  Settle();
  EXPECT_EQ(plat::OpenSocketCountForTesting(), handles);
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds);
  EXPECT_EQ(CountEntries("/proc/self/task"), threads);
}

}  // namespace

namespace {

TEST_F(WinSocketTest, ANotificationThatCannotBePostedArrivesAtTheNextTick) {
  Pair p = Connected();
  Settle();
  notes_.clear();
  // Fill the thread's queue so that the owner's post fails.
  plat::HWND filler = plat::CreateWindow([](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
    return plat::DefWindowProc(h, m, w, l);
  });
  plat::SetQueueLimitForTesting(4);
  while (plat::PostMessage(filler, plat::WM_USER, 0, 0)) {
  }
  ASSERT_EQ(p.client->BeginLineSend(10), kSockOk);  // tells the owner at once
  // Lifts the limit before anything is pumped, so that the retry made by the tick can get through.
  plat::SetQueueLimitForTesting(0);
  Settle();
  EXPECT_EQ(Count(*p.client, kSockEventSend), 0) << "the post failed";
  Tick();
  Settle();
  EXPECT_EQ(Count(*p.client, kSockEventSend, kSockOk), 1) << "retried by the tick, once";
  // A delivered notification must leave the retry list, or this tick would send it a second time.
  Tick();
  Settle();
  EXPECT_EQ(Count(*p.client, kSockEventSend), 1);
  plat::DestroyWindow(filler);
}

TEST_F(WinSocketTest, DatagramsGoToTheDestinationAndTellTheSender) {
  auto receiver = Make(RWinSocket::kUdp);
  // Port 0 lets the system choose a free one, which GetLocalPort then reports to the sender.
  ASSERT_EQ(receiver->Listen(0, false, "127.0.0.1"), kSockOk);
  auto sender = Make(RWinSocket::kUdp);
  ASSERT_EQ(sender->Connect("127.0.0.1", receiver->GetLocalPort(), 0, "127.0.0.1"), kSockOk);
  char in[64] = {};
  std::uint32_t got = 0;
  ASSERT_EQ(receiver->ReceiveInto(in, sizeof in, &got, 0), kSockOk);
  ASSERT_EQ(sender->SendBuffer("datagram", 8, nullptr), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*receiver, kSockEventReceive) == 1; }));
  // 8 bytes end a receive of 64 here because a datagram is a unit, while on TCP the same receive
  // would stay pending until it is full or the connection ends.
  EXPECT_EQ(Count(*receiver, kSockEventReceive, kSockOk), 1) << "one datagram completes the receive";
  EXPECT_EQ(got, 8u);
  EXPECT_STREQ(in, "datagram");
  // The receiver never connected; the address is that of the last datagram's sender.
  EXPECT_EQ(receiver->GetPeerAddress(), "127.0.0.1");
  EXPECT_EQ(Count(*sender, kSockEventSend, kSockOk), 1);
  EXPECT_EQ(sender->BeginLineSend(10), kSockNeedsTcp);
}

}  // namespace

namespace {

// Records the event hook's codes.
class HookedSocket : public RWinSocket {
 public:
  using RWinSocket::RWinSocket;
  std::vector<std::int32_t> codes;

 protected:
  void OnEvent(std::int32_t code) override { codes.push_back(code); }
};

TEST_F(WinSocketTest, TheEventHookFollowsEachStep) {
  auto listener = Listening();
  // Built directly because Make yields plain RWinSocket objects. The fixture's window and message
  // are passed on, so Count sees this socket's notifications as well.
  auto c = std::make_unique<HookedSocket>(owner_, kOwnerMsg, RWinSocket::kTcp, 0);
  ASSERT_EQ(c->Connect("127.0.0.1", listener->GetLocalPort(), 0, nullptr), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*c, kSockEventConnect) == 1; }));
  Settle();
  c->codes.clear();
  Tick();
  // An idle connected socket gets exactly one code per tick, 35.
  EXPECT_EQ(c->codes, std::vector<std::int32_t>{35});
  // Only the fourth timeout is set, to 1. With a receive armed, one tick is then enough to run it
  // out, and the hook gets the timeout code 31 before the tick's own 35.
  c->SetTimeouts({0, 0, 0, 1, 0, 0, 0}, true);
  char buf[4];
  ASSERT_EQ(c->ReceiveInto(buf, sizeof buf, nullptr, 0), kSockOk);
  Settle();
  c->codes.clear();
  Tick();
  EXPECT_EQ(c->codes, (std::vector<std::int32_t>{31, 35}));
}

TEST_F(WinSocketTest, LocalAddressesListTheInterfacesLoopbackLast) {
  // The host name resolves to loopback alone, as on most Linux machines;
  // the list comes from the interfaces all the same.
  plat::SetResolversForTesting(
      [](const std::string& name) {
        plat::HostAnswer a;
        a.name = name;
        a.addresses = {plat::inet_addr("127.0.0.1")};
        return a;
      },
      nullptr);
  // Loopback comes first in the source but has to come last in the result, while the other two
  // keep their order.
  plat::SetInterfaceSourceForTesting([] {
    return std::vector<plat::InterfaceAddress>{{plat::inet_addr("127.0.0.1"), true, true},
                                               {plat::inet_addr("10.9.9.9"), true, false},
                                               {plat::inet_addr("10.9.9.10"), true, false}};
  });
  auto s = Make();
  // The old entry shows that the list is replaced and not appended to.
  std::vector<std::string> list{"stale"};
  EXPECT_EQ(s->GetLocalAddresses(&list), "10.9.9.9");
  EXPECT_EQ(list, (std::vector<std::string>{"10.9.9.9", "10.9.9.10", "127.0.0.1"}));
  EXPECT_EQ(s->GetLocalAddresses(nullptr), "127.0.0.1") << "the route to 127.0.0.1";
  // With no interfaces the result is empty, although the host name still resolves to loopback: the
  // lookup is no fallback.
  plat::SetInterfaceSourceForTesting([] { return std::vector<plat::InterfaceAddress>{}; });
  EXPECT_EQ(s->GetLocalAddresses(&list), "");
  EXPECT_TRUE(list.empty());
  plat::SetInterfaceSourceForTesting(nullptr);
  plat::SetResolversForTesting(nullptr, nullptr);
}

}  // namespace
