// Sends whose bytes come straight from a file (SendFileRange).
#include <fstream>
#include <string>
#include <vector>

#include "common/net/socket_test_fixture.h"
#include "common/net/win_socket.h"
#include "platform/drive_table.h"
#include "platform/test_folder.h"
#include "platform/win_files.h"

namespace {

class FileSendTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    ASSERT_FALSE(folder_.path().empty());
    plat::SetDriveTable(plat::DriveTable::Parse("C=" + folder_.path()));
    for (int i = 0; i < 3'000'000; ++i) content_.push_back(static_cast<char>('a' + i % 29));
    std::ofstream(folder_.File("f.bin"), std::ios::binary) << content_;
    file_ = plat::CreateFile("C:\\f.bin", plat::GENERIC_READ, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                             plat::OPEN_EXISTING, 0);
    ASSERT_NE(file_, nullptr);
  }
  void TearDown() override {
    plat::CloseHandle(file_);
    plat::SetDriveTable(plat::DriveTable::Parse("C=/"));
    SocketTest::TearDown();
  }

  // Receives exactly `want` bytes on p.server (or what came until the
  // receive ended otherwise).
  std::string Drain(Pair& p, std::size_t want) {
    std::vector<char> in(want);
    std::uint32_t received = 0;
    const int before = Count(*p.server, kSockEventReceive);
    if (p.server->ReceiveInto(in.data(), static_cast<std::int32_t>(want), &received, 0) != kSockOk) return "";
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
    std::int32_t length;
  } cases[] = {{0, 1 << 20}, {4097, 2'500'000}, {2'999'990, 10}};
  for (const Case& c : cases) {
    notes_.clear();
    Pair p = Connected();
    std::uint32_t sent = 0;
    ASSERT_EQ(p.client->SendFileRange(file_, c.offset, c.length, &sent), kSockOk);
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
  ASSERT_EQ(p.client->SendFileRange(file_, 0, 1 << 20, nullptr), kSockOk);
  EXPECT_EQ(Drain(p, kept.size()), kept) << "what the file still holds goes out";
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventSend) == 1; }));
  EXPECT_EQ(Count(*p.client, kSockEventSend, kSockError), 1);
}

TEST_F(FileSendTest, SpeedLimitHoldsAFileSendToItsBudget) {
  Pair p = Connected();
  notes_.clear();
  p.client->SetSpeedLimit(1000);
  std::uint32_t sent = 0;
  ASSERT_EQ(p.client->SendFileRange(file_, 0, 2500, &sent), kSockOk);
  Settle();
  EXPECT_EQ(sent, 1000u);
  Tick();
  Settle();
  EXPECT_EQ(sent, 2000u);
  EXPECT_EQ(Count(*p.client, kSockEventSend), 0);
  Tick();
  Settle();
  EXPECT_EQ(sent, 2500u);
  EXPECT_EQ(Count(*p.client, kSockEventSend, kSockOk), 1);
}

TEST_F(FileSendTest, OnlyPlainTcpSendsFromAFile) {
  auto udp = Make(RWinSocket::kUdp);
  EXPECT_EQ(udp->SendFileRange(file_, 0, 10, nullptr), kSockInvalid);
  Pair p = Connected();
  EXPECT_EQ(p.client->SendFileRange(nullptr, 0, 10, nullptr), kSockInvalid);
  EXPECT_EQ(p.client->SendFileRange(file_, -1, 10, nullptr), kSockInvalid);
}

}  // namespace
