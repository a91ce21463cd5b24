/*
 * Tests RMessage through its static calls, whose state is shared by the whole process. Catalogue
 * texts are looked up by number and domain, copied into strings and buffers, and overridden for
 * single domains. Message files are loaded from a temporary drive C:, where a fake clock and
 * pumped window messages drive the shared timer that expires them. Refused files are followed into
 * a logger that hands its lines to the test.
 */
#include "server/texts/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/net/timer.h"
#include "platform/fake_clock.h"
#include "platform/window.h"
#include "server/runtime/ftps_logger.h"
#include "server/settings/domain_settings.h"
#include "server/texts/message_test_support.h"

namespace {

// Texts are process-wide: each test uses domain IDs of its own.

TEST(MessageTest, LooksUpCatalogueTexts) {
  struct Case {
    int number;
    const char* text;  // null: not in the catalogue
  };
  // The numbers without a text lie just outside the ranges (999, 1278, 4002) or in gaps within
  // them (1001, 1027, 2007, 3002), so a lookup must not fall back to a neighbour.
  const Case cases[] = {
      {1000, "200 Command okay."},
      {1024, "200 MODE S ok."},
      {1100, "221 Goodbye!"},
      {1102, "   USER    PORT    RETR    ALLO    DELE    SITE    XMKD    CDUP    FEAT"},
      {1122, "213 %ld"},
      {1196, "220 Velto FTP Server v5.2 for WinSock ready..."},
      {1107, "214 Direct comments or bugs to postmaster@localhost."},
      {1275, "211 End"},
      {1276, "550 Sorry, the download's credit cannot be booked - the account settings cannot be saved now."},
      {1277, "452 Sorry, the upload's disk quota cannot be booked - the account settings cannot be saved now."},
      {2000, "CANNOT ACCESS/CREATE VELTODAEMIN.INI FILE! - NO FTP ACCESS"},
      {2069, "Entering %s MAINTENANCE mode for user \"%s\""},
      {2109, ", error decompressing data stream"},
      {2110, ", the account settings cannot be saved now"},
      {3004, "421 Server is temporarily unavailable - please try again later."},
      {3006, "421 Too many commands before login - closing."},
      {4000, "Unlimited"},
      {4001, "Velto Administrator"},
      {999, nullptr},
      {1001, nullptr},
      {1027, nullptr},
      {1278, nullptr},
      {2007, nullptr},
      {3002, nullptr},
      {4002, nullptr},
      {-1, nullptr},
  };
  for (const Case& c : cases) {
    // No test here overrides a text for -1 or 101, so both must give the built-in one.
    for (int domain : {-1, 101}) {
      const std::string* text = RMessage::GetText(c.number, domain);
      std::string out = "untouched";
      const bool found = RMessage::GetTextString(c.number, out, domain);
      if (c.text == nullptr) {
        EXPECT_EQ(text, nullptr) << c.number;
        EXPECT_FALSE(found) << c.number;
        EXPECT_EQ(out, "untouched") << c.number;
        continue;
      }
      ASSERT_NE(text, nullptr) << c.number;
      EXPECT_EQ(*text, c.text) << c.number << " domain " << domain;
      EXPECT_TRUE(found) << c.number;
      EXPECT_EQ(out, c.text) << c.number;
      // Compares addresses, not contents: a second lookup must return the very same string object.
      EXPECT_EQ(RMessage::GetText(c.number, domain), text) << "cached once per key";
    }
  }
}

TEST(MessageTest, CopiesIntoBuffers) {
  struct Case {
    int number;
    int size;
    const char* expected;  // null: buffer untouched
  };
  // The size includes the terminating NUL: 25 leaves room for 24 characters, 1 for the NUL alone,
  // and 0 or less writes nothing. An unknown number still empties a buffer that has room.
  const Case cases[] = {
      {1000, 25, "200 Command okay."},
      {1196, 25, "220 Velto FTP Server v5."},  // 24 characters
      {1196, 1, ""},
      {1196, 0, nullptr},
      {1196, -5, nullptr},
      {1001, 25, ""},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::memset(buffer, '#', sizeof buffer);
    // Ends the '#' filling with a NUL, so that an untouched buffer can be read as a string.
    buffer[sizeof buffer - 1] = '\0';
    const std::string before(buffer);
    RMessage::GetTextInto(c.number, buffer, c.size, -1);
    EXPECT_EQ(std::string(buffer), c.expected == nullptr ? before : c.expected)
        << c.number << " size " << c.size;
  }
}

TEST(MessageTest, DomainOverridesStayWithTheirDomain) {
  RDomainSettings settings;
  settings.DomainID = 201;
  settings.ReplyHello = "220 Welcome to the archive";
  // CR and LF each become one blank, hence the two blanks in the expected text; otherwise the
  // client would see a second reply.
  settings.ReplySYST = "215 Line one\r\n230 injected";
  settings.ReplyOffline = "";
  RMessage::SetDomainTexts(settings);

  EXPECT_EQ(*RMessage::GetText(1196, 201), "220 Welcome to the archive");
  EXPECT_EQ(*RMessage::GetText(1196, 202), "220 Velto FTP Server v5.2 for WinSock ready...");
  EXPECT_EQ(*RMessage::GetText(1196, -1), "220 Velto FTP Server v5.2 for WinSock ready...");
  EXPECT_EQ(*RMessage::GetText(1094, 201), "215 Line one  230 injected") << "one reply line only";
  ASSERT_NE(RMessage::GetText(3004, 201), nullptr);
  EXPECT_EQ(*RMessage::GetText(3004, 201), "") << "an empty override is kept";

  // Callers may hold the pointer across SetText: the string is changed in place, so the old
  // pointer reads the new text.
  const std::string* cached = RMessage::GetText(1000, 203);
  RMessage::SetText(1000, "200 Fine.", 203);
  EXPECT_EQ(RMessage::GetText(1000, 203), cached) << "replacing keeps the place";
  EXPECT_EQ(*cached, "200 Fine.");
  EXPECT_EQ(*RMessage::GetText(1000, -1), "200 Command okay.");
}

// The expiry runs on the shared timer every 1,666,000 ms and drops files
// idle for more than 5,000 s.
TEST(MessageTest, TimerExpiresIdleMessageFiles) {
  MessageExpiryReset timers;  // earlier tests may have started them on another clock
  plat::ScopedFakeClock clock;
  MessageFolder folder;
  {
    // Both objects are gone at the closing brace, yet the expiry must go on: it belongs to the
    // process, not to an instance.
    RMessage first;
    RMessage second;  // registers nothing more
  }
  const std::string path = folder.Write("welcome", "hello\n");
  std::vector<std::string> lines;
  ASSERT_TRUE(RMessage::LoadMessageFile(path, lines, OwnFolder(path)));
  folder.RewriteUnnoticed("welcome", "HELLO\n");

  // The period is counted in ticks of kMsPerTick, while the clock below moves kTickMs for each.
  // That is why three periods come to about 4,743 s and not 3 x 1,666 = 4,998 s.
  const int ticksPerRun = RMessage::kExpiryPeriodMs / RTimer::kMsPerTick;
  // Advances one tick at a time and pumps after each, so that the timer gets to run at every tick
  // instead of once after a long jump.
  auto run = [&](int runs) {
    for (int i = 0; i < runs * ticksPerRun; ++i) {
      clock.Advance(RTimer::kTickMs);
      plat::PumpMessagesForTesting();
    }
  };
  run(3);  // about 4,743 s idle
  ASSERT_TRUE(RMessage::LoadMessageFile(path, lines, OwnFolder(path)));
  EXPECT_EQ(lines, std::vector<std::string>{"hello"});

  // Four periods are about 6,324 s. The runs at roughly 1,581, 3,162 and 4,743 s keep the file,
  // and the fourth drops it, so the next load reads the new text.
  run(4);  // the load above was the last use
  ASSERT_TRUE(RMessage::LoadMessageFile(path, lines, OwnFolder(path)));
  EXPECT_EQ(lines, std::vector<std::string>{"HELLO"});

  RMessage::StopCacheTimer();
  folder.RewriteUnnoticed("welcome", "hallo\n");
  // Again longer than the idle limit, but the entry still serves: loading does not look at its
  // age, only the expiry run removes it.
  run(4);
  ASSERT_TRUE(RMessage::LoadMessageFile(path, lines, OwnFolder(path)));
  EXPECT_EQ(lines, std::vector<std::string>{"HELLO"}) << "no expiry after StopCacheTimer";
}

// A message file refused for leading out is logged for the domain once,
// not at every session, and again once it was shown in between.
TEST(MessageTest, ARefusedMessageFileIsLoggedOncePerCause) {
  MessageFolder folder;
  ASSERT_TRUE(std::filesystem::create_directory(folder.Host("dom")));
  folder.Write("outside", "out\n");
  std::filesystem::create_symlink("../outside", folder.Host("dom/motd"));
  std::vector<std::string> logged;
  // The callback collects each logged line, so the test can count them.
  RFTPSLogger logger(0, StartUpLogPath(folder.Host("")), true, [&](std::string_view line) { logged.emplace_back(line); });
  RFTPSLogClient client;
  // Must be the domain number passed to LoadMessageFile below, with the system class switched on,
  // for the line to reach this client.
  client.domainId = 205;
  client.screen[kLogSystem] = true;
  logger.SetDomainClients({client});
  RConfinement where;
  where.folder = "C:\\dom";
  where.whose = "the domain's folders";
  std::vector<std::string> lines;
  for (int session = 0; session < 3; ++session) {
    EXPECT_FALSE(RMessage::LoadMessageFile("SignOnFile", "C:\\dom\\motd", where, 205, lines));
  }
  ASSERT_EQ(logged.size(), 1u);
  // Only the tail is compared, as other text comes before it. Its last words are where.whose.
  EXPECT_TRUE(logged[0].ends_with(" - SignOnFile C:\\dom\\motd is not shown: it leads outside the domain's folders"))
      << logged[0];
  // Puts a real file in the link's place. Showing it once ends the remembered refusal, so the same
  // link refused afterwards is logged a second time.
  std::filesystem::remove(folder.Host("dom/motd"));
  folder.Write("dom/motd", "in\n");
  EXPECT_TRUE(RMessage::LoadMessageFile("SignOnFile", "C:\\dom\\motd", where, 205, lines));
  std::filesystem::remove(folder.Host("dom/motd"));
  std::filesystem::create_symlink("../outside", folder.Host("dom/motd"));
  EXPECT_FALSE(RMessage::LoadMessageFile("SignOnFile", "C:\\dom\\motd", where, 205, lines));
  EXPECT_EQ(logged.size(), 2u);
}

}  // namespace
