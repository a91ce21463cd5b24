#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/net/open_ssl.h"
#include "common/net/socket_test_fixture.h"
#include "common/net/tls_test_support.h"
#include "common/net/win_socket.h"

namespace {

class TlsSwitchTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    tls_test::InitTlsWithNewPair(folder_);
  }
  void TearDown() override {
    SocketTest::TearDown();
    tls_test::ResetTls();
  }

  // Both ends switched to TLS, each end notified once.
  Pair Secured() {
    Pair p = Connected();
    EXPECT_EQ(p.server->StartTLS(true), kSockOk);
    EXPECT_EQ(p.client->StartTLS(false), kSockOk);
    EXPECT_TRUE(PumpUntil([&] {
      return Count(*p.server, kSockEventHandshake) > 0 && Count(*p.client, kSockEventHandshake) > 0;
    }));
    EXPECT_EQ(Count(*p.server, kSockEventHandshake, kSockTlsUp), 1);
    EXPECT_EQ(Count(*p.client, kSockEventHandshake, kSockTlsUp), 1);
    EXPECT_TRUE(p.server->tls_up());
    return p;
  }

  // Sends `text` from one end and receives it whole at the other.
  std::string Exchange(RWinSocket& from, RWinSocket& to, const std::string& text) {
    std::string received(text.size(), '\0');
    const int before = Count(to, kSockEventReceive, kSockOk);
    EXPECT_EQ(to.ReceiveInto(received.data(), static_cast<std::int32_t>(received.size()), nullptr, 0),
              kSockOk);
    EXPECT_EQ(from.SendBuffer(text.data(), static_cast<std::int32_t>(text.size()), nullptr), kSockOk);
    EXPECT_TRUE(PumpUntil([&] { return Count(to, kSockEventReceive, kSockOk) > before; }));
    return received;
  }

  // Receives in small blocks, asking for the next one only once the socket
  // has had time to see everything that follows, until the receive ends in
  // something other than a full block; returns the bytes and that code.
  // `afterFirst` runs once the first block is in.
  std::string DrainInBlocks(RWinSocket& to, int* lastCode, const std::function<void()>& afterFirst = {}) {
    std::string got;
    char block[100];
    std::uint32_t received = 0;
    for (int round = 0; round < 400; ++round) {
      const int before = static_cast<int>(notes_.size());
      if (to.ReceiveInto(block, sizeof block, &received, 0) != kSockOk) break;
      if (!PumpUntil([&] { return Count(to, kSockEventReceive) > CountBefore(to, before); })) break;
      got.append(block, received);
      *lastCode = LastReceiveCode(to);
      if (*lastCode != kSockOk) break;
      if (round == 0 && afterFirst) afterFirst();
      Settle();  // the peer's close lands between two blocks
    }
    return got;
  }
  int CountBefore(const RWinSocket& s, int notes) const {
    int n = 0;
    for (int i = 0; i < notes; ++i)
      if (notes_[i].id == s.id() && notes_[i].event == kSockEventReceive) ++n;
    return n;
  }
  int LastReceiveCode(const RWinSocket& s) const {
    for (auto it = notes_.rbegin(); it != notes_.rend(); ++it)
      if (it->id == s.id() && it->event == kSockEventReceive) return it->code;
    return -1;
  }
  // Sends `data` under TLS from `from` and waits until it is out.
  void SendAll(RWinSocket& from, const std::string& data) {
    ASSERT_EQ(from.SendBuffer(data.data(), static_cast<std::int32_t>(data.size()), nullptr), kSockOk);
    ASSERT_TRUE(PumpUntil([&] { return Count(from, kSockEventSend, kSockOk) > 0; }));
  }

  tls_test::TempFolder folder_;
};

TEST_F(TlsSwitchTest, SwitchRefusedWhereItCannotWork) {
  auto fresh = Make();
  EXPECT_EQ(fresh->StartTLS(true), kSockNotConnected);
  Pair p = Connected();
  EXPECT_EQ(p.server->EndTLS(), kSockError);  // no TLS to end
  ROpenSSL::Unload();
  EXPECT_EQ(p.server->StartTLS(true), kSockError);
  EXPECT_EQ(p.server->tls(), nullptr);
  // The connection goes on in clear text.
  EXPECT_EQ(Exchange(*p.client, *p.server, "NOOP\r\n"), "NOOP\r\n");
}

