/*
 * Tables of inputs and wanted results cover the edges of the text helpers: blanks around words,
 * numbers out of range, bytes above 0x7f and lines without a key. SCOPED_TRACE names the input in
 * a failure, which the shared loop body would not show.
 */
#include "cfgmigrate/text_helpers.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(TextHelpers, SwitchWords) {
  struct Case {
    const char* text;
    bool plain;        // TextToBool(text)
    bool keepsTrue;    // TextToBool(text, true)
  } cases[] = {
      {"on", true, true},     {"Yes", true, true},    {"TRUE", true, true},  {"1", true, true},
      {"off", false, false},  {"No", false, false},   {"false", false, false}, {"0", false, false},
      {"maybe", false, true}, {"", false, true},      {" yes", false, true}, {"yes ", false, true},
      {"01", false, true},    {"y", false, true},
  };
  // Words are matched whole and not read as numbers: "1" is true, but "01" is unknown and falls to
  // the default.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    EXPECT_EQ(TextToBool(c.text), c.plain);
    EXPECT_EQ(TextToBool(c.text, true), c.keepsTrue);
    EXPECT_EQ(TextToBool(c.text, false), c.plain);
  }
  EXPECT_EQ(BoolToText(true), "1");
  EXPECT_EQ(BoolToText(false), "0");
}

TEST(TextHelpers, NumbersReadAsStrtolDoes) {
  struct Case {
    const char* text;
    std::int32_t want;
  } cases[] = {
      {"12abc", 12}, {"-3", -3}, {"", 0}, {"x", 0}, {"  +7", 7}, {"\t-0", 0}, {"- 5", 0},
      {"2147483647", 2147483647}, {"2147483648", std::numeric_limits<std::int32_t>::max()},
      {"-99999999999999999999", std::numeric_limits<std::int32_t>::min()}, {"0x10", 0},
  };
  // Base 10 makes "0x10" stop at the x and give 0; in "- 5" the blank after the sign leaves no
  // digits to read.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StringToInt(c.text), c.want);
  }
  EXPECT_EQ(IntToString(-42), "-42");
  EXPECT_EQ(IntToString(0), "0");
  // This is 2147483647 * 60, the largest 32-bit number of minutes in seconds, which needs the
  // 64-bit parameter.
  EXPECT_EQ(IntToString(std::int64_t{128849018820}), "128849018820");
}

TEST(TextHelpers, TrimTakesControlsAndBlanksOnlyAtTheEnds) {
  EXPECT_EQ(TrimBlanks(" \t\r\n\x01"), "");
  EXPECT_EQ(TrimBlanks("  a b  "), "a b");
  EXPECT_EQ(TrimBlanks("\t[USER=x]\r"), "[USER=x]");
  // Letters of the 8-bit code page are text, not blanks.
  EXPECT_EQ(TrimBlanks("\xe9t\xe9 "), "\xe9t\xe9");
  // The explicit length keeps the NUL in the text; a plain literal would end before it.
  EXPECT_EQ(TrimBlanks(std::string("\0a", 2)), std::string("\0a", 2));
}

TEST(TextHelpers, CaseAndCommas) {
  EXPECT_TRUE(SameTextNoCase("Logfile", "LOGFILE"));
  EXPECT_FALSE(SameTextNoCase("Logfile", "Logfile2"));
  // Only a to z fold: bytes above 0x7f are compared as they are.
  EXPECT_FALSE(SameTextNoCase("\xe9", "\xc9"));
  EXPECT_EQ(ToUpperText("ab\xe9z1"), "AB\xe9Z1");
  // Each comma becomes one bar, so the empty fields at the end keep their places.
  EXPECT_EQ(ReplaceCommasWithBars("C:\\ftp,RWD,,"), "C:\\ftp|RWD||");
}

TEST(TextHelpers, SplitKeyLine) {
  struct Case {
    const char* line;
    const char* key;
    const char* value;
  } cases[] = {
      {"a=b=c", "a", "b=c"}, {"=x", "", ""}, {"Note", "", ""}, {"k=", "k", ""}, {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Starting from old text shows that both results are overwritten, also for lines without a
    // key.
    std::string key = "old";
    std::string value = "old";
    SplitKeyLine(c.line, key, value);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(value, c.value);
    // The same table holds KeyOfLine to the rule of SplitKeyLine.
    EXPECT_EQ(KeyOfLine(c.line), c.key);
  }
}

}  // namespace
