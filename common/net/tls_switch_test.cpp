#include <gtest/gtest.h>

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

}  // namespace
