// Sends whose bytes come straight from a file (SendFileRange).
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/net/socket_test_fixture.h"
#include "common/net/win_socket.h"
#include "platform/drive_table.h"
#include "platform/test_folder.h"
#include "platform/win_files.h"

namespace {

// Checks file sends by comparing what the peer receives with the file's known content, along with
// the send event, the running byte count, the speed limit and the refused arguments. The fixture
// writes the file into a test folder, maps drive C: onto that folder and opens the file through
// it. A typical test connects a pair, starts a send on the client, drains the server and pumps
// messages until the client's event arrives. Both ends depend on that pumping, so a send makes no
// further progress while a test merely waits.
class FileSendTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    ASSERT_FALSE(folder_.path().empty());
    plat::SetDriveTable(plat::DriveTable::Parse("C=" + folder_.path()));
    // The pattern repeats every 29 bytes, which divides no power of two. A piece taken from 4096
    // bytes too far on would start 7 letters off, so misplaced blocks show up in the comparison.
    for (int i = 0; i < 3'000'000; ++i) content_.push_back(static_cast<char>('a' + i % 29));
    // The temporary stream is closed at the end of this statement, so the content is written out
    // before the file is opened below.
    std::ofstream(folder_.File("f.bin"), std::ios::binary) << content_;
    // Write sharing is granted because one test truncates the file while this handle is open.
    file_ = plat::CreateFile("C:\\f.bin", plat::GENERIC_READ, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                             plat::OPEN_EXISTING, 0);
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    plat::CloseHandle(file_);
    // The drive table outlives the test, and C: must not go on pointing into this test's folder.
    plat::SetDriveTable(plat::DriveTable::Parse("C=/"));
    SocketTest::TearDown();
  }

  // Receives exactly `want` bytes on p.server (or what came until the
  // receive ended otherwise).
  std::string Drain(Pair& p, std::size_t want) {
    std::vector<char> in(want);
    std::uint32_t received = 0;
    // Events of earlier receives are still counted, so the wait is for one more than before: the
    // drain of "tail" starts at 1 and waits for 2.
    const int before = Count(*p.server, kSockEventReceive);
    if (p.server->ReceiveInto(in.data(), static_cast<std::int32_t>(want), &received, 0) != kSockOk) return "";
    // The receive writes into the two locals above, so its completion is awaited before they go
    // out of scope.
    PumpUntil([&] { return Count(*p.server, kSockEventReceive) > before; });
    return std::string(in.data(), received);
  }

  plat::TestFolder folder_;
  std::string content_;
  plat::FileHandle file_ = nullptr;
};

TEST_F(FileSendTest, RangesArriveWholeWithTheBlockSendsEvents) {
  struct Case {
    std::int64_t offset;
    // The ranges cover the start of the file, an offset one past a 4096-byte block, and the last
    // ten bytes, where 2,999,990 + 10 is exactly the file's size.
    std::int32_t length;
  } cases[] = {{0, 1 << 20}, {4097, 2'500'000}, {2'999'990, 10}};
  for (const Case& c : cases) {
    notes_.clear();
    Pair p = Connected();
    std::uint32_t sent = 0;
    ASSERT_EQ(p.client->SendFileRange(file_, c.offset, c.length, &sent), kSockOk);
    // No message has been pumped since the file send began, so it is still pending here.
    EXPECT_EQ(p.client->SendBuffer("x", 1, nullptr), kSockBusy) << "one send at a time";
    const std::string got = Drain(p, static_cast<std::size_t>(c.length));
    ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend) == 1; })) << c.offset;
    EXPECT_EQ(Count(*p.client, kSockEventSend, kSockOk), 1) << c.offset;
    EXPECT_EQ(sent, static_cast<std::uint32_t>(c.length));
    EXPECT_TRUE(got == content_.substr(static_cast<std::size_t>(c.offset), static_cast<std::size_t>(c.length)))
        << c.offset;
    // A block send after a file send takes its bytes from the buffer again.
    ASSERT_EQ(p.client->SendBuffer("tail", 4, nullptr), kSockOk);
    EXPECT_EQ(Drain(p, 4), "tail");
  }
}

TEST_F(FileSendTest, AFileCutShortFailsTheSend) {
  Pair p = Connected();
  const std::string kept = content_.substr(0, 100'000);
  std::ofstream(folder_.File("f.bin"), std::ios::binary | std::ios::trunc) << kept;
  // Starting succeeds although only 100,000 of the 1,048,576 bytes exist; the shortage surfaces
  // while sending.
  ASSERT_EQ(p.client->SendFileRange(file_, 0, 1 << 20, nullptr), kSockOk);
  EXPECT_EQ(Drain(p, kept.size()), kept) << "what the file still holds goes out";
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend) == 1; }));
  // The missing 948,576 bytes must end the send with an error event, or the owner would wait for
  // good.
  EXPECT_EQ(Count(*p.client, kSockEventSend, kSockError), 1);
}

