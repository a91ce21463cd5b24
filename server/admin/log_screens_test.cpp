/*
 * Drives RLogScreens with chosen times and compares the notifications that come back. Screen
 * builds a screen, AddLine fills it and Update drains it; where a test needs a further block it
 * sets blockCount to 0 itself, since no request is handled here.
 */
#include "server/admin/log_screens.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
// Far more than kSweepSeconds above the initial lastSweep_ of 0, so a first Update at this time
// sweeps.
constexpr std::int64_t kStart = 1700000000;

std::unique_ptr<VirtScreenStr> Screen(std::int32_t domainId, std::int32_t screenId, std::int32_t blockSize) {
  auto s = std::make_unique<VirtScreenStr>();
  s->domainId = domainId;
  s->screenId = screenId;
  s->blockSize = blockSize;
  s->expiry = kStart + 600;
  return s;
}

// Skips the four characters "900-" or "900 ", so the last line of a notification matches like the
// others. The prefix stays in the result.
Lines LinesOf(const Lines& notification, const std::string& prefix) {
  Lines out;
  for (const std::string& l : notification) {
    if (l.compare(4, prefix.size(), prefix) == 0) out.push_back(l.substr(4));
  }
  return out;
}

TEST(LogScreens, BlocksOfLinesThenResetAndOneRestart) {
  RLogScreens screens;
  screens.Add(Screen(5, 77, 3));
  for (int i = 1; i <= 10; ++i) screens.AddLine("line " + std::to_string(i), 5);
  screens.AddLine("other domain", 6);

  auto pushed = screens.Update(kStart);
  ASSERT_EQ(pushed.size(), 1u);
  // Restart is the last line here and so has the blank after its code; in the second block it is
  // gone and Reset takes that place.
  EXPECT_EQ(pushed[0], (Lines{"900-Type=DomainLog", "900-ID=77", "900-Line=line 1", "900-Line=line 2",
                              "900-Line=line 3", "900-Reset=1", "900 Restart=1"}));
  EXPECT_TRUE(screens.Update(kStart + 2).empty()) << "the block is used up until the next request";

  // What the next GETDOMAINLOG does to the screen: a new block.
  screens.Find(5)->blockCount = 0;
  pushed = screens.Update(kStart + 4);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0], (Lines{"900-Type=DomainLog", "900-ID=77", "900-Line=line 4", "900-Line=line 5",
                              "900-Line=line 6", "900 Reset=1"}));
  EXPECT_EQ(screens.Find(6), nullptr);
}

TEST(LogScreens, AFullRingKeepsTheNewest511) {
  RLogScreens screens;
  screens.Add(Screen(5, 1, 500));
  for (int i = 1; i <= 600; ++i) screens.AddLine(std::to_string(i), 5);
  auto pushed = screens.Update(kStart);
  ASSERT_EQ(pushed.size(), 1u);
  const Lines lines = LinesOf(pushed[0], "Line=");
  ASSERT_EQ(lines.size(), 500u);
  // The ring holds 511 of the 600 lines, so 1 to 89 are dropped. The first block pushes 90 to 589,
  // which leaves 590 to 600, the 11 lines of the second.
  EXPECT_EQ(lines.front(), "Line=90");
  screens.Find(5)->blockCount = 0;
  pushed = screens.Update(kStart + 2);
  const Lines rest = LinesOf(pushed.at(0), "Line=");
  ASSERT_EQ(rest.size(), 11u);
  EXPECT_EQ(rest.back(), "Line=600");
}

TEST(LogScreens, ExpiryNoticeOnceThenFreed) {
  RLogScreens screens;
  screens.Add(Screen(5, 9, 50));
  const std::int64_t deadline = kStart + 600;
  screens.AddLine("first", 5);
  ASSERT_EQ(screens.Update(kStart).size(), 1u);  // carries the restart

  struct Step {
    std::int64_t now;
    std::size_t screens;
    bool notice;
  };
  // Each step comes more than 15 s after the one before, so each one sweeps. At deadline + 120 the
  // test expiry + 120 < now fails by equality; at deadline + 137 it holds and the screen goes.
  const Step steps[] = {
      {deadline, 1, false},        // not yet past
      {deadline + 16, 1, true},    // the one notice
      {deadline + 32, 1, false},   // never twice
      {deadline + 120, 1, false},  // not yet freed: no sweep, and 120 s not passed
      {deadline + 137, 0, false},  // the first sweep more than 120 s after
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.now - deadline);
    const auto pushed = screens.Update(s.now);
    EXPECT_EQ(screens.size(), s.screens);
    EXPECT_EQ(pushed.size(), s.notice ? 1u : 0u);
    if (s.notice && !pushed.empty()) {
      // No Line and no Restart: the Update at kStart already pushed "first" and set restartSent.
      EXPECT_EQ(pushed[0], (Lines{"900-Type=DomainLog", "900-ID=9", "900 Reset=1"}));
    }
  }
}

TEST(LogScreens, ScreensOfOneDomainAllGetItsLines) {
  RLogScreens screens;
  screens.Add(Screen(5, 1, 50));
  screens.Add(Screen(2, 2, 50));
  screens.AddLine("x", 5);
  screens.AddLine("y", 2);
  const auto pushed = screens.Update(kStart);
  // One notification per screen, in the order the screens were added, not by domain number.
  ASSERT_EQ(pushed.size(), 2u);
  EXPECT_EQ(LinesOf(pushed[0], "Line="), Lines{"Line=x"});
  EXPECT_EQ(LinesOf(pushed[1], "Line="), Lines{"Line=y"});
}

}  // namespace
