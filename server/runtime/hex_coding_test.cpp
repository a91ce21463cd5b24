/*
 * Checks both directions against fixed texts, which pin the format, and then against each other
 * over all 256 byte values, which alone would not notice an error the two directions share.
 */
#include "server/runtime/hex_coding.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

TEST(HexCodingTest, EncodeUpperCaseHighHalfFirst) {
  EXPECT_EQ(HexEncode(std::string_view("abc")), "616263");
  EXPECT_EQ(HexEncode(std::string_view("")), "");
  const std::array<std::uint8_t, 4> bytes = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(HexEncode(bytes), "000FA5FF");
}

TEST(HexCodingTest, DecodeSkipsNonDigitsAndDropsAnUnpairedDigit) {
  struct Case {
    std::string text, bytes;
  };
  // Rows with a zero byte give a length or count, since a std::string built from a bare literal
  // would stop at it.
  const Case cases[] = {
      {"616263", "abc"},
      {"61 62 63", "abc"},
      {"61\r\n62|63", "abc"},
      {"6 16 263", "abc"},  // digits pair up across separators
      {"6a6B", "jk"},
      {"616", "a"},
      {"6", ""},
      {"", ""},
      {"xyz", ""},
      {"0G0", std::string(1, '\0')},
      {"00FF", std::string("\0\xFF", 2)},
      {std::string("61\0" "62", 5), "a"},  // a stored text ends at its terminator
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexDecode(c.text), c.bytes) << "text [" << c.text << "]";
  }
}

TEST(HexCodingTest, RoundTripOfEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // The first byte is zero, so 512 digits also show that the size, not a terminator, bounds the
  // encoding.
  const std::string text = HexEncode(all);
  EXPECT_EQ(text.size(), 512u);
  EXPECT_EQ(HexDecode(text), all);
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(HexDecode(lower), all);
}

}  // namespace