TEST_F(TlsSwitchTest, DataMovesProtectedBothWays) {
  Pair p = Secured();
  std::string upload(300000, '\0');
  for (size_t i = 0; i < upload.size(); ++i) upload[i] = static_cast<char>(i * 31);
  EXPECT_EQ(Exchange(*p.client, *p.server, upload), upload);
  EXPECT_EQ(Exchange(*p.server, *p.client, "226 Transfer complete\r\n"), "226 Transfer complete\r\n");
}

TEST_F(TlsSwitchTest, ReplyAnnouncingTheSwitchLeavesInClearText) {
  Pair p = Connected();
  const std::string reply = "234 AUTH TLS successful\r\n";
  ASSERT_EQ(p.server->SendBuffer(reply.data(), static_cast<std::int32_t>(reply.size()), nullptr), kSockOk);
  EXPECT_EQ(p.server->StartTLS(true), kSockOk);  // the reply is still pending
  std::string clear(reply.size(), '\0');
  ASSERT_EQ(p.client->ReceiveInto(clear.data(), static_cast<std::int32_t>(clear.size()), nullptr, 0), kSockOk);
  ASSERT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventReceive, kSockOk) > 0; }));
  EXPECT_EQ(clear, reply);
  EXPECT_EQ(p.client->StartTLS(false), kSockOk);
  EXPECT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventHandshake, kSockTlsUp) > 0; }));
  EXPECT_EQ(Count(*p.client, kSockEventHandshake, kSockTlsUp), 1);
  Settle();
  EXPECT_EQ(Count(*p.server, kSockEventSend), 0);  // no event 3 for that reply
}

TEST_F(TlsSwitchTest, ClearTextWhereTheHandshakeBelongsFailsIt) {
  Pair p = Connected();
  ASSERT_EQ(p.server->StartTLS(true), kSockOk);
  const std::string clear = "USER anonymous\r\n";
  ASSERT_EQ(p.client->SendBuffer(clear.data(), static_cast<std::int32_t>(clear.size()), nullptr), kSockOk);
  EXPECT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventHandshake) > 0; }));
  EXPECT_EQ(Count(*p.server, kSockEventHandshake, kSockTlsFailed), 1);
  EXPECT_FALSE(p.server->tls_up());
}

// Clear text that arrived with the request for TLS (a command injected
// behind AUTH) is never handed out once TLS is up, whether it waits in the
// line buffer or in a block receive.
TEST_F(TlsSwitchTest, ClearTextBufferedWhenTlsStartsIsDropped) {
  for (const bool lineMode : {true, false}) {
    SCOPED_TRACE(lineMode ? "line receive" : "block receive");
    notes_.clear();
    Pair p = Connected();
    const std::string request = "AUTH TLS\r\nUSER x\r\n";
    char block[64] = {};
    std::uint32_t received = 0;
    if (lineMode) {
      ASSERT_EQ(p.server->BeginLineReceive(512, 0), kSockOk);
    } else {
      ASSERT_EQ(p.server->ReceiveInto(block, sizeof block, &received, 0), kSockOk);
    }
    ASSERT_EQ(p.client->SendBuffer(request.data(), static_cast<std::int32_t>(request.size()), nullptr), kSockOk);
    char line[512];
    if (lineMode) {
      ASSERT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventReceive, kSockOk) > 0; }));
      Settle();  // the whole packet is in the line buffer
      ASSERT_EQ(p.server->ReadLine(line, sizeof line), kSockOk);
      EXPECT_STREQ(line, "AUTH TLS");
    } else {
      ASSERT_TRUE(PumpUntil([&] { return received == request.size(); }));
    }

    ASSERT_EQ(p.server->StartTLS(true), kSockOk);
    ASSERT_EQ(p.client->StartTLS(false), kSockOk);
    ASSERT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventHandshake, kSockTlsUp) > 0; }));
    EXPECT_EQ(received, 0u) << "the clear bytes are no longer counted";
    const std::string next = "NOOP\r\n";
    ASSERT_EQ(p.client->SendBuffer(next.data(), static_cast<std::int32_t>(next.size()), nullptr), kSockOk);
    if (lineMode) {
      ASSERT_TRUE(PumpUntil([&] { return p.server->ReadLine(line, sizeof line) != kSockNoLine; }));
      EXPECT_STREQ(line, "NOOP");
    } else {
      ASSERT_TRUE(PumpUntil([&] { return received == next.size(); }));
      EXPECT_EQ(std::string(block, received), next);
    }
  }
}

