/*
 * Checks the scrambled form from both sides: texts must come back unchanged, and the bytes must be
 * the exclusive-or that other readers of the stored values compute. Further tests feed in loosely
 * written digits and swap the key. Expected values are worked out from the default key where they
 * depend on it, so its bytes are not repeated here.
 */
#include "server/runtime/scrambled_value.h"

#include <gtest/gtest.h>

#include <string>

#include "server/runtime/hex_coding.h"

namespace {

class ScrambledValueTest : public ::testing::Test {
 protected:
  // The key is shared by the whole process, so a test that replaced it would otherwise change the
  // results of later ones.
  void TearDown() override { SetScrambleKey(DefaultScrambleKey()); }
};

TEST_F(ScrambledValueTest, RoundTrips) {
  const ScrambleKey& key = DefaultScrambleKey();
  // A text whose characters equal their key bytes scrambles to zero bytes,
  // which must still be stored and restored.
  std::string keyEcho;
  // 40 characters run past the 32 key bytes, so the start of the key is used a second time.
  for (std::size_t i = 0; i < 40; ++i) {
    const char c = static_cast<char>(key[i % kScrambleKeySize]);
    // A zero character would end the text early and break the length check, so another one stands
    // in its place.
    keyEcho.push_back(c != '\0' ? c : 'x');
  }
  // Lengths 33 and 100 make the key repeat, and the bytes from 0x80 up would show a sign carried
  // over from char.
  const std::string texts[] = {
      "",
      "a",
      "q%7Hn!x;Ud=2pW",
      std::string(33, 'p'),
      std::string(100, 'z'),
      keyEcho,
      "\x01\x7F\x80\xFF",
  };
  for (const std::string& text : texts) {
    const std::string scrambled = ScrambleValue(text);
    EXPECT_EQ(scrambled.size(), 2 * text.size()) << "text [" << text << "]";
    EXPECT_EQ(scrambled.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(UnscrambleValue(scrambled), text) << "text [" << text << "]";
  }
  // Makes sure the echo text really produced a zero byte, or its round trip would prove nothing.
  EXPECT_NE(ScrambleValue(keyEcho).find("00"), std::string::npos);
}

TEST_F(ScrambledValueTest, IsTheKeyedExclusiveOr) {
  const ScrambleKey& key = DefaultScrambleKey();
  // 70 characters use the key twice in full and then its first six bytes.
  const std::string plain(70, 'A');
  const std::string bytes = HexDecode(ScrambleValue(plain));
  ASSERT_EQ(bytes.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(static_cast<std::uint8_t>(bytes[i]), 'A' ^ key[i % kScrambleKeySize]) << i;
  }
}

TEST_F(ScrambledValueTest, StoredFormsDecodeLooselyAsTheReaderExpects) {
  const std::string scrambled = ScrambleValue("secret");
  std::string spaced, lower;
  for (std::size_t i = 0; i < scrambled.size(); i += 2) {
    spaced += scrambled.substr(i, 2) + " ";
  }
  for (char c : scrambled) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  EXPECT_EQ(UnscrambleValue(spaced), "secret");
  EXPECT_EQ(UnscrambleValue(lower), "secret");
  EXPECT_EQ(UnscrambleValue(scrambled + "7"), "secret");  // odd digit dropped
  // Five digits are two pairs and a single one, which is dropped, leaving two characters.
  EXPECT_EQ(UnscrambleValue(scrambled.substr(0, 5)), "se");
  EXPECT_EQ(UnscrambleValue(""), "");
  EXPECT_EQ(UnscrambleValue("xyz, ghi; [?]"), "");
  // A value that decodes to a zero byte ends there, as a stored text would.
  const std::string zeroAt2 = HexEncode(std::string_view("ab")) +
                              HexEncode(std::string(1, static_cast<char>(DefaultScrambleKey()[2]))) +
                              "6364";
  // The third byte equals its key byte and so becomes zero. The first two were never scrambled and
  // come out as other characters, so only the length is compared.
  EXPECT_EQ(UnscrambleValue(zeroAt2).size(), 2u);
}

TEST_F(ScrambledValueTest, KeyCanBeReplaced) {
  const std::string underDefault = ScrambleValue("password");
  ScrambleKey other{};
  other.fill(0x11);
  SetScrambleKey(other);
  EXPECT_EQ(CurrentScrambleKey(), other);
  // 'A' is 0x41, and 0x41 with 0x11 gives 0x50, written as "50".
  EXPECT_EQ(ScrambleValue("A"), "50");
  EXPECT_NE(ScrambleValue("password"), underDefault);
  EXPECT_NE(UnscrambleValue(underDefault), "password");
  // The stored text itself was not harmed: with its own key back, it can be read again.
  SetScrambleKey(DefaultScrambleKey());
  EXPECT_EQ(UnscrambleValue(underDefault), "password");
}

}  // namespace
