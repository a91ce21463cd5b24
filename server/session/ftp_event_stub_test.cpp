/*
 * Runs RFTPEventStub against probe libraries and checks both directions: what a library reads in
 * the record, and what the stub makes of the library's answer. Start loads the libraries before it
 * builds the stub; a test then scripts an answer with HookProbe::Answer, raises an event and
 * compares the stub's answer and texts with what the probe saw. A scripted answer stays in force
 * until it is replaced, and the stub's record carries its fields from one event to the next, so
 * the order of steps within a test matters.
 */
#include "server/session/ftp_event_stub.h"

#include <gtest/gtest.h>

#include "server/session/event_hook_test_fixture.h"

namespace {

constexpr std::uint32_t kSession = 4242;

class HookStubTest : public EventHookFixture {
 protected:
  // One library, or two with both = true; a stub built afterwards.
  void Start(bool both = false) {
    Load(both ? std::vector<std::string>{first_, second_} : std::vector<std::string>{first_});
    one_ = std::make_unique<HookProbe>(first_);
    // Both probes are made even when one library is loaded, so a test can touch two_ without a
    // null check.
    two_ = std::make_unique<HookProbe>(second_);
    // The stub decides in its constructor whether it is active. Built before Load, it would stay
    // inactive and raise nothing.
    stub_ = std::make_unique<RFTPEventStub>(kSession, 2121, 7, "10.0.0.9", "127.0.0.1");
    ASSERT_TRUE(stub_->active());
  }

  std::unique_ptr<HookProbe> one_;
  std::unique_ptr<HookProbe> two_;
  std::unique_ptr<RFTPEventStub> stub_;
};

TEST_F(HookStubTest, LibrariesGetTheDocumentedRecord) {
  Start();
  stub_->SetUser("joe");
  stub_->SetDuration(1500);
  // Needs more than 32 bits, so both halves show: 0x23456789 is expected at offset 88 and 1 at
  // offset 1144.
  stub_->SetSize(0x123456789ull);
  stub_->SetText("C:\\ftp\\a.bin");
  stub_->SetText2("BINARY");
  EXPECT_EQ(stub_->Raise(VHOOK_UploadFailed, VHOOK_FailQuota), kHookGoOn);
  const HookProbe& p = *one_;
  // The arguments are byte offsets and field sizes, written out so that a moved or resized field
  // fails here. The texts follow one another: 12 + 40 = 52, 52 + 16 = 68, 112 + 512 = 624.
  EXPECT_EQ(p.U32(0), 13u);
  EXPECT_EQ(p.U32(4), 3u);
  EXPECT_EQ(p.U32(8), kSession);
  EXPECT_EQ(p.CText(12, 40), "joe");
  EXPECT_EQ(p.CText(52, 16), "10.0.0.9");
  EXPECT_EQ(p.CText(68, 16), "127.0.0.1");
  EXPECT_EQ(p.U32(84), 1500u);
  EXPECT_EQ(p.U32(88), 0x23456789u);
  // The stub itself sets neither the window, the message nor PostAnswer; they have to be in the
  // copy by the time the library reads it.
  EXPECT_EQ(p.U32(92), window_);
  EXPECT_EQ(p.U32(96), kAnswerMessage);
  EXPECT_EQ(p.U64(104), 0u);  // ReplyText is null on entry
  EXPECT_EQ(p.CText(112, 512), "C:\\ftp\\a.bin");
  EXPECT_EQ(p.CText(624, 512), "BINARY");
  EXPECT_EQ(p.U32(1136), 2121u);
  EXPECT_EQ(p.U32(1140), 7u);
  EXPECT_EQ(p.U32(1144), 1u);
  EXPECT_NE(p.U64(1152), 0u);  // PostAnswer

  // Fields keep their values until set again; overlong texts are cut.
  stub_->SetText(std::string(600, 'x'));
  stub_->Raise(VHOOK_Disconnect);
  EXPECT_EQ(p.CText(12, 40), "joe");
  // The field holds 512 bytes and the last is kept for the NUL, so 511 of the 600 characters
  // arrive.
  EXPECT_EQ(p.CText(112, 512), std::string(511, 'x'));
  EXPECT_EQ(p.CText(624, 512), "BINARY");
}

TEST_F(HookStubTest, AnswersByEvent) {
  Start();
  struct Case {
    int event;
    std::uint16_t answer;
    const char* reply;
    HookAnswer expected;
    const char* replyText;
  } const cases[] = {
      {VHOOK_Command, 0, nullptr, kHookGoOn, ""},
      {VHOOK_Command, 9, "ignored", kHookGoOn, ""},
      {VHOOK_Command, VHOOK_SendReplyText, "550 Not today\n550 Really", kHookReplaced, "550 Not today\n550 Really"},
      {VHOOK_BeforeDELE, VHOOK_SendReplyText, "550 No\r\n", kHookReplaced, "550 No\n"},
      // A refusal without a text would leave the client without a reply.
      {VHOOK_BeforeDELE, VHOOK_SendReplyText, nullptr, kHookGoOn, ""},
      {VHOOK_BeforeDELE, VHOOK_SendReplyText, "", kHookGoOn, ""},
      {VHOOK_BeforeRETR, VHOOK_Hold, nullptr, kHookHold, ""},
      // News never waits and is never replaced.
      {VHOOK_Login, VHOOK_SendReplyText, "550 x", kHookGoOn, ""},
      {VHOOK_Maintenance, VHOOK_Hold, nullptr, kHookGoOn, ""},
  };
  // One stub serves all rows, so a row with an empty reply text also shows that Raise clears what
  // an earlier row left.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.event << " answered " << c.answer);
    one_->Answer(c.answer, c.reply);
    EXPECT_EQ(stub_->Raise(c.event), c.expected);
    EXPECT_EQ(stub_->replyText(), c.replyText);
    EXPECT_EQ(stub_->holding(), c.expected == kHookHold);
    // Drops the held event, or holding() would still be true in the news rows that follow. The
    // probe answers with a hold again here, which Resume turns into kHookGoOn.
    if (stub_->holding()) stub_->Resume();
  }
}

