/*
 * Runs ClientFTP against a scripted server and checks the commands the server saw, the states and
 * blocks posted to the owner window, and the bytes still held. A test sets the server's replies,
 * submits a block and then waits in PumpUntil, because socket events, states and finished replies
 * all travel as window messages. The history in states_ matters as much as the current state,
 * since a failure state is soon followed by NotConnected. The second fixture repeats the login
 * with TLS set up.
 */
#include "admin/client/client_ftp.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "admin/client/scripted_server.h"
#include "common/build_sizes.h"
#include "common/net/tls_test_support.h"

namespace {

using admin_test::SeenRequest;
using S = ClientFTPState;
using Lines = std::vector<std::string>;

class ClientFtpTest : public admin_test::AdminWindowFixture {
 protected:
  // The default host equals kLoopbackHost, so useSSL has no effect there and the login runs in
  // clear. Tests that want TLS pass "localhost", which is a different string and so does not count
  // as loopback.
  std::unique_ptr<ClientFTP> MakeClient(const std::string& host = "127.0.0.1", bool useSSL = true,
                                        const std::string& password = "secret") {
    auto c = std::make_unique<ClientFTP>(window_, admin_test::kStateMsg, admin_test::kReplyMsg,
                                         admin_test::kSocketMsg, 7);
    c->SetServer(host, server_->port(), useSSL, "admin", password);
    return c;
  }
  static std::unique_ptr<FTPCommandBlock> Block(std::uint8_t type, std::int32_t node = 7, Lines lines = {},
                                                std::uint8_t expand = 0) {
    auto b = std::make_unique<FTPCommandBlock>();
    b->Type = type;
    b->NodeID = node;
    b->Lines = std::move(lines);
    b->Expand = expand;
    return b;
  }
  // Waits for either end of a login, so a refused one fails here instead of waiting on for Ready.
  // NotConnected is also the state before the first connect, so a connect must be submitted before
  // this is called.
  bool LoggedIn(ClientFTP& c) {
    return PumpUntil([&] { return c.GetLoginState() == S::Ready || c.GetLoginState() == S::NotConnected; }) &&
           c.GetLoginState() == S::Ready;
  }
};

TEST_F(ClientFtpTest, LoopbackLoginSkipsTlsAndLearnsLevelAndVersion) {
  auto c = MakeClient();
  c->Submit(Block(kReqConnect));
  ASSERT_TRUE(LoggedIn(*c));
  EXPECT_EQ(server_->commands, (Lines{"USER admin", "PASS secret", "SITE MAINTENANCE"}));
  EXPECT_EQ(c->GetAdminLevel(), 1);
  EXPECT_EQ(c->version(), 1);
  EXPECT_TRUE(c->IsLoggedIn());
  EXPECT_FALSE(c->tls_active());
  // Connecting, Connected, SendUser, UserSent, PassSent, MaintenanceSent, Ready. The 3 of AuthSent
  // is absent because the loopback host is never asked for TLS.
  EXPECT_EQ(states_, (std::vector<int>{1, 2, 4, 5, 6, 7, 8}));
  EXPECT_TRUE(blocks_.empty()) << "login replies are never posted";
}

TEST_F(ClientFtpTest, LevelReplies) {
  struct Case {
    Lines reply;
    int level;
    int version;
  };
  // The level is one more than the last digit of the code: 231 gives 2 and 233 gives 4. The
  // version comes from a line of the same reply, with its key in either case, and stays -1 when no
  // such line arrives.
  const Case cases[] = {
      {{"231-Switching to GROUP MAINTENANCE mode.", "231 Version=1"}, 2, 1},
      {{"232 Switching to DOMAIN MAINTENANCE mode."}, 3, -1},
      {{"233-Switching to READ-ONLY MAINTENANCE mode.", "233 version=7"}, 4, 7},
  };
  for (const Case& k : cases) {
    server_->maintenanceReply = k.reply;
    auto c = MakeClient();
    c->Submit(Block(kReqConnect));
    ASSERT_TRUE(LoggedIn(*c)) << k.reply[0];
    EXPECT_EQ(c->GetAdminLevel(), k.level) << k.reply[0];
    EXPECT_EQ(c->version(), k.version) << k.reply[0];
  }
}

TEST_F(ClientFtpTest, LoginRefusals) {
  struct Case {
    const char* password;
    Lines userReply;
    Lines maintenanceReply;
    S failed;
  };
  // Each row stops the login one step apart from the others: at PASS, at USER and at SITE
  // MAINTENANCE. The maintenance reply of the first two rows is never reached.
  const Case cases[] = {
      {"wrong", {"331 Password required"}, {"230 ok"}, S::PasswordRefused},
      {"secret", {"530 Not logged in"}, {"230 ok"}, S::LoginRefused},
      {"secret", {"331 Password required"}, {"550 Permission denied."}, S::MaintenanceRefused},
  };
  for (const Case& k : cases) {
    server_->userReply = k.userReply;
    server_->maintenanceReply = k.maintenanceReply;
    states_.clear();
    auto c = MakeClient("127.0.0.1", true, k.password);
    c->Submit(Block(kReqConnect));
    // The refusal state is followed by NotConnected, so it is looked up among the posted states;
    // GetLoginState could already have moved on.
    ASSERT_TRUE(PumpUntil([&] { return SawState(k.failed); })) << int(k.failed);
    ASSERT_TRUE(PumpUntil([&] { return states_.back() == 0; }));
    EXPECT_FALSE(c->IsConnected());
    EXPECT_FALSE(c->IsLoggedIn());
  }
}

TEST_F(ClientFtpTest, UserAnsweredWith230SkipsPassAndMultiLineGreetingIsReadWhole) {
  // The middle line carries no code and still belongs to the greeting, which ends only at "220 "
  // with a blank. USER may be sent only after that line.
  server_->greeting = {"220-Welcome", "  to the scripted server", "220 Ready"};
  server_->userReply = {"230 No password needed"};
  auto c = MakeClient();
  c->Submit(Block(kReqConnect));
  ASSERT_TRUE(LoggedIn(*c));
  EXPECT_EQ(server_->commands, (Lines{"USER admin", "SITE MAINTENANCE"}));
}

TEST_F(ClientFtpTest, GreetingAbove299RefusesLogin) {
  server_->greeting = {"421 Too many users"};
  auto c = MakeClient();
  c->Submit(Block(kReqConnect));
  ASSERT_TRUE(PumpUntil([&] { return SawState(S::LoginRefused); }));
  // A greeting of 421 ends the login before USER, so the user name never leaves the client.
  EXPECT_TRUE(server_->commands.empty());
}

TEST_F(ClientFtpTest, RequestsWaitThroughLoginAndAreFramed) {
  server_->onRequest = [](const SeenRequest& r) -> Lines {
    if (r.word == "GETUSERSETUP") return {"200-User=bob", "200-HomeDir=/srv/bob", "200 EncryptPasswords=1"};
    if (r.word == "MASTERWIZARD") return {"200-DomainID=3", "220 Wizard settings saved"};
    return {"220 Server command OK"};
  };
  auto c = MakeClient();
  c->Submit(Block(kReqGetUserSetup, 11, {"IP=0.0.0.0", "PortNo=21", "User=bob"}, 1));
  c->Submit(Block(kReqOnline, 12));
  c->Submit(Block(kReqMasterWizard, 13));
  ASSERT_TRUE(PumpUntil([&] { return blocks_.size() == 3; }));
  ASSERT_EQ(server_->requests.size(), 3u);
  EXPECT_EQ(server_->requests[0].word, "GETUSERSETUP");
  EXPECT_EQ(server_->requests[0].lines, (Lines{"IP=0.0.0.0", "PortNo=21", "User=bob"}));
  // The block for kReqOnline had no lines; its row in VELTO_ADMIN_REQUESTS supplies both the
  // shared word and the Command line that tells the server commands apart.
  EXPECT_EQ(server_->requests[1].word, "SERVERCOMMAND");
  EXPECT_EQ(server_->requests[1].lines, (Lines{"Command=Online"}));

  // The request block itself comes back as the reply, which is how the receiver learns the type,
  // node and expansion it asked with. Only Code and Lines are new.
  const FTPCommandBlock& reply = *blocks_[0];
  EXPECT_EQ(reply.Type, kReqGetUserSetup);
  EXPECT_EQ(reply.NodeID, 11);
  EXPECT_EQ(reply.Expand, 1);
  EXPECT_EQ(reply.Code, 200);
  EXPECT_EQ(reply.Lines, (Lines{"User=bob", "HomeDir=/srv/bob", "EncryptPasswords=1"}));
  EXPECT_EQ(blocks_[1]->Code, 220);
  EXPECT_EQ(blocks_[1]->Lines, (Lines{"Server command OK"}));
  // A reply's code is its first line's, whatever code closes it.
  EXPECT_EQ(blocks_[2]->Code, 200);
  EXPECT_EQ(blocks_[2]->Lines, (Lines{"DomainID=3", "Wizard settings saved"}));
  EXPECT_EQ(c->GetLoginState(), S::Ready);
}

TEST_F(ClientFtpTest, IdenticalRequestsMergeDifferentOnesQueue) {
  auto c = MakeClient();
  c->Submit(Block(kReqConnect));
  ASSERT_TRUE(LoggedIn(*c));
  // The server holds the status reply back while more requests arrive.
  std::vector<SeenRequest> held;
  // An empty result sends nothing, so the client stays in Waiting and everything submitted later
  // has to merge or queue.
  server_->onRequest = [&](const SeenRequest& r) -> Lines {
    held.push_back(r);
    return {};
  };
  c->Submit(Block(kReqGetStatusInfo));
  c->Submit(Block(kReqGetStatusInfo, 7, {}, 1));  // in flight: merged, expansion kept
  c->Submit(Block(kReqGetDomainList));
  c->Submit(Block(kReqGetDomainList, 7, {}, 1));  // queued: merged
  c->Submit(Block(kReqGetDomainList, 8));         // another node: queued
  c->Submit(Block(kReqSetUserSetup, 9, {"User=a", "Disable=0"}));
  c->Submit(Block(kReqSetUserSetup, 9, {"User=a", "Disable=1"}));  // a newer save is kept
  // Seven submits, less one in flight and two merged, leave four: the domain list for node 7, the
  // one for node 8 and both saves. The saves differ in their lines, so neither replaces the other.
  EXPECT_EQ(c->queued_requests(), 4u);
  ASSERT_TRUE(PumpUntil([&] { return held.size() == 1; }));
  // The handler changes before the held reply goes out, because that reply releases the next
  // request, which the old handler would leave unanswered.
  server_->onRequest = [](const SeenRequest&) -> Lines { return {"200 OK"}; };
  server_->Push({"200 StatTransfers=0"});
  ASSERT_TRUE(PumpUntil([&] { return blocks_.size() == 5; }));
  EXPECT_EQ(blocks_[0]->Type, kReqGetStatusInfo);
  EXPECT_EQ(blocks_[0]->Expand, 1);
  EXPECT_EQ(blocks_[1]->Type, kReqGetDomainList);
  EXPECT_EQ(blocks_[1]->Expand, 1);
  EXPECT_EQ(blocks_[2]->NodeID, 8);
  ASSERT_EQ(server_->requests.size(), 5u);
  EXPECT_EQ(server_->requests[3].lines, (Lines{"User=a", "Disable=0"}));
  EXPECT_EQ(server_->requests[4].lines, (Lines{"User=a", "Disable=1"}));
}

TEST_F(ClientFtpTest, NotificationDuringWaitIsItsOwnBlock) {
  auto c = MakeClient();
  c->Submit(Block(kReqConnect));
  ASSERT_TRUE(LoggedIn(*c));
  server_->onRequest = [&](const SeenRequest&) -> Lines {
    // The notification closes at "900 " with a blank, and the two 200 lines after it are the
    // awaited reply. The client must put the request aside and return to it, or the lines of both
    // would end up in one block.
    return {"900-Type=Status", "900 Server=Online", "200-StatBandwidth=1|2", "200 StatTransfers=3"};
  };
  c->Submit(Block(kReqGetStatusInfo));
  ASSERT_TRUE(PumpUntil([&] { return blocks_.size() == 2; }));
  EXPECT_EQ(blocks_[0]->Type, kReqNotification);
  EXPECT_EQ(blocks_[0]->Code, 900);
  EXPECT_EQ(blocks_[0]->NodeID, 7);
  EXPECT_EQ(blocks_[0]->Lines, (Lines{"Type=Status", "Server=Online"}));
  EXPECT_EQ(blocks_[1]->Type, kReqGetStatusInfo);
  EXPECT_EQ(blocks_[1]->Lines, (Lines{"StatBandwidth=1|2", "StatTransfers=3"}));
  EXPECT_EQ(c->GetLoginState(), S::Ready);
  // A single-line notification while idle.
  server_->Push({"900 Type=DomainStat"});
  ASSERT_TRUE(PumpUntil([&] { return blocks_.size() == 3; }));
  EXPECT_EQ(blocks_[2]->Lines, (Lines{"Type=DomainStat"}));
  EXPECT_EQ(c->GetLoginState(), S::Ready);
}

TEST_F(ClientFtpTest, LostConnectionKeepsQueueAndReportsLoggedIn) {
  auto c = MakeClient();
  c->Submit(Block(kReqConnect));
  ASSERT_TRUE(LoggedIn(*c));
  // The hyphen opens a multi-line reply that is never closed, so the request is still in flight,
  // with one line read, when the connection drops.
  server_->onRequest = [](const SeenRequest&) -> Lines { return {"200-half a reply"}; };
  c->Submit(Block(kReqGetStatusInfo));
  ASSERT_TRUE(PumpUntil([&] { return server_->requests.size() == 1; }));
  // The wait above proves only that the server saw the request; this gives the half reply time to
  // reach the client.
  Settle();
  c->Submit(Block(kReqGetDomainList));
  // Clears the login states, so that the check below shows the drop posting NotConnected alone,
  // without an error state before it.
  states_.clear();
  server_->Drop();
  ASSERT_TRUE(PumpUntil([&] { return c->GetLoginState() == S::NotConnected; }));
  EXPECT_TRUE(c->IsLoggedIn()) << "the owner learns that a logged-in connection was lost";
  EXPECT_EQ(states_, (std::vector<int>{0}));
  EXPECT_TRUE(blocks_.empty()) << "the request in flight is lost without a reply";
  EXPECT_EQ(c->queued_requests(), 1u);
  // The next connection logs in again and sends what waited.
  server_->onRequest = [](const SeenRequest&) -> Lines { return {"200 OK"}; };
  // The request left in the queue does not reconnect by itself after a loss; it goes out once a
  // connect has brought a new login.
  c->Submit(Block(kReqConnect));
  ASSERT_TRUE(PumpUntil([&] { return blocks_.size() == 1; }));
  EXPECT_EQ(blocks_[0]->Type, kReqGetDomainList);
  EXPECT_EQ(server_->accepted, 2);
}

TEST_F(ClientFtpTest, ConnectRefusedIsReported) {
  // The port is read while the server still exists. MakeClient cannot be used below for the same
  // reason: it asks server_ for the port.
  const std::uint16_t port = server_->port();
  server_.reset();  // nobody listens there any more
  auto c = std::make_unique<ClientFTP>(window_, admin_test::kStateMsg, admin_test::kReplyMsg,
                                       admin_test::kSocketMsg, 3);
  c->SetServer("127.0.0.1", port, false, "a", "b");
  c->Submit(Block(kReqGetStatusInfo, 3));
  ASSERT_TRUE(PumpUntil([&] { return SawState(S::ConnectRefused); }));
  // A failed dial does not discard the request that caused it; it waits for a later connection.
  EXPECT_EQ(c->queued_requests(), 1u);
}

TEST_F(ClientFtpTest, DisconnectAndConnectOnlyActWhenNeeded) {
  auto c = MakeClient();
  c->Submit(Block(kReqDisconnect));
  EXPECT_TRUE(states_.empty());
  c->Submit(Block(kReqConnect));
  ASSERT_TRUE(LoggedIn(*c));
  c->Submit(Block(kReqConnect));
  Settle();
  EXPECT_EQ(server_->accepted, 1);
  c->Submit(Block(kReqDisconnect));
  // Checked without pumping messages, because a disconnect takes effect inside Submit.
  EXPECT_EQ(c->GetLoginState(), S::NotConnected);
}

// Lines "<code>-<prefix><n>" for n below count, each padded to width text
// characters, closed by "<code> end".
Lines Numbered(const std::string& code, const std::string& prefix, int count, std::size_t width = 0) {
  Lines lines;
  for (int i = 0; i < count; ++i) {
    std::string text = prefix + std::to_string(i);
    // The test guards the subtraction: both sizes are unsigned, so with the default width of 0 the
    // difference would wrap to a huge count.
    if (text.size() < width) text.append(width - text.size(), 'x');
    lines.push_back(code + "-" + text);
  }
  lines.push_back(code + " end");
  return lines;
}

// A broken or hostile server: every flood closes the connection with
// ReplyTooLarge, and what the client holds stays within its bounds the
// whole time. The notifications go to a receiver that keeps every block,
// so they pile up as they would behind a receiver that has fallen behind.
// Each flood crosses its bound by far in the plain build, by a little
// under the sanitizers.
TEST_F(ClientFtpTest, FloodsCloseTheConnectionWithinTheBounds) {
  Lines notifications;
  // At 11 text bytes each these stay far below the byte bound, so it is the count of posted
  // blocks, 256, that stops them.
  for (int i = 0; i < 900; ++i) notifications.push_back("900 Type=Status");
  Lines large;
  // 100 kB each: 30 MB, or 18 MB, held if nothing bounded it.
  for (int i = 0; i < PerBuild(300, 180); ++i) {
    // One notification holds 50 * 2000 text bytes plus the 3 of "end", 100,003 in all. The bound
    // of 16,777,216 bytes is passed while the 168th is being read, before 256 blocks are posted.
    const Lines one = Numbered("900", "Line=", 50, 2000);
    large.insert(large.end(), one.begin(), one.end());
  }
  struct Case {
    const char* what;
    Lines reply;   // to the request
    Lines pushed;  // unasked
  };
  // Each row is meant to hit one bound. The second line has 4 + 2045 = 2049 characters, one over
  // kLineSize. The many short lines total under 2 MB when they pass 100,000, and the
  // 2000-character lines pass the byte bound after fewer than 9,000.
  const Case cases[] = {
      {"an endless line", {"200-" + std::string(4 * 1024 * 1024, 'x')}, {}},
      {"one line past the longest", {"200 " + std::string(ClientFTP::kLineSize - 3, 'x')}, {}},
      {"a reply past the most lines", Numbered("200", "User=user", PerBuild(200'000, 110'000)), {}},
      {"a reply past the most bytes", Numbered("200", "Line=", PerBuild(20'000, 9'000), 2000), {}},
      {"900 notifications", {}, notifications},
      {"300 notifications of 100 kB", {}, large},
  };
  // Checks the smaller counts used under the sanitizers: they must still cross their bounds, and
  // 180 notifications must stay under the block bound so that bytes decide that row.
  static_assert(110'000 > ClientFTP::kMaxReplyLines && 9'000 * 2000 > ClientFTP::kMaxHeldBytes &&
                180 * 50 * 2000 > ClientFTP::kMaxHeldBytes && 180 < ClientFTP::kMaxPostedBlocks);
  // Leaves the server room to write the 4 MiB line in one piece.
  server_->lineSize = 8 * 1024 * 1024;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A ReplyTooLarge left over from the previous row would satisfy the check below without this
    // row having caused it.
    states_.clear();
    blocks_.clear();
    auto c = MakeClient();
    c->Submit(Block(kReqConnect));
    ASSERT_TRUE(LoggedIn(*c));
    // The handler stays with the server after this loop and its table are gone, so it keeps its
    // own copy of the reply.
    server_->onRequest = [reply = k.reply](const SeenRequest&) { return reply; };
    if (k.pushed.empty()) c->Submit(Block(kReqGetUserList));
    else server_->Push(k.pushed);
    std::size_t held = 0;
    EXPECT_TRUE(PumpUntil([&] {
      // Samples the peak at each check of the condition, since the final value alone would not
      // show a bound passed on the way.
      held = std::max(held, c->held_bytes());
      return c->GetLoginState() == S::NotConnected;
    }));
    EXPECT_TRUE(SawState(S::ReplyTooLarge));
    EXPECT_LE(held, ClientFTP::kMaxHeldBytes);
    EXPECT_LE(blocks_.size(), ClientFTP::kMaxPostedBlocks);
    if (k.pushed.empty()) {
      EXPECT_TRUE(blocks_.empty()) << "no part of the reply is delivered";
    }
    // Deleting the blocks lowers the counts through the backlog they share with the client, even
    // though the connection has closed. Zero bytes afterwards also shows that the partly read
    // reply was dropped.
    blocks_.clear();
    EXPECT_EQ(c->posted_blocks(), 0u) << "deleted blocks give their share back";
    EXPECT_EQ(c->held_bytes(), 0u);
  }
}

