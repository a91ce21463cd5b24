/*
 * Pins down the text helpers with tables of inputs and expected results. Helpers that change a
 * character array get a fresh, terminated, writable copy for each row, and helpers that fill
 * outputs start with old content in them, so a row fails if that content survives.
 */
#include "server/runtime/text_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(TrimTest, BlanksAndTabsAtBothEnds) {
  struct Case {
    std::string input, expected;
  };
  const Case cases[] = {
      {"", ""},
      {" \t \t", ""},
      {"abc", "abc"},
      {"  a b  ", "a b"},
      {"\ta\t", "a"},
      {"\r\na\n", "\r\na\n"},  // only blanks and tabs are trimmed
      {" x", "x"},
      {"x ", "x"},
  };
  for (const Case& c : cases) {
    std::string text = c.input;
    TrimString(text);
    EXPECT_EQ(text, c.expected) << "input [" << c.input << "]";

    // The same row goes through the array version, so both trimming functions are held to one
    // table.
    std::vector<char> buffer(c.input.begin(), c.input.end());
    buffer.push_back('\0');
    // The returned pointer is the start of the array even when blanks led, because the text moves
    // rather than the pointer.
    EXPECT_EQ(TrimBlanks(buffer.data()), buffer.data());
    EXPECT_STREQ(buffer.data(), c.expected.c_str()) << "input [" << c.input << "]";
  }
}

TEST(StrChrNoCaseTest, FindsFirstPositionIgnoringCase) {
  const char text[] = "abCdc";
  EXPECT_EQ(StrChrNoCase(text, 'c'), text + 2);
  EXPECT_EQ(StrChrNoCase(text, 'C'), text + 2);
  EXPECT_EQ(StrChrNoCase(text, 'A'), text);
  EXPECT_EQ(StrChrNoCase(text, 'x'), nullptr);
  EXPECT_EQ(StrChrNoCase(text, '\0'), nullptr);
  EXPECT_EQ(StrChrNoCase("", 'a'), nullptr);
  // '[' and '{' differ by 0x20, just as 'A' and 'a' do; folding by flipping that bit would wrongly
  // match them.
  EXPECT_EQ(StrChrNoCase("a[b", '{'), nullptr);  // only letters fold
}

TEST(StrToLowerTest, FoldsAsciiLettersOnly) {
  // '@' and '[' are the neighbours of 'A' and 'Z', and 0xC4 and 0xE4 are 0x20 apart like a letter
  // pair, yet all four must stay.
  std::string text = "AbC-Z@[\xC4\xE4";
  EXPECT_EQ(&StrToLower(text), &text);
  EXPECT_EQ(text, "abc-z@[\xC4\xE4");
}

TEST(SplitKeyValueTest, SplitsAtFirstEquals) {
  struct Case {
    std::string line, key, value;
  };
  const Case cases[] = {
      {"a=b=c", "a", "b=c"},
      {"no equals", "", ""},
      {"", "", ""},
      {"=v", "", "v"},
      {"k=", "k", ""},
      {" k = v ", " k ", " v "},
      {"k=" + std::string(600, 'x'), "k", std::string(500, 'x')},
      {"k=" + std::string(500, 'y'), "k", std::string(500, 'y')},
  };
  for (const Case& c : cases) {
    // Without '=' both must come back empty, not as "old".
    std::string key = "old", value = "old";
    SplitKeyValue(c.line, key, value);
    EXPECT_EQ(key, c.key) << "line [" << c.line << "]";
    EXPECT_EQ(value, c.value) << "line [" << c.line << "]";
  }
}

TEST(SplitBarListTest, KeepsEmptyFields) {
  using Fields = std::vector<std::string>;
  struct Case {
    std::string text;
    Fields fields;
  };
  // The number of fields is one more than the number of bars, except for the empty text, which has
  // none.
  const Case cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a|b|", {"a", "b", ""}},
      {"|", {"", ""}},
      {"a||b", {"a", "", "b"}},
      {" a | b ", {" a ", " b "}},
      {"|a", {"", "a"}},
  };
  for (const Case& c : cases) {
    // SplitBarList must replace this entry, not add after it.
    Fields fields = {"stale"};
    SplitBarList(c.text, fields);
    EXPECT_EQ(fields, c.fields) << "text [" << c.text << "]";
  }
}

TEST(UrlDecodeTest, DecodesPairsOfHexDigits) {
  struct Case {
    std::string input, expected;
  };
  // In "%%41" the first '%' is followed by no digit and is copied alone; the second then starts a
  // valid pair, giving "%A".
  const Case cases[] = {
      {"%41%4a", "AJ"},
      {"%2541", "%41"},  // a produced '%' is not decoded again
      {"100%", "100%"},
      {"%4", "%4"},
      {"%G1", "%G1"},
      {"%%41", "%A"},
      {"a+b%20c", "a+b c"},
      {"", ""},
      {"%e4%C4", "\xE4\xC4"},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(c.input.begin(), c.input.end());
    buffer.push_back('\0');
    UrlDecode(buffer.data());
    EXPECT_STREQ(buffer.data(), c.expected.c_str()) << "input [" << c.input << "]";
  }
}

}  // namespace
