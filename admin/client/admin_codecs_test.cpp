/*
 * Pins the edge cases of the text codecs with tables of inputs and expected results. Most tables
 * walk one function and print the failing input in quotes, so that blanks and empty strings can be
 * seen. Scrambling is checked by its form and by a round trip, not against fixed output.
 */
#include "admin/client/admin_codecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Fields = std::vector<std::string>;

struct SplitCase {
  const char* input;
  Fields expected;
};

TEST(AdminCodecs, SplitFieldsCases) {
  // A single blank is not an empty text: it gives one field, trimmed to nothing. A lone '|' gives
  // two, one before it and one after.
  const SplitCase cases[] = {
      {"", {}},
      {" ", {""}},
      {"a|b", {"a", "b"}},
      {"a|b|", {"a", "b", ""}},
      {"|", {"", ""}},
      {" a | b ", {"a", "b"}},
      {"a||b", {"a", "", "b"}},
      {"\ta\x01|b", {"a", "b"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitBarFields(c.input), c.expected) << '"' << c.input << '"';
  EXPECT_EQ(SplitFields("x, y,", ','), (Fields{"x", "y", ""}));
}

TEST(AdminCodecs, SplitKeyValueCases) {
  // Only the right ends are trimmed, so " Key" and "  value" keep their leading blanks. The cut is
  // at the first '=', which leaves "b=c" whole.
  const SplitCase cases[] = {
      {"", {}},
      {"Version=1", {"Version", "1"}},
      {"Version", {"Version", ""}},
      {"Version=", {"Version", ""}},
      {" Key =  value  ", {" Key", "  value"}},
      {"a=b=c", {"a", "b=c"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitKeyValue(c.input), c.expected) << '"' << c.input << '"';
}

TEST(AdminCodecs, SplitKeyFieldsCases) {
  // In "K|x=a=b|c" the bar before the first '=' belongs to the key, and the second '=' belongs to
  // the first value field.
  const SplitCase cases[] = {
      {"", {}},
      {"Key=", {"Key"}},
      {"Key", {"Key"}},
      {"Key=a|b|c", {"Key", "a", "b", "c"}},
      {"Key=a|b|", {"Key", "a", "b", ""}},
      {"K|x=a=b|c", {"K|x", "a=b", "c"}},
      {" Key = a | b ", {"Key", "a", "b"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitKeyFields(c.input), c.expected) << '"' << c.input << '"';
}

TEST(AdminCodecs, ReadDecimalCases) {
  struct Case {
    const char* input;
    std::int64_t value;
  };
  const Case cases[] = {
      {"", 0},          {"abc", 0},       {"17", 17},        {"  -5x", -5},   {"+7", 7},
      {"-", 0},         {"12 34", 12},    {"99999999999999999999999", INT64_MAX},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadDecimal64(c.input), c.value) << '"' << c.input << '"';
  // 4294967296 is 2 to the power 32, so plain truncation to 32 bits would give 0; the clamp must
  // give the limit on either side.
  EXPECT_EQ(ReadDecimal("4294967296"), INT32_MAX);
  EXPECT_EQ(ReadDecimal("-4294967296"), INT32_MIN);
}

TEST(AdminCodecs, HexAndScramble) {
  EXPECT_EQ(HexEncodeText("abc"), "616263");
  EXPECT_EQ(HexDecodeText("61 62 63"), "abc");
  EXPECT_EQ(HexDecodeText("6a6B7"), "jk");  // either case; unpaired digit dropped
  for (const char* plain : {"", "x", "secret password with blanks ", "q%7Hn!x;Ud=2pW",
                            "a longer password that runs past the thirty-two key bytes"}) {
    const std::string scrambled = ScramblePassword(plain);
    // Each plain byte becomes two hex digits, so the length shows that nothing was added or
    // dropped.
    EXPECT_EQ(scrambled.size(), 2 * std::string(plain).size());
    EXPECT_EQ(scrambled.find_first_not_of("0123456789ABCDEF"), std::string::npos) << scrambled;
    // An empty password is empty in both forms, so the inequality can hold only for the others.
    if (*plain != '\0') {
      EXPECT_NE(scrambled, HexEncodeText(plain)) << "not plain hexadecimal";
    }
    EXPECT_EQ(UnscramblePassword(scrambled), plain);
  }
}

TEST(AdminCodecs, UrlEncodeCases) {
  EXPECT_EQ(UrlEncode("a b&c", false), "a%20b&c");
  EXPECT_EQ(UrlEncode("a b&c", true), "a%20b%26c");
  EXPECT_EQ(UrlEncode("#$%&+-./:;=?@_", false), "#$%&+-./:;=?@_");
  // The byte 0xE9 checks that a char above 0x7F is encoded by its unsigned value; '~' is not among
  // the kept characters.
  EXPECT_EQ(UrlEncode("\xe9~", false), "%E9%7E");
}

TEST(AdminCodecs, TrimAndCase) {
  EXPECT_EQ(TrimText(" \t\r\nx y\x01 "), "x y");
  EXPECT_EQ(TrimRightText("  x  "), "  x");
  EXPECT_TRUE(SameNoCase("Version", "vERSION"));
  // The shorter text is a prefix of the longer one, so only the length test tells them apart.
  EXPECT_FALSE(SameNoCase("Version", "Versio"));
}

}  // namespace