// What a real server sends at its largest still arrives whole: a line of
// the longest length, a big account list, and a stream of notifications
// that the receiver keeps up with.
TEST_F(ClientFtpTest, LargestRealRepliesAndNotificationsArrive) {
  auto c = MakeClient();
  c->Submit(Block(kReqConnect));
  ASSERT_TRUE(LoggedIn(*c));
  // Exactly kLineSize characters, 4 + 2044 = 2048: one fewer than the line that closes the
  // connection in the flood test.
  const std::string longest = "200 " + std::string(ClientFTP::kLineSize - 4, 'x');
  const Lines users = Numbered("200", "User=member", 20'000);
  server_->onRequest = [&](const SeenRequest& r) { return r.word == "GETUSERLIST" ? users : Lines{longest}; };
  c->Submit(Block(kReqGetServerSetup));
  c->Submit(Block(kReqGetUserList));
  ASSERT_TRUE(PumpUntil([&] { return blocks_.size() == 2; }));
  EXPECT_EQ(blocks_[0]->Lines, (Lines{longest.substr(4)}));
  // The closing "200 end" counts as a line too, so there are 20,001 and the last numbered one is
  // at index 19,999.
  ASSERT_EQ(blocks_[1]->Lines.size(), users.size());
  EXPECT_EQ(blocks_[1]->Lines[19'999], "User=member19999");

  Lines notifications;
  for (int i = 0; i < 900; ++i) notifications.push_back("900 Type=Status");
  server_->Push(notifications);
  // blocks_ still holds the two replies checked above, so the total to reach is 2 + 900 = 902.
  // Emptying it at each check returns the shares; keeping them all would pass the bound of 256.
  std::size_t seen = 0;
  ASSERT_TRUE(PumpUntil([&] {
    seen += blocks_.size();
    blocks_.clear();  // handled and deleted, as the settings cache does
    return seen == 2 + notifications.size();
  }));
  EXPECT_FALSE(SawState(S::ReplyTooLarge));
  EXPECT_EQ(c->GetLoginState(), S::Ready);
}

// The login lines a server saw from the first AUTH M or USER on: the TLS
// hello that a plain port receives first may hold bytes that read as a
// printable line.
Lines LoginLines(const Lines& commands) {
  for (std::size_t i = 0; i < commands.size(); ++i)
    if (commands[i] == "AUTH M" || commands[i].starts_with("USER ")) return Lines(commands.begin() + i, commands.end());
  // A login that never got this far gives an empty list, which fails the comparison in the caller.
  return {};
}

class ClientFtpTlsTest : public ClientFtpTest {
 protected:
  void SetUp() override {
    ClientFtpTest::SetUp();
    tls_test::ResetTls();  // earlier connections bound the libraries without a certificate
    // The pair lives in folder_, a member, so each test gets its own and the files are still there
    // when TearDown resets the libraries.
    tls_test::InitTlsWithNewPair(folder_);
  }
  void TearDown() override {
    ClientFtpTest::TearDown();
    tls_test::ResetTls();
  }
  tls_test::TempFolder folder_;
};

TEST_F(ClientFtpTlsTest, AuthMAfterFailedImplicitTls) {
  ASSERT_TRUE(ClientFTP::TlsAvailable());
  server_->acceptAuth = true;
  // With this host the client first tries a TLS handshake on connect. The server expects plain
  // text, so that fails, and the client dials again and asks with AUTH M.
  auto c = MakeClient("localhost");
  c->Submit(Block(kReqConnect));
  ASSERT_TRUE(LoggedIn(*c)) << ::testing::PrintToString(states_) << ::testing::PrintToString(server_->commands);
  EXPECT_TRUE(c->tls_active());
  EXPECT_TRUE(server_->tls_up());
  EXPECT_EQ(server_->accepted, 2) << "implicit TLS failed, then a plain dial";
  EXPECT_EQ(LoginLines(server_->commands), (Lines{"AUTH M", "USER admin", "PASS secret", "SITE MAINTENANCE"}));
}

TEST_F(ClientFtpTlsTest, ImplicitTls) {
  server_->implicitTls = true;
  auto c = MakeClient("localhost");
  c->Submit(Block(kReqConnect));
  ASSERT_TRUE(LoggedIn(*c));
  EXPECT_TRUE(c->tls_active());
  EXPECT_EQ(server_->accepted, 1);
  // Compared without LoginLines: the server takes the hello as TLS from the start, so none of its
  // bytes turn up among the commands.
  EXPECT_EQ(server_->commands, (Lines{"USER admin", "PASS secret", "SITE MAINTENANCE"}));
}

TEST_F(ClientFtpTlsTest, RefusedAuthGoesOnInClearAndNoSslSkipsTls) {
  // acceptAuth is not set here, so AUTH M is refused and the login continues with USER,
  // unencrypted.
  auto c = MakeClient("localhost");
  c->Submit(Block(kReqConnect));
  ASSERT_TRUE(LoggedIn(*c));
  EXPECT_FALSE(c->tls_active());
  EXPECT_EQ(LoginLines(server_->commands), (Lines{"AUTH M", "USER admin", "PASS secret", "SITE MAINTENANCE"}));

  server_->commands.clear();
  // The first client's dials are already counted, so only the difference shows that the client
  // without TLS dials once.
  const int before = server_->accepted;
  auto plain = MakeClient("localhost", false);
  plain->Submit(Block(kReqConnect));
  ASSERT_TRUE(LoggedIn(*plain));
  EXPECT_EQ(server_->accepted, before + 1);
  EXPECT_EQ(server_->commands, (Lines{"USER admin", "PASS secret", "SITE MAINTENANCE"}));
}

}  // namespace
