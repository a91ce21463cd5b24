/*
 * Compares the composer's output line by line with expected replies, using files written to a
 * message folder, figures for the user bob and fixed query answers. Most tests run a table of
 * cases through one method, changing figures_ between cases where the method depends on them. The
 * greeting test with an override sets process-wide texts for domain 302 and reads 303 as the
 * untouched neighbour, while the other tests stay with the default domain.
 */
#include "server/session/reply_composer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/settings/domain_settings.h"
#include "server/texts/message.h"
#include "server/texts/message_test_support.h"

namespace {

using Lines = std::vector<std::string>;

// The interface must be implemented to build a composer; no expected line in these tests shows a
// session count or an anonymous limit, so constant answers will do.
class NoQueries : public RReplyQueries {
 public:
  std::int32_t CountUserSessions(const std::string&) override { return 0; }
  std::optional<std::int32_t> MaxAnonymousUsers() override { return std::nullopt; }
};

const char kHello[] = "220 Velto FTP Server v5.2 for WinSock ready...";

// Each test gets a fresh folder and fresh figures, as GoogleTest makes a new fixture object per
// test.
class ReplyComposerTest : public ::testing::Test {
 protected:
  ReplyComposerTest() {
    figures_.userName = "bob";
    figures_.realFolder = "C:\\pub";
  }
  // Domain IDs of their own: the reply texts are process-wide.
  RReplyComposer Composer(std::int32_t domainID = 301) { return RReplyComposer(domainID, figures_, queries_); }

