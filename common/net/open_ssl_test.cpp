#include "common/net/open_ssl.h"

#include <gtest/gtest.h>

#include <regex>

#include "common/net/tls_test_support.h"

namespace {

using tls_test::Child;
using tls_test::HandshakeBoth;
using tls_test::Listener;
using tls_test::ReadSome;
using tls_test::SocketPair;
using tls_test::StepHandshake;
using tls_test::TlsTest;

std::string Pattern(size_t size) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7) % 26);
  return data;
}

// Sends `data` from `writer` to `reader`, reading whenever the writer must
// wait, and returns what the reader received.
std::string Transfer(ROpenSSL& writer, ROpenSSL& reader, const std::string& data) {
  std::string received;
  size_t sent = 0;
  for (int round = 0; round < 100000 && received.size() < data.size(); ++round) {
    if (sent < data.size()) {
      RSSLResult result;
      const int chunk = static_cast<int>(std::min<size_t>(data.size() - sent, 32768));
      const int n = writer.Write(data.data() + sent, chunk, &result);
      if (n > 0) sent += static_cast<size_t>(n);
      if (result != RSSLResult::kOk && result != RSSLResult::kRetry) break;
    }
    received += ReadSome(reader, 1, 5);
  }
  return received;
}

class ConnectedPair : public TlsTest {
 protected:
  void SetUp() override {
    TlsTest::SetUp();
    RSSLResult result;
    server_ = std::make_unique<ROpenSSL>(&result, sockets_.server);
    ASSERT_EQ(result, RSSLResult::kOk);
    client_ = std::make_unique<ROpenSSL>(&result, sockets_.client);
    ASSERT_EQ(result, RSSLResult::kOk);
  }
  void TearDown() override {
    server_.reset();
    client_.reset();
    TlsTest::TearDown();
  }
  void Handshake() {
    RSSLResult serverResult;
    RSSLResult clientResult;
    HandshakeBoth(*server_, *client_, &serverResult, &clientResult);
    ASSERT_EQ(serverResult, RSSLResult::kAcceptDone);
    ASSERT_EQ(clientResult, RSSLResult::kConnectDone);
  }

  SocketPair sockets_;
  std::unique_ptr<ROpenSSL> server_;
  std::unique_ptr<ROpenSSL> client_;
};

TEST_F(ConnectedPair, HandshakeInBothRolesThenDataBothWays) {
  Handshake();
  EXPECT_FALSE(server_->GetCipherName().empty());
  EXPECT_GE(server_->GetCipherBits(), 128);
  EXPECT_FALSE(server_->IsSessionReused());
  EXPECT_EQ(server_->GetCipherName(), client_->GetCipherName());

  // Large enough that both sides must wait for each other many times.
  const std::string upload = Pattern(1 << 20);
  EXPECT_EQ(Transfer(*client_, *server_, upload), upload);
  const std::string reply = "226 Transfer complete\r\n";
  EXPECT_EQ(Transfer(*server_, *client_, reply), reply);
}

TEST_F(ConnectedPair, RetriedWriteRepeatsTheEarlierLength) {
  Handshake();
  const int small = 8192;
  plat::setsockopt(sockets_.client, plat::SOL_SOCKET, plat::SO_SNDBUF,
                   reinterpret_cast<const char*>(&small), sizeof small);
  plat::setsockopt(sockets_.server, plat::SOL_SOCKET, plat::SO_RCVBUF,
                   reinterpret_cast<const char*>(&small), sizeof small);
  const std::string block = Pattern(1 << 17);
  RSSLResult result = RSSLResult::kOk;
  int attempts = 0;
  while (result == RSSLResult::kOk && attempts++ < 1000) client_->Write(block.data(), 65536, &result);
  ASSERT_EQ(result, RSSLResult::kRetry);

  // The retry asks for twice as much; the library must see the first length.
  int written = -1;
  for (int round = 0; round < 2000 && result == RSSLResult::kRetry; ++round) {
    ReadSome(*server_, 1 << 20, 5);
    written = client_->Write(block.data(), 1 << 17, &result);
  }
  EXPECT_EQ(result, RSSLResult::kOk);
  EXPECT_EQ(written, 65536);
}

