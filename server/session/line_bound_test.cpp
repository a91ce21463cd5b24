#include "server/session/line_bound.h"

#include <gtest/gtest.h>

namespace {

// How many of count lines, taken at step ms apart from start, are written.
int Written(RLineBound& bound, std::int64_t start, int count, std::int64_t step) {
  int written = 0;
  for (int i = 0; i < count; ++i) written += bound.Take(start + i * step) ? 1 : 0;
  return written;
}

TEST(LineBound, AMinuteWritesTheBoundAndCountsTheRest) {
  struct Case {
    const char* what;
    int lines;
    std::int64_t stepMs;
    int written;
    std::uint64_t held;
  } cases[] = {
      {"a burst", 1000, 0, 10, 990},
      {"fewer than the bound", 7, 1000, 7, 0},
      {"one a second for two minutes", 120, 1000, 20, 100},
      {"one a minute", 30, RLineBound::kMinuteMs, 30, 0},
  };
  for (const Case& c : cases) {
    RLineBound bound;
    EXPECT_EQ(Written(bound, 5'000'000, c.lines, c.stepMs), c.written) << c.what;
    EXPECT_EQ(bound.held(), c.held) << c.what;
  }
}

TEST(LineBound, TheHeldCountAddsUpOverMinutes) {
  RLineBound bound(2);
  EXPECT_EQ(Written(bound, 0, 5, 0), 2);
  EXPECT_EQ(Written(bound, RLineBound::kMinuteMs, 5, 0), 2);
  EXPECT_EQ(bound.held(), 6u);
  // A clock that went back does not stop the lines for good.
  EXPECT_TRUE(bound.Take(-1));
}

}  // namespace
