// The client and the server's own wire code agree: what the client frames
// the server's collector reads as meant, and what the server's reply writer
// makes the client reads back line for line.
#include <gtest/gtest.h>

#include "admin/client/admin_codecs.h"
#include "admin/client/client_ftp.h"
#include "admin/client/command_block.h"
#include "admin/client/scripted_server.h"
#include "server/admin/admin_reply.h"
#include "server/admin/admin_request.h"

namespace {

using Lines = std::vector<std::string>;

// What the server accepts in one request comes back in a reply (an
// account's rules, a domain's lists): the client's bounds must hold it.
static_assert(ClientFTP::kMaxReplyLines >= RAdminRequestCollector::kMaxLines);
static_assert(ClientFTP::kMaxHeldBytes >= RAdminRequestCollector::kMaxBytes);

TEST(WireAgreement, ServerCollectsWhatTheClientFrames) {
  const Lines cases[] = {
      {},
      {"Command=Online"},
      {"IP=0.0.0.0", "PortNo=21", "User=bob", "Note=a = b | c", "Access=/srv/x|RL"},
  };
  for (const Lines& lines : cases) {
    RAdminRequestCollector collector;
    const Lines framed = AdminClientFraming("SETUSERSETUP", lines);
    for (std::size_t i = 0; i < framed.size(); ++i) {
      const auto step = collector.Add(framed[i]);
      EXPECT_EQ(step, i + 1 == framed.size() ? RAdminRequestCollector::Step::kComplete
                                             : RAdminRequestCollector::Step::kWaiting);
    }
    RAdminRequest request(collector.Take());
    EXPECT_EQ(request.commandLine(), "SETUSERSETUP");
    ASSERT_EQ(request.pairs().size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const auto kv = SplitKeyValue(lines[i]);
      EXPECT_EQ(request.pairs()[i].key, kv[0]);
      EXPECT_EQ(request.pairs()[i].value, lines[i].substr(lines[i].find('=') + 1));
    }
  }
}

class WireReplyTest : public admin_test::AdminWindowFixture {};

TEST_F(WireReplyTest, ClientReadsWhatTheServerWrites) {
  RAdminReply reply;
  reply.Add("Security", true).Add("MaxNrUsers", -1).Add("ReplyHello", "two\r\nlines");
  reply.AddFields("Domain", {Field("Main"), FreeText("a|b"), Field(21)});
  const Lines written = reply.Take();
  RAdminReply notification = RAdminReply::Notification("Status");
  notification.Add("Server", "Online");
  const Lines pushed = notification.Take();

  server_->onRequest = [&](const admin_test::SeenRequest&) { return written; };
  ClientFTP c(window_, admin_test::kStateMsg, admin_test::kReplyMsg, admin_test::kSocketMsg, 5);
  c.SetServer("127.0.0.1", server_->port(), false, "admin", "secret");
  auto block = std::make_unique<FTPCommandBlock>();
  block->Type = kReqGetServerSetup;
  block->NodeID = 5;
  c.Submit(std::move(block));
  ASSERT_TRUE(PumpUntil([&] { return blocks_.size() == 1; }));
  server_->Push(pushed);
  ASSERT_TRUE(PumpUntil([&] { return blocks_.size() == 2; }));

  EXPECT_EQ(blocks_[0]->Code, 200);
  EXPECT_EQ(blocks_[0]->Lines, (Lines{"Security=1", "MaxNrUsers=-1", "ReplyHello=two  lines", "Domain=Main|a!b|21"}));
  EXPECT_EQ(SplitKeyFields(blocks_[0]->Lines[3]), (Lines{"Domain", "Main", "a!b", "21"}));
  EXPECT_EQ(blocks_[1]->Code, 900);
  EXPECT_EQ(blocks_[1]->Lines, (Lines{"Type=Status", "Server=Online"}));
}

}  // namespace