// A transfer's records written with more to follow: what the writer was
// told is written reaches the reader whole and in order, however often the
// socket is full, and once a write without more returns nothing waits.
std::string WriteRecords(ROpenSSL& writer, ROpenSSL& reader, const std::string& data) {
  constexpr size_t kRecord = 16384;
  std::string received;
  size_t sent = 0;
  for (int round = 0; round < 100000 && sent < data.size(); ++round) {
    const size_t chunk = std::min(kRecord, data.size() - sent);
    const auto next = sent + chunk < data.size() ? RTlsSession::Follow::kMore : RTlsSession::Follow::kNothing;
    const int n = writer.Write(data.data() + sent, static_cast<int>(chunk), next);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (writer.LastResult() != RTlsSession::kRetry) break;
    received += ReadSome(reader, 1, 5);
  }
  // The writer does nothing more: the rest must already be on its way.
  if (sent == data.size()) received += ReadSome(reader, data.size() - received.size(), 5000);
  return received;
}

TEST_F(ConnectedPair, RecordsWithMoreToFollowArriveWholeThroughAFullSocket) {
  Handshake();
  const int small = 8192;
  plat::setsockopt(sockets_.server, plat::SOL_SOCKET, plat::SO_SNDBUF, reinterpret_cast<const char*>(&small),
                   sizeof small);
  plat::setsockopt(sockets_.client, plat::SOL_SOCKET, plat::SO_RCVBUF, reinterpret_cast<const char*>(&small),
                   sizeof small);
  // An odd size, so that the socket takes part of a record now and then;
  // a byte lost, doubled or held back breaks the pattern.
  const std::string data = Pattern((1 << 18) + 12345);
  EXPECT_EQ(WriteRecords(*server_, *client_, data), data);
}

TEST_F(ConnectedPair, CloseNotifyLetsHeldRecordsGo) {
  Handshake();
  const std::string data = Pattern(3 * 16384);
  for (size_t at = 0; at < data.size(); at += 16384) {
    ASSERT_EQ(server_->Write(data.data() + at, 16384, RTlsSession::Follow::kMore), 16384);
  }
  // Nothing more is written: the close notify itself must leave at once,
  // and with it the records' held tail.
  EXPECT_EQ(server_->Shutdown(), RSSLResult::kClosed);
  RSSLResult result;
  EXPECT_EQ(ReadSome(*client_, data.size(), 5000, &result), data);
  ReadSome(*client_, 1, 5000, &result);
  EXPECT_EQ(result, RSSLResult::kClosing);
}

TEST_F(ConnectedPair, ShutdownBackToClearTextKeepsTheConnection) {
  Handshake();
  ASSERT_EQ(Transfer(*client_, *server_, "CCC\r\n"), "CCC\r\n");

  // The server ends TLS first and waits for the client's close notify.
  EXPECT_EQ(server_->Shutdown(true), RSSLResult::kClosing);
  RSSLResult readResult;
  ReadSome(*client_, 1, 5000, &readResult);
  EXPECT_EQ(readResult, RSSLResult::kClosing);
  EXPECT_EQ(client_->Shutdown(true), RSSLResult::kClosed);
  // The client talks in clear text at once, before the server has read the
  // close notify: not one of these bytes may be lost or taken for TLS.
  const std::string command = "PWD\r\n";
  ASSERT_TRUE(tls_test::SendClear(sockets_.client, command));

  RSSLResult step = RSSLResult::kClosing;
  for (int round = 0; round < 250 && step == RSSLResult::kClosing; ++round) {
    tls_test::Pause();
    step = server_->Shutdown(true);
  }
  ASSERT_EQ(step, RSSLResult::kClosed);
  server_.reset();
  client_.reset();

  EXPECT_EQ(tls_test::ReceiveClear(sockets_.server, command.size() + 1, 300), command);
  const std::string reply = "257 \"/\"\r\n";
  ASSERT_TRUE(tls_test::SendClear(sockets_.server, reply));
  EXPECT_EQ(tls_test::ReceiveClear(sockets_.client, reply.size() + 1, 300), reply);
}

TEST_F(ConnectedPair, ClosingShutdownIsFinishedOnceOursIsSent) {
  Handshake();
  EXPECT_EQ(server_->Shutdown(), RSSLResult::kClosed);
  RSSLResult readResult;
  ReadSome(*client_, 1, 5000, &readResult);
  EXPECT_EQ(readResult, RSSLResult::kClosing);
  // The session is closed for writing too, whatever the socket still does.
  RSSLResult writeResult;
  EXPECT_LE(server_->Write("x", 1, &writeResult), 0);
  EXPECT_NE(writeResult, RSSLResult::kOk);
}

