#include "server/session/session_hook_stub.h"

#include <gtest/gtest.h>

#include "server/session/event_hook_test_fixture.h"

namespace {

class SessionHookStubTest : public EventHookFixture {
 protected:
  std::unique_ptr<RSessionHook> Hook() {
    RSessionHookInfo info;
    info.sessionNumber = 77;
    info.localPort = 2121;
    info.domainID = 3;
    info.clientAddress = "10.0.0.9";
    info.localAddress = "127.0.0.1";
    return CreateStubSessionHook(info);
  }
};

TEST_F(SessionHookStubTest, NoLibraryNoHook) {
  EXPECT_EQ(Hook(), nullptr);  // no handler
  Load({});
  EXPECT_EQ(Hook(), nullptr);  // a handler without libraries
}

// What the session gets back for each answer of the library.
TEST_F(SessionHookStubTest, AnswersAndTextsReachTheSession) {
  Load({first_});
  HookProbe probe(first_);
  std::unique_ptr<RSessionHook> hook = Hook();
  ASSERT_NE(hook, nullptr);
  struct Case {
    int event;
    std::uint16_t answer;
    const char* reply;
    const char* rewrite;
    const char* text;
    int expected;
    const char* textBack;
    const char* replyBack;
    const char* seen;  // the record's text as the library got it
  };
  const Case cases[] = {
      {kHookCommand, VHOOK_GoOn, nullptr, nullptr, "NOOP", kHookGoOn, "NOOP", "", "NOOP"},
      {kHookCommand, VHOOK_GoOn, nullptr, "SYST", "NOOP", kHookGoOn, "SYST", "", "NOOP"},
      {kHookCommand, VHOOK_SendReplyText, "200 Mine.\n200 Too.", nullptr, "NOOP", kHookReplaced, "NOOP",
       "200 Mine.\n200 Too.", "NOOP"},
      {kHookCommand, VHOOK_SendReplyText, "", nullptr, "NOOP", kHookGoOn, "NOOP", "", "NOOP"},
      {kHookReply, VHOOK_GoOn, nullptr, "200 Rewritten.", "200 Command okay.", kHookGoOn, "200 Rewritten.", "",
       "200 Command okay."},
      // News events never wait and are never answered.
      {kHookLoggedIn, VHOOK_Hold, nullptr, nullptr, "", kHookGoOn, "", "", ""},
      {kHookConnect, VHOOK_SendReplyText, "500 No.", nullptr, "5.2.0.0", kHookGoOn, "5.2.0.0", "", "5.2.0.0"},
      // SITE PSWD reaches the library masked; the session keeps the real line.
      {VHOOK_BeforeSITE, VHOOK_GoOn, nullptr, nullptr, "PSWD old new", kHookGoOn, "PSWD old new", "",
       "PSWD xxxxx xxxxx"},
  };
  for (const Case& c : cases) {
    probe.Answer(c.answer, c.reply, c.rewrite);
    std::string text = c.text;
    EXPECT_EQ(hook->Raise(c.event, text), c.expected) << c.event << " " << c.text;
    EXPECT_EQ(text, c.textBack) << c.event << " " << c.text;
    EXPECT_EQ(hook->ReplyText(), c.replyBack) << c.event << " " << c.text;
    EXPECT_EQ(probe.CText(112, 512), c.seen) << c.event << " " << c.text;
    EXPECT_EQ(probe.U32(0), static_cast<std::uint32_t>(c.event));
  }
  EXPECT_EQ(probe.U32(8), 77u);
  EXPECT_EQ(probe.U32(1140), 3u);
}

// Progress and end events carry the transfer's figures in the record.
TEST_F(SessionHookStubTest, TransferEventsCarryTheirFigures) {
  Load({first_});
  HookProbe probe(first_);
  std::unique_ptr<RSessionHook> hook = Hook();
  ASSERT_NE(hook, nullptr);
  struct Case {
    int event;
    RHookTransfer transfer;
    const char* type;
  } cases[] = {
      {VHOOK_UploadProgress, {0, 3001, 65536, "c:\\ftp\\up.bin", false}, "BINARY"},
      {VHOOK_UploadFailed, {VHOOK_FailQuota, 4005, 0x100000005ull, "c:\\ftp\\up.bin", false}, "BINARY"},
      {VHOOK_DownloadDone, {0, 17, 10, "c:\\ftp\\a.txt", true}, "ASCII"},
  };
  for (const Case& c : cases) {
    hook->RaiseTransfer(c.event, c.transfer);
    EXPECT_EQ(probe.U32(0), static_cast<std::uint32_t>(c.event));
    EXPECT_EQ(probe.U32(4), static_cast<std::uint32_t>(c.transfer.subEvent)) << c.event;
    EXPECT_EQ(probe.U32(84), c.transfer.durationMs) << c.event;
    EXPECT_EQ(probe.U32(88), static_cast<std::uint32_t>(c.transfer.bytes)) << c.event;     // SizeLow
    EXPECT_EQ(probe.U32(1144), static_cast<std::uint32_t>(c.transfer.bytes >> 32)) << c.event;  // SizeHigh
    EXPECT_EQ(probe.CText(112, 512), c.transfer.realPath) << c.event;
    EXPECT_EQ(probe.CText(624, 512), c.type) << c.event;
  }
}

// A held command: notifications wait, and asking again gives the held
// record back to the libraries and the text they leave to the session.
TEST_F(SessionHookStubTest, HeldCommandResumesWithItsRecord) {
  Load({first_});
  HookProbe probe(first_);
  std::unique_ptr<RSessionHook> hook = Hook();
  ASSERT_NE(hook, nullptr);
  hook->SetUser("bob");
  probe.Answer(VHOOK_Hold);
  std::string text = "DELE a.txt";
  ASSERT_EQ(hook->Raise(kHookCommand, text), kHookHold);
  hook->QueueSocketEvent(5, 1, 0);

  probe.Answer(VHOOK_GoOn, nullptr, "DELE b.txt");
  std::string again = "ignored";
  EXPECT_EQ(hook->RaiseAgain(again), kHookGoOn);
  EXPECT_EQ(again, "DELE b.txt");
  EXPECT_EQ(probe.CText(112, 512), "DELE a.txt");
  EXPECT_EQ(probe.CText(12, 40), "bob");
  // The notifications that waited come back for replay.
  std::uint32_t socket = 0;
  std::uint8_t event = 0, code = 0;
  ASSERT_TRUE(hook->NextSocketEvent(socket, event, code));
  EXPECT_EQ(socket, 5u);
}

}  // namespace
