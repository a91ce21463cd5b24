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
      {tuesday + 61, 12345, "[12345] Tue 07Sep04 14:05:00 - text"},
      {tuesday, 0, "[0] Tue 07Sep04 14:03:59 - text"},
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

// Outside input must neither end a line, start a forged one nor drive a
// terminal: every control byte is written as \xHH, and so is every byte
// that is not valid UTF-8; UTF-8 text and backslashes stay as they are.
TEST(LogLineTest, ControlBytesAreWrittenVisibly) {
  struct Case {
    std::string text;
    std::string shown;
  } cases[] = {
      {"NOOP\r\n[2] Tue 07Sep04 14:03:59 - (000001) USER admin",
       "NOOP\\x0d\\x0a[2] Tue 07Sep04 14:03:59 - (000001) USER admin"},
      {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"a\tb\x7f\x01", "a\\x09b\\x7f\\x01"},
      {"C:\\ftp\\Z\xfcrich \x80\xff", "C:\\ftp\\Z\\xfcrich \\x80\\xff"},
      {"C:\\ftp\\Z\xc3\xbcrich\xe2\x80\xa8[1] forged", "C:\\ftp\\Z\xc3\xbcrich\\xe2\\x80\\xa8[1] forged"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::string(FormatLogLine(-1, c.text.c_str(), -1)), "??? ??????? ??:??:?? - " + c.shown)
        << c.text;
}

TEST(LogLineTest, AnEscapeIsNeverCutInHalf) {
  // The date and separator take 23 bytes; the escape at the end no longer
  // fits whole and goes with the rest of the text.
  const std::string text = std::string(kLogLineBufferSize - 1 - 23 - 2, 'a') + "\r\n";
  const std::string line = FormatLogLine(-1, text.c_str(), -1);
  EXPECT_EQ(line.size(), static_cast<std::size_t>(kLogLineBufferSize - 1 - 2));
  EXPECT_EQ(line.back(), 'a');
}

TEST(LogLineTest, ACharacterIsNeverCutInHalf) {
  // Room for one more byte at the end: the two bytes of the last character
  // go together.
  const std::string text = std::string(kLogLineBufferSize - 1 - 23 - 1, 'a') + "\xc3\xbc";
  const std::string line = FormatLogLine(-1, text.c_str(), -1);
  EXPECT_EQ(line.size(), static_cast<std::size_t>(kLogLineBufferSize - 1 - 1));
  EXPECT_EQ(line.back(), 'a');
}

TEST(LogLineTest, UnwritableFileStillReturnsTheLine) {
  const char* line = WriteLogLine("/nonexistent-folder/x.log", "kept", 2);
  EXPECT_EQ(std::string(line).substr(std::strlen(line) - 7), " - kept");
}

}  // namespace