// A client that only sends never reads what the server wrote after the
// handshake; without session tickets nothing is left unread at its end.
TEST_F(TlsTest, NoSessionTicketsLeaveNothingUnreadAtAClient) {
  for (const bool tickets : {true, false}) {
    SCOPED_TRACE(tickets ? "with tickets" : "without tickets");
    SocketPair sockets;
    RSSLResult made;
    ROpenSSL server(&made, sockets.server);
    ROpenSSL client(&made, sockets.client);
    if (!tickets) server.IssueNoSessionTickets();
    RSSLResult serverResult;
    RSSLResult clientResult;
    HandshakeBoth(server, client, &serverResult, &clientResult);
    ASSERT_EQ(serverResult, RSSLResult::kAcceptDone);
    ASSERT_EQ(clientResult, RSSLResult::kConnectDone);
    const std::string waiting = tls_test::ReceiveClear(sockets.client, 1, 300);
    EXPECT_EQ(waiting.empty(), !tickets);
  }
}

TEST_F(ConnectedPair, ClearTextIsNeverTakenForProtectedData) {
  // Before the handshake: a clear command where the client hello belongs.
  const std::string clear = "USER anonymous\r\n";
  ASSERT_TRUE(tls_test::SendClear(sockets_.client, clear));
  EXPECT_EQ(StepHandshake(*server_, true), RSSLResult::kFailed);
  EXPECT_FALSE(server_->GetErrorReason().empty());
  RSSLResult result;
  char buffer[64];
  EXPECT_EQ(server_->Read(buffer, sizeof buffer, &result), -1);
  EXPECT_EQ(result, RSSLResult::kFailed);
}

TEST_F(ConnectedPair, ClearTextAfterTheHandshakeIsRefused) {
  Handshake();
  const std::string clear = "PASS secret\r\n";
  ASSERT_TRUE(tls_test::SendClear(sockets_.client, clear));
  RSSLResult result;
  EXPECT_EQ(ReadSome(*server_, 1, 2000, &result), "");
  EXPECT_EQ(result, RSSLResult::kFailed);
}

// A window on the test thread that keeps the trace lines sent to it.
class TraceSink {
 public:
  static constexpr plat::UINT kMessage = plat::WM_USER + 4;
  static constexpr std::uint32_t kOwnerValue = 3;
  TraceSink()
      : window_(plat::CreateWindow([this](plat::HWND, plat::UINT msg, plat::WPARAM wParam,
                                          plat::LPARAM lParam) -> plat::LRESULT {
          if (msg == kMessage) {
            EXPECT_EQ(wParam, kOwnerValue);
            lines.emplace_back(reinterpret_cast<const char*>(lParam));
          }
          return 0;
        })) {}
  ~TraceSink() { plat::DestroyWindow(window_); }
  void Attach(ROpenSSL& tls, std::uint32_t socketId) const {
    tls.SetTrace(true, window_, kOwnerValue, kMessage, socketId);
  }
  std::vector<std::string> lines;

 private:
  plat::HWND window_;
};

TEST_F(ConnectedPair, TraceLinesNameEachCall) {
  TraceSink sink;
  std::vector<std::string>& lines = sink.lines;
  sink.Attach(*server_, 42);
  Handshake();
  RSSLResult result;
  char buffer[8];
  server_->Read(buffer, sizeof buffer, &result);
  server_.reset();

  ASSERT_GE(lines.size(), 4u);
  EXPECT_TRUE(std::regex_match(lines.front(), std::regex(R"(Sock ID=42 SSL_set_accept_state\(0x[0-9a-f]+\))")))
      << lines.front();
  const std::regex done(
      R"(Sock ID=42 SSL_accept\(0x[0-9a-f]+\) --> 1 \(OK - not reused, TLSv1\.[23], \S+ \(\d+ bits\)\))");
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [&done](const std::string& line) { return std::regex_match(line, done); }));
  EXPECT_TRUE(std::regex_match(
      lines[lines.size() - 2],
      std::regex(R"(Sock ID=42 SSL_read\(0x[0-9a-f]+,0x[0-9a-f]+,8\) --> -1 \(SSL_ERROR_WANT_READ - .*\))")))
      << lines[lines.size() - 2];
  EXPECT_TRUE(std::regex_match(lines.back(), std::regex(R"(Sock ID=42 SSL_free\(0x[0-9a-f]+\))")))
      << lines.back();
}