TEST_F(FileSendTest, SpeedLimitHoldsAFileSendToItsBudget) {
  Pair p = Connected();
  notes_.clear();
  // At 1000 bytes a tick, 2500 bytes go out as 1000 at once, 1000 after the first tick and 500
  // after the second.
  p.client->SetSpeedLimit(1000);
  std::uint32_t sent = 0;
  ASSERT_EQ(p.client->SendFileRange(file_, 0, 2500, &sent), kSockOk);
  Settle();
  EXPECT_EQ(sent, 1000u);
  Tick();
  Settle();
  EXPECT_EQ(sent, 2000u);
  // With 500 bytes still to go, a used-up budget must not be reported as completion.
  EXPECT_EQ(Count(*p.client, kSockEventSend), 0);
  Tick();
  Settle();
  EXPECT_EQ(sent, 2500u);
  EXPECT_EQ(Count(*p.client, kSockEventSend, kSockOk), 1);
}

// A send from a file far larger than the socket's buffers keeps handing
// the kernel what it takes, in calls of at most kFileCall, but no write
// event hands it more than a turn's worth: the other sockets' events run
// in between. Traced, a full socket is no failure even when an earlier
// traced call failed.
TEST_F(FileSendTest, ALongFileSendHandsTheKernelAtMostATurnPerEvent) {
  constexpr plat::UINT kTraceMsg = 1028;
  // A little over three full turns, so that at least four write events are needed.
  constexpr std::int32_t kLength = 3 * RWinSocket::kSendTurn + 12345;
  // Writing one byte at position kLength makes a file of kLength + 1 bytes without filling the
  // gap, so the whole range lies inside it.
  std::ofstream(folder_.File("long.bin"), std::ios::binary).seekp(kLength) << 'z';
  plat::FileHandle file = plat::CreateFile("C:\\long.bin", plat::GENERIC_READ, plat::FILE_SHARE_READ,
                                           plat::OPEN_EXISTING, 0);
  ASSERT_NE(file, nullptr);
  std::vector<std::string> lines;
  const plat::HWND sink = plat::CreateWindow([&](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
    if (m != kTraceMsg) return plat::DefWindowProc(h, m, w, l);
    lines.emplace_back(reinterpret_cast<const char*>(l));
    return plat::LRESULT{0};
  });
  ASSERT_TRUE(RWinSocket::SetTraceSink(sink, kTraceMsg));
  Pair p = Connected();
  RWinSocket::TraceOwner(true, 0);
  // Fails on purpose, to leave an old error behind before the traced file sends begin.
  ASSERT_EQ(RWinSocket::TracedSend(nullptr, plat::INVALID_SOCKET, "x", 1, 0), plat::SOCKET_ERROR);
  std::uint32_t sent = 0;
  ASSERT_EQ(p.client->SendFileRange(file, 0, kLength, &sent), kSockOk);
  EXPECT_EQ(Drain(p, kLength).size(), static_cast<std::size_t>(kLength));
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend) == 1; }));
  EXPECT_EQ(Count(*p.client, kSockEventSend, kSockOk), 1);
  EXPECT_EQ(sent, static_cast<std::uint32_t>(kLength));
  // Tracing stops before its window is destroyed, so no line is sent to a window that is gone.
  RWinSocket::TraceOffAll();
  plat::DestroyWindow(sink);
  plat::CloseHandle(file);

  // Each turn of the sender begins with its write event; sum what the
  // kernel took in each.
  const std::string own = "Sock ID=" + std::to_string(p.client->id()) + " ";
  std::vector<long long> turns;
  long long asked = 0;
  bool full = false;
  for (const std::string& line : lines) {
    // Keeps the sender's lines only. The space that ends the prefix stops id 1 from matching id
    // 12.
    if (line.rfind(own, 0) != 0) continue;
    full = full || (line.find("sendfile(") != std::string::npos && line.find("--> -1 (WSAEWOULDBLOCK)") != std::string::npos);
    // Matches both FD_WRITE and RB_WRITE, the two words DispatchEvent traces for a write event, so
    // a reposted event opens a turn of its own.
    if (line.find("_WRITE Stat=") != std::string::npos) turns.push_back(0);
    long long handle = 0, offset = 0, length = 0, took = 0;
    if (std::sscanf(line.c_str() + own.size(), "sendfile(%lld, %lld, %lld) --> %lld", &handle, &offset, &length,
                    &took) != 4)
      continue;
    ASSERT_FALSE(turns.empty()) << line;
    asked = std::max(asked, length);
    // A full socket is traced as -1 and must not reduce the sum.
    if (took > 0) turns.back() += took;
  }
  EXPECT_GT(asked, 0) << "no send from the file was traced";
  EXPECT_TRUE(full) << "the socket was never full";
  EXPECT_LE(asked, RWinSocket::kFileCall) << "one call asked for more than a call's share of the turn";
  // Three turns' worth and 12345 bytes cannot pass in fewer than four turns of at most kSendTurn.
  ASSERT_GE(turns.size(), 4u);
  for (std::size_t i = 0; i < turns.size(); ++i) EXPECT_LE(turns[i], RWinSocket::kSendTurn) << "turn " << i;
}

TEST_F(FileSendTest, OnlyPlainTcpSendsFromAFile) {
  auto udp = Make(RWinSocket::kUdp);
  EXPECT_EQ(udp->SendFileRange(file_, 0, 10, nullptr), kSockInvalid);
  Pair p = Connected();
  // The client is connected here, so the refusals come from the null file and the negative offset
  // and not from its state.
  EXPECT_EQ(p.client->SendFileRange(nullptr, 0, 10, nullptr), kSockInvalid);
  EXPECT_EQ(p.client->SendFileRange(file_, -1, 10, nullptr), kSockInvalid);
}

}  // namespace