TEST_F(HookStubTest, LibrariesMayRewriteTheTexts) {
  Start();
  stub_->SetCommandLine("CWD /a");
  one_->Answer(0, nullptr, "CWD /b");
  stub_->Raise(VHOOK_Command);
  EXPECT_EQ(stub_->Text(), "CWD /b");
  // A rewritten reply stays one line.
  stub_->SetText("200 OK");
  one_->Answer(0, nullptr, "200 Fine\r\n200 Injected");
  stub_->Raise(VHOOK_Reply);
  // The CR and the LF each become a space, hence the two spaces.
  EXPECT_EQ(stub_->Text(), "200 Fine  200 Injected");
  // Other fields a library writes are not kept.
  stub_->SetText2("C:\\to");
  one_->Answer(0);
  stub_->Raise(VHOOK_BeforeRNTO);
  EXPECT_EQ(stub_->Text2(), "C:\\to");
  EXPECT_EQ(stub_->record()->SessionID, kSession);
}

TEST_F(HookStubTest, HeldEventResumesThroughTheAnswerMessage) {
  Start(true);
  stub_->SetText("C:\\ftp\\up.bin");
  one_->Answer(VHOOK_Hold);
  ASSERT_EQ(stub_->Raise(VHOOK_BeforeSTOR), kHookHold);
  // A hold ends the chain at the library that gave it; the second library has not seen the event
  // yet.
  EXPECT_EQ(two_->calls(), 0);
  // Notifications that arrive meanwhile are kept in order.
  stub_->QueueSocketEvent(11, 2, 0);
  stub_->QueueSocketEvent(12, 1, 33);
  // Another event overwrites the session's record, not the held one.
  stub_->SetText("C:\\other");
  // The first library still answers with a hold, but progress is news: Raise returns kHookGoOn and
  // leaves the held record alone. The second library is again not reached, which the count of 1
  // further down relies on.
  stub_->Raise(VHOOK_DownloadProgress);

  // The library answers from a thread of its own.
  EXPECT_EQ(one_->PostHeldAnswer(), 1);
  // The answer travels as a posted window message, so nothing arrives until this thread pumps its
  // queue.
  EXPECT_TRUE(answers_.empty());
  EXPECT_TRUE(plat::PumpMessagesForTesting());
  ASSERT_EQ(answers_, std::vector<plat::WPARAM>{kSession});

  // The whole chain sees the same event again; the second answer decides.
  one_->Answer(0);
  two_->Answer(0, nullptr, "C:\\ftp\\elsewhere.bin");
  // Resume puts the held record back over "C:\other", so the first library reads up.bin again. The
  // second library's rewrite is then what Text() returns.
  EXPECT_EQ(stub_->Resume(), kHookGoOn);
  EXPECT_FALSE(stub_->holding());
  EXPECT_EQ(one_->U32(0), 101u);
  EXPECT_EQ(one_->CText(112, 512), "C:\\ftp\\up.bin");
  EXPECT_EQ(two_->calls(), 1);
  EXPECT_EQ(stub_->Text(), "C:\\ftp\\elsewhere.bin");

  std::uint32_t socket = 0;
  std::uint8_t event = 0, code = 0;
  ASSERT_TRUE(stub_->NextSocketEvent(socket, event, code));
  EXPECT_EQ(socket, 11u);
  ASSERT_TRUE(stub_->NextSocketEvent(socket, event, code));
  EXPECT_EQ(socket, 12u);
  EXPECT_EQ(event, 1);
  EXPECT_EQ(code, 33);
  EXPECT_FALSE(stub_->NextSocketEvent(socket, event, code));

  // A second answer message finds nothing held.
  const int calls = one_->calls();
  EXPECT_EQ(stub_->Resume(), kHookGoOn);
  EXPECT_EQ(one_->calls(), calls);
}