TEST_F(ConnectedPair, FailedAcceptTraceCarriesTheLibraryReason) {
  TraceSink sink;
  std::vector<std::string>& lines = sink.lines;
  sink.Attach(*server_, 7);
  const std::string clear = "GET / HTTP/1.0\r\n\r\n";
  ASSERT_TRUE(tls_test::SendClear(sockets_.client, clear));
  ASSERT_EQ(StepHandshake(*server_, true), RSSLResult::kFailed);
  ASSERT_FALSE(lines.empty());
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      lines.back(), match,
      std::regex(R"(Sock ID=7 SSL_accept\(0x[0-9a-f]+\) --> -1 \(SSL_ERROR_SSL - (.+)\))")))
      << lines.back();
  EXPECT_EQ(match[1].str(), server_->GetErrorReason());
  server_.reset();  // its last trace line must still find the sink
}

TEST(OpenSslNotReady, ObjectReportsNotReadyEverywhere) {
  ROpenSSL::Unload();
  SocketPair sockets;
  RSSLResult result;
  ROpenSSL tls(&result, sockets.server);
  EXPECT_EQ(result, RSSLResult::kNotReady);
  EXPECT_EQ(tls.Handshake(true), RSSLResult::kNotReady);
  char buffer[4];
  EXPECT_EQ(tls.Read(buffer, sizeof buffer, &result), -1);
  EXPECT_EQ(result, RSSLResult::kNotReady);
  EXPECT_EQ(tls.Write(buffer, sizeof buffer, &result), -1);
  EXPECT_EQ(result, RSSLResult::kNotReady);
  EXPECT_EQ(tls.Shutdown(), RSSLResult::kNotReady);
  EXPECT_EQ(tls.GetCipherName(), "");
  EXPECT_EQ(tls.GetCipherBits(), 0);
  EXPECT_FALSE(tls.IsSessionReused());
  EXPECT_EQ(tls.GetErrorReason(), "");
}

using OpensslPeer = TlsTest;

TEST_F(OpensslPeer, ClientRoleAgainstOpensslServer) {
  // The tool binds a port of its own choosing, so no other process can take
  // it between a pick and the tool's bind on a busy machine.
  Child server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", base() + ".crt", "-key",
                base() + ".key", "-pass", "pass:MirbK", "-naccept", "1"});
  const std::string bound = server.RestOfLine("ACCEPT 127.0.0.1:", 20000);
  ASSERT_FALSE(bound.empty()) << server.output;
  const int port = std::stoi(bound);
  const plat::SOCKET socket = tls_test::ConnectLoopback(port);
  ASSERT_NE(socket, plat::INVALID_SOCKET);
  {
    RSSLResult result;
    ROpenSSL client(&result, socket);
    ASSERT_EQ(result, RSSLResult::kOk);
    ASSERT_EQ(StepHandshake(client, false), RSSLResult::kConnectDone);
    const std::string hello = "hello-from-velto-client\n";
    ASSERT_EQ(client.Write(hello.data(), static_cast<int>(hello.size()), &result),
              static_cast<int>(hello.size()));
    EXPECT_TRUE(server.WaitFor(hello, 5000)) << server.output;
    server.Send("greetings-from-the-tool\n");
    EXPECT_EQ(ReadSome(client, 24), "greetings-from-the-tool\n");
  }
  plat::closesocket(socket);
}

TEST_F(OpensslPeer, ServerRoleAgainstOpensslClient) {
  Listener listener;
  Child client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listener.port)});
  const plat::SOCKET socket = listener.Accept(5000);
  ASSERT_NE(socket, plat::INVALID_SOCKET) << client.output;
  {
    RSSLResult result;
    ROpenSSL server(&result, socket);
    ASSERT_EQ(StepHandshake(server, true), RSSLResult::kAcceptDone);
    ASSERT_TRUE(client.WaitFor("CN = first.example", 5000)) << client.output;
    client.Send("hello-from-the-tool\n");
    EXPECT_EQ(ReadSome(server, 20), "hello-from-the-tool\n");
    const std::string reply = "220-greetings-from-velto\n";
    ASSERT_EQ(server.Write(reply.data(), static_cast<int>(reply.size()), &result),
              static_cast<int>(reply.size()));
    EXPECT_TRUE(client.WaitFor(reply, 5000)) << client.output;
  }
  plat::closesocket(socket);
}

}  // namespace
