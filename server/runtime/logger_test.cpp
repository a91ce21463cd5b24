/*
 * Checks how the log refuses, trims and halves its text, with lengths chosen to sit right at the
 * limit. A stored line costs its own characters plus two for CR LF, while the ten spare characters
 * count only when AddLine tests for room. Some tests pass a callback that records what was shown;
 * the others pass an empty one and look at the buffer alone.
 */
#include "server/runtime/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The number comes first, so a surviving line tells which one it was. The width must cover the
// digits, because resize would cut a longer number short.
std::string Line(int i, std::size_t width) {
  std::string s = std::to_string(i);
  s.resize(width, '.');
  return s;
}

TEST(LogWindowTest, DisabledKeepsNothing) {
  int shown = 0;
  RLogger log(101, 100, false, [&](std::string_view) { ++shown; });
  log.AddLine("x");
  log.DropOlderHalf();
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(shown, 0);
}

TEST(LogWindowTest, LinesThatCanNeverFitAreNotShown) {
  struct Case {
    std::size_t length;
    bool shown;
  } cases[] = {{49989, true}, {49990, false}, {60000, false}};
  // 49,989 + 10 stays under the limit; 49,990 + 10 reaches it, and AddLine returns before it
  // trims, so the older line survives.
  for (const Case& c : cases) {
    std::vector<std::string> terminal;
    RLogger log(101, 50000, true, [&](std::string_view l) { terminal.emplace_back(l); });
    log.AddLine("older");
    log.AddLine(std::string(c.length, 'x'));
    if (c.shown) {
      // The older text had to go entirely to make room.
      EXPECT_EQ(log.text(), std::string(c.length, 'x') + "\r\n") << c.length;
      EXPECT_EQ(terminal.size(), 2u);
    } else {
      EXPECT_EQ(log.text(), "older\r\n") << c.length;
      EXPECT_EQ(terminal.size(), 1u);
    }
  }
}

TEST(LogWindowTest, TrimsTenOldestLinesPerPass) {
  // 5000 lines of 8 characters + CR LF = 50,000: the 5000th does not fit.
  RLogger log(101, 50000, true, {});
  // The last of these still fits untrimmed: 49,980 + 8 + 10 = 49,998.
  for (int i = 0; i < 4999; ++i) log.AddLine(Line(i, 8));
  ASSERT_EQ(log.text().size(), 49990u);
  log.AddLine(Line(4999, 8));
  // One pass of ten lines was enough: 49,990 - 100 + 10.
  EXPECT_EQ(log.text().size(), 49900u);
  EXPECT_EQ(log.text().substr(0, 10), Line(10, 8) + "\r\n");
  EXPECT_EQ(log.text().substr(log.text().size() - 10), Line(4999, 8) + "\r\n");
}

TEST(LogWindowTest, TrimKeepsGoingUntilTheLineFits) {
  RLogger log(101, 50000, true, {});
  for (int i = 0; i < 20; ++i) log.AddLine(Line(i, 8));
  const std::string big(49789, 'a');
  // 49,789 + 200 + 10 = 49,999, so this goes in behind all twenty short lines without a trim.
  log.AddLine(big);
  ASSERT_EQ(log.text().size(), 49991u);
  // 100 + len + 10 must drop below 50,000: one pass of ten lines is not
  // enough, the second is.
  const std::string next(100, 'n');
  log.AddLine(next);
  EXPECT_EQ(log.text(), big + "\r\n" + next + "\r\n");
}

TEST(LogWindowTest, DropOlderHalfCountsTheEmptyLastLine) {
  struct Case {
    int added;
    int kept;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {11, 5}, {12, 6}};
  for (const Case& c : cases) {
    RLogger log(101, 50000, true, {});
    // Eleven lines count as twelve, so six go and five stay; twelve count as thirteen, so six go
    // and six stay.
    for (int i = 0; i < c.added; ++i) log.AddLine(Line(i, 3));
    log.DropOlderHalf();
    EXPECT_EQ(log.text().size(), static_cast<std::size_t>(c.kept * 5)) << c.added;
    if (c.kept > 0) {
      EXPECT_EQ(log.text().substr(0, 3), Line(c.added - c.kept, 3)) << c.added;
    }
  }
}

}  // namespace