TEST_F(TlsSwitchTest, BackToClearTextKeepsTheConnectionOpen) {
  Pair p = Secured();
  EXPECT_EQ(Exchange(*p.client, *p.server, "CCC\r\n"), "CCC\r\n");
  EXPECT_EQ(p.server->EndTLS(), kSockOk);
  EXPECT_EQ(p.client->EndTLS(), kSockOk);
  EXPECT_TRUE(PumpUntil([&] { return p.server->tls() == nullptr && p.client->tls() == nullptr; }));
  EXPECT_EQ(Exchange(*p.client, *p.server, "PWD\r\n"), "PWD\r\n");
  EXPECT_EQ(Exchange(*p.server, *p.client, "257 \"/\"\r\n"), "257 \"/\"\r\n");
  for (int second = 0; second < 16; ++second) Tick();
  Settle();
  EXPECT_EQ(Count(*p.server, kSockEventClosed), 0);
  EXPECT_EQ(Count(*p.client, kSockEventClosed), 0);
  EXPECT_EQ(Count(*p.server, kSockEventTlsShutdown), 0);
  EXPECT_EQ(Exchange(*p.client, *p.server, "QUIT\r\n"), "QUIT\r\n");
  // And TLS can come back on the same connection.
  EXPECT_EQ(p.server->StartTLS(true), kSockOk);
  EXPECT_EQ(p.client->StartTLS(false), kSockOk);
  EXPECT_TRUE(PumpUntil([&] { return Count(*p.client, kSockEventHandshake, kSockTlsUp) == 2; }));
}

TEST_F(TlsSwitchTest, CloseEndsTlsFirstThenReportsOnce) {
  Pair p = Secured();
  EXPECT_EQ(p.server->Close(0), kSockBusy);
  EXPECT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventClosed) > 0; }));
  Settle();
  EXPECT_EQ(Count(*p.server, kSockEventClosed, kSockClosed), 1);
  EXPECT_EQ(Count(*p.server, kSockEventClosed), 1);
}

TEST_F(TlsSwitchTest, PeerEndingTlsDuringALineReceive) {
  Pair p = Secured();
  ASSERT_EQ(p.server->BeginLineReceive(512, 0), kSockOk);
  ASSERT_EQ(p.client->Close(0), kSockBusy);
  EXPECT_TRUE(PumpUntil([&] { return Count(*p.server, kSockEventClosed) > 0; }));
  Settle();
  EXPECT_EQ(Count(*p.server, kSockEventReceive, kSockClosed), 1);
  EXPECT_EQ(Count(*p.server, kSockEventClosed, kSockClosed), 1);
}

// A peer that sends, closes TLS and drops the connection at once (a reset)
// still delivers every byte, and the receive ends as a close.
TEST_F(TlsSwitchTest, PeerClosingAtOnceAfterItsDataLosesNothing) {
  Pair p = Secured();
  const std::string data(900, 'u');  // one record, read at once
  SendAll(*p.client, data);
  ASSERT_EQ(static_cast<ROpenSSL*>(p.client->tls())->Shutdown(), RSSLResult::kClosed);
  const plat::linger reset{1, 0};
  ASSERT_EQ(plat::setsockopt(p.client->handle(), plat::SOL_SOCKET, plat::SO_LINGER,
                             reinterpret_cast<const char*>(&reset), sizeof reset), 0);
  int last = -1;
  // The reset comes once the rest waits inside the TLS library, between two
  // blocks of the receiver.
  EXPECT_EQ(DrainInBlocks(*p.server, &last, [&] { p.client.reset(); }), data);
  EXPECT_EQ(last, kSockClosed);
  Settle();
  EXPECT_EQ(Count(*p.server, kSockEventClosed, kSockClosed), 1);
  EXPECT_EQ(Count(*p.server, kSockEventClosed), 1);
}

// The end of the TCP stream without a close notify ends the data when it
// falls between records, and fails the receive inside one.
TEST_F(TlsSwitchTest, PeerEndingTheStreamWithoutCloseNotify) {
  const struct {
    const char* name;
    std::string rawTail;  // clear bytes sent after the records
    int lastCode;
  } cases[] = {
      {"between records", "", kSockClosed},
      {"inside a record", std::string("\x17\x03\x03\x00\x40" "abc", 8), kSockTlsFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    notes_.clear();
    Pair p = Secured();
    const std::string data(3000, 'd');
    SendAll(*p.client, data);
    if (!c.rawTail.empty()) {
      ASSERT_TRUE(tls_test::SendClear(p.client->handle(), c.rawTail));
    }
    ASSERT_EQ(plat::shutdown(p.client->handle(), plat::SD_SEND), 0);
    int last = -1;
    EXPECT_EQ(DrainInBlocks(*p.server, &last), data);
    EXPECT_EQ(last, c.lastCode);
  }
}

}  // namespace
