#include "server/runtime/log_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

namespace {

TEST(LogLineTest, Formats) {
  setenv("TZ", "UTC", 1);
  tzset();
  const std::time_t tuesday = 1094565839;  // 2004-09-07 14:03:59 UTC
  struct Case {
    std::time_t now;
    int category;
    const char* line;
  } cases[] = {
      {tuesday, 1, "[1] Tue 07Sep04 14:03:59 - text"},
      {tuesday, -1, "Tue 07Sep04 14:03:59 - text"},
      {0, 9, "[9] ??? ??????? ??:??:?? - text"},
      {-5, -1, "??? ??????? ??:??:?? - text"},
  };
  for (const Case& c : cases) EXPECT_STREQ(FormatLogLine(c.now, "text", c.category), c.line);
}

TEST(LogLineTest, OverlongTextIsCutNotOverrun) {
  std::string fits(2120, 'a');
  EXPECT_EQ(std::strlen(FormatLogLine(1, fits.c_str(), 9)), fits.size() + 27);
  std::string huge(100000, 'b');
  const char* line = FormatLogLine(1, huge.c_str(), 9);
  EXPECT_EQ(std::strlen(line), static_cast<std::size_t>(kLogLineBufferSize - 1));
}

TEST(LogLineTest, UnwritableFileStillReturnsTheLine) {
  const char* line = WriteLogLine("/nonexistent-folder/x.log", "kept", 2);
  EXPECT_EQ(std::string(line).substr(std::strlen(line) - 7), " - kept");
}

}  // namespace