TEST_F(HookStubTest, SecondAnswerDecides) {
  Start();
  struct Case {
    std::uint16_t answer;
    const char* reply;
    HookAnswer expected;
  } const cases[] = {
      {VHOOK_SendReplyText, "200 Done by the hook", kHookReplaced},
      {VHOOK_Hold, nullptr, kHookGoOn},  // never held twice
      {0, nullptr, kHookGoOn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Each row can start with a fresh hold because Resume releases the held event before it calls
    // the library, whatever the second answer is.
    one_->Answer(VHOOK_Hold);
    ASSERT_EQ(stub_->Raise(VHOOK_BeforeSITE), kHookHold);
    one_->Answer(c.answer, c.reply);
    EXPECT_EQ(stub_->Resume(), c.expected);
    EXPECT_EQ(stub_->replyText(), c.reply ? c.reply : "");
    EXPECT_FALSE(stub_->holding());
  }
}

TEST_F(HookStubTest, PasswordsReachLibrariesMasked) {
  Start();
  // The mask keeps the command word as typed, with its case and spacing, and replaces the rest. A
  // bare PASS gets the mask too, and lines without a password pass unchanged.
  struct Case {
    bool site;  // SetSiteText, else SetCommandLine
    const char* line;
    const char* seen;
  } const cases[] = {
      {false, "PASS secret", "PASS xxxxx"},
      {false, "pass secret", "pass xxxxx"},
      {false, "PASS", "PASS xxxxx"},
      {false, "SITE PSWD secret newsecret", "SITE PSWD xxxxx xxxxx"},
      {false, "site pswd \"secret\" \"newsecret\"", "site pswd xxxxx xxxxx"},
      {false, "SITE  PSWD secret newsecret", "SITE  PSWD xxxxx xxxxx"},
      {false, "SITEPSWD secret newsecret", "SITEPSWD xxxxx xxxxx"},
      {false, "USER secret", "USER secret"},
      {true, "PSWD secret newsecret", "PSWD xxxxx xxxxx"},
      {true, "psw secret newsecret", "psw xxxxx xxxxx"},
      {false, "SITE PSW secret newsecret", "SITE PSW xxxxx xxxxx"},
      {true, "CHMOD 644 secret", "CHMOD 644 secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The library hands the masked text back unaltered. Call finds it equal to the record's text
    // and keeps the real line, which Text() then returns.
    one_->Answer(0);
    if (c.site) {
      stub_->SetSiteText(c.line);
    } else {
      stub_->SetCommandLine(c.line);
    }
    stub_->Raise(c.site ? VHOOK_BeforeSITE : VHOOK_Command);
    EXPECT_EQ(one_->CText(112, 512), c.seen);
    // Untouched by the library, the command goes on as the client sent it.
    EXPECT_EQ(stub_->Text(), c.line);
  }

  // Later events that keep the text, and a held and resumed command, never
  // show the secret either.
  stub_->SetCommandLine("PASS secret");
  one_->Answer(VHOOK_Hold);
  ASSERT_EQ(stub_->Raise(VHOOK_Command), kHookHold);
  one_->Answer(0);
  stub_->SetUser("joe");
  // The login event still carries the command's text, since nothing has set it anew; it must be
  // the masked form.
  stub_->Raise(VHOOK_Login);
  EXPECT_FALSE(one_->Contains("secret"));
  // The hold saved the real line beside the masked record. Resume restores both, so the library
  // sees the mask while Text() still gives "PASS secret".
  EXPECT_EQ(stub_->Resume(), kHookGoOn);
  EXPECT_FALSE(one_->Contains("secret"));
  EXPECT_EQ(stub_->Text(), "PASS secret");

  // A library that rewrites the masked line is taken at its word.
  stub_->SetCommandLine("PASS secret");
  // "PASS other" differs from the masked "PASS xxxxx", so Call drops the real line and keeps the
  // library's text.
  one_->Answer(0, nullptr, "PASS other");
  stub_->Raise(VHOOK_Command);
  EXPECT_EQ(stub_->Text(), "PASS other");
}

TEST_F(HookStubTest, WithoutLibrariesNothingIsRaised) {
  Load({});
  HookProbe probe(first_);
  RFTPEventStub empty(1, 21, 1, "10.0.0.1", "10.0.0.2");
  handler_.reset();
  RFTPEventStub none(2, 21, 1, "10.0.0.1", "10.0.0.2");
  // The first stub was built under a handler with no libraries, the second with no handler at all;
  // the constructor leaves both without a record.
  for (RFTPEventStub* stub : {&empty, &none}) {
    EXPECT_FALSE(stub->active());
    EXPECT_EQ(stub->record(), nullptr);
    stub->SetCommandLine("PASS secret");
    EXPECT_EQ(stub->Raise(VHOOK_Command), kHookGoOn);
    EXPECT_EQ(stub->Text(), "");
    EXPECT_FALSE(stub->holding());
  }
  EXPECT_EQ(probe.calls(), 0);
}

TEST_F(HookStubTest, StubOutlivingTheHandlerGoesOn) {
  Start();
  one_->Answer(VHOOK_Hold);
  ASSERT_EQ(stub_->Raise(VHOOK_BeforeMKD), kHookHold);
  handler_.reset();
  // The stub keeps its record and stays active, so it is the null check in Call that answers here,
  // after Resume has already released the hold.
  EXPECT_EQ(stub_->Resume(), kHookGoOn);
  EXPECT_EQ(stub_->Raise(VHOOK_BeforeMKD), kHookGoOn);
}

}  // namespace