  MessageFolder folder_;
  RReplyFigures figures_;
  NoQueries queries_;
};

// Only a file with lines turns the greeting's blank into '-'. In "100%% up" the first '%' starts
// no name and is copied together with the second, so both signs remain.
TEST_F(ReplyComposerTest, GreetingWithAndWithoutSignOnFile) {
  const std::string three = folder_.Write("signon3", "Hello %name\n100%% up\nbye\n");
  const std::string empty = folder_.Write("signon0", "");
  struct Case {
    const char* what;
    std::string path;
    Lines lines;
  };
  const Case cases[] = {
      {"three lines", three,
       {"220-Velto FTP Server v5.2 for WinSock ready...", "220-Hello bob", "220-100%% up", "220 bye"}},
      {"no file named", "", {kHello}},
      {"missing file", "C:\\nothing", {kHello}},
      {"empty file", empty, {kHello}},
  };
  for (const Case& c : cases) EXPECT_EQ(Composer().Greeting(c.path, OwnFolder(c.path)), c.lines) << c.what;
}

TEST_F(ReplyComposerTest, DomainOverrideAndFileChangeReachTheGreeting) {
  RDomainSettings settings;
  settings.DomainID = 302;
  settings.ReplyHello = "220 Archive of %name";  // a greeting is never expanded
  RMessage::SetDomainTexts(settings);
  EXPECT_EQ(Composer(302).Greeting("", OwnFolder("")), Lines{"220 Archive of %name"});
  EXPECT_EQ(Composer(303).Greeting("", OwnFolder("")), Lines{kHello});

  const std::string path = folder_.Write("signon", "first\n");
  EXPECT_EQ(Composer(302).Greeting(path, OwnFolder(path)), (Lines{"220-Archive of %name", "220 first"}));
  folder_.Write("signon", "second text\n");
  // Both writes may fall within one tick of the file clock. Moving the time on by a second makes
  // sure the rewritten file carries a different time from the first one.
  std::filesystem::last_write_time(folder_.Host("signon"),
                                   std::filesystem::last_write_time(folder_.Host("signon")) + std::chrono::seconds(1));
  EXPECT_EQ(Composer(302).Greeting(path, OwnFolder(path)), (Lines{"220-Archive of %name", "220 second text"}));

  // Covers the branch where the greeting has no fourth character to overwrite, so the mark is
  // appended.
  settings.ReplyHello = "220";  // code only
  RMessage::SetDomainTexts(settings);
  EXPECT_EQ(Composer(302).Greeting(path, OwnFolder(path)), (Lines{"220-", "220 second text"}));
}

// An empty name, a missing file and a file without lines all lead to the same catalogue text.
TEST_F(ReplyComposerTest, Goodbye) {
  const std::string two = folder_.Write("signoff", "See you, %name\nBye\n");
  EXPECT_EQ(Composer().Goodbye(two, OwnFolder(two)), (Lines{"221-See you, bob", "221 Bye"}));
  EXPECT_EQ(Composer().Goodbye("", OwnFolder("")), Lines{"221 Goodbye!"});
  EXPECT_EQ(Composer().Goodbye("C:\\missing", OwnFolder("C:\\missing")), Lines{"221 Goodbye!"});
  const std::string blank = folder_.Write("blank", "");
  EXPECT_EQ(Composer().Goodbye(blank, OwnFolder(blank)), Lines{"221 Goodbye!"});
}

TEST_F(ReplyComposerTest, MessageFileAheadOfAReply) {
  // The folder has to exist before .message is written into it.
  ASSERT_TRUE(std::filesystem::create_directory(folder_.Host("pub")));
  folder_.Write("pub/.message", "In %dir\nlast\n");
  folder_.Write("top.msg", "top\n");
  figures_.virtualFolder = "/pub";
  struct Case {
    const char* name;
    std::string folder;
    bool sent;
    Lines lines;
  };
  // The first two cases differ only in the closing backslash of the folder and must reach the same
  // file. The fourth names a full path, so the unrelated folder "D:\x" must have no effect.
  const Case cases[] = {
      {".message", "C:\\pub", true, {"250-In /pub", "250-last"}},
      {".message", "C:\\pub\\", true, {"250-In /pub", "250-last"}},
      {"C:\\top.msg", "C:\\pub", true, {"250-top"}},
      {"c:\\pub\\.message", "D:\\x", true, {"250-In /pub", "250-last"}},
      {"ab", "C:\\", false, {}},  // too short to be absolute; C:\ab does not exist
      {"", "C:\\pub", false, {}},
      {"none", "C:\\pub", false, {}},
  };
  for (const Case& c : cases) {
    figures_.realFolder = c.folder;
    // The marker line shows two things: a failed call leaves the vector alone, and a successful
    // one replaces its content instead of adding to it.
    Lines lines{"untouched"};
    EXPECT_EQ(Composer().MessageFile(c.name, "250", lines, "DirChangeMesFile", OwnFolder("C:\\any")), c.sent) << c.name;
    EXPECT_EQ(lines, c.sent ? c.lines : Lines{"untouched"}) << c.name;
  }
}

TEST_F(ReplyComposerTest, AccountLinesAheadOfTheFinalReply) {
  // The credit of 3 * 1024 prints as 3072 files for kind 1 but as 3 kBytes for kind 4, where it
  // counts bytes. The quota leaves 40 - 10 = 30 kBytes.
  figures_.ratioUp = 1;
  figures_.ratioDown = 2;
  figures_.ratioCredit = 3 * 1024;
  figures_.quotaUsed = 10 * 1024;
  figures_.quotaMax = 40 * 1024;
  struct Case {
    int ratioKind;
    bool quota;
    Lines lines;
  };
  // Whichever account line comes first takes the code: the ratio line in the first two cases, the
  // quota line when there is no ratio. With neither, the final reply stands alone.
  const Case cases[] = {
      {1, true,
       {"226-Using UL/DL ratio 1/2, counting files per session", "    Current UL/DL ratio credit 3072 files",
        "    Maximum disk quota limited to 40 kBytes", "    Used disk quota 10 kBytes, available 30 kBytes",
        "226 Transfer complete."}},
      {4, false,
       {"226-Using UL/DL ratio 1/2, counting bytes over all sessions", "    Current UL/DL ratio credit 3 kBytes",
        "226 Transfer complete."}},
      {0, true,
       {"226-Maximum disk quota limited to 40 kBytes", "    Used disk quota 10 kBytes, available 30 kBytes",
        "226 Transfer complete."}},
      {0, false, {"226 Transfer complete."}},
  };
  for (const Case& c : cases) {
    figures_.ratioKind = c.ratioKind;
    figures_.quotaInForce = c.quota;
    EXPECT_EQ(Composer().WithAccount("226 Transfer complete."), c.lines) << c.ratioKind << " " << c.quota;
  }
  // The last case left quotaInForce false, so no account lines precede the reply here.
  figures_.ratioKind = 0;
  EXPECT_EQ(Composer().WithAccount("226 %name"), Lines{"226 %name"}) << "the final reply is not expanded";
}

TEST_F(ReplyComposerTest, HookTextLines) {
  struct Case {
    const char* text;
    Lines lines;
  };
  // A closing LF adds no line, yet a text that is only an LF gives one empty line, because the
  // piece before it counts.
  const Case cases[] = {
      {"200-First %name\n200 Second", {"200-First bob", "200 Second"}},
      {"200-a\r\n200 b\r\n", {"200-a", "200 b"}},
      {"200-a\n\n200 b\n", {"200-a", "", "200 b"}},
      {"200 only", {"200 only"}},
      {"", {}},
      {"\n", {""}},
  };
  for (const Case& c : cases) EXPECT_EQ(Composer().TextLines(c.text), c.lines) << c.text;
}

}  // namespace
