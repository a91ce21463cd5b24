/*
 * Checks the one-time-password calculations beneath the login state. One table of published
 * vectors feeds three tests: phrase, seed and count must give the hex key, the six words must
 * decode to the same value, and a response must be accepted against the key one step further on.
 * The other tests cover what users may type, which seeds are allowed, and the bit packing and
 * dictionary lookups.
 */
#include "server/manager/otp.h"

#include <gtest/gtest.h>

#include <string>

#include "server/manager/otp_dictionary.h"

namespace {

// hex and words are two spellings of the same 64-bit key, the one reached after count steps with
// this hash, phrase and seed.
struct RfcVector {
  OtpHash hash;
  const char* passPhrase;
  const char* seed;
  std::uint32_t count;
  const char* hex;
  const char* words;
};

// The MD4 and MD5 test vectors of RFC 2289.
constexpr RfcVector kRfcVectors[] = {
    {OtpHash::kMd4, "This is a test.", "TeSt", 0, "D1854218EBBB0B51", "ROME MUG FRED SCAN LIVE LACE"},
    {OtpHash::kMd4, "This is a test.", "TeSt", 1, "63473EF01CD0B444", "CARD SAD MINI RYE COL KIN"},
    {OtpHash::kMd4, "This is a test.", "TeSt", 99, "C5E612776E6C237A", "NOTE OUT IBIS SINK NAVE MODE"},
    {OtpHash::kMd4, "AbCdEfGhIjK", "alpha1", 0, "50076F47EB1ADE4E", "AWAY SEN ROOK SALT LICE MAP"},
    {OtpHash::kMd4, "AbCdEfGhIjK", "alpha1", 1, "65D20D1949B5F7AB", "CHEW GRIM WU HANG BUCK SAID"},
    {OtpHash::kMd4, "AbCdEfGhIjK", "alpha1", 99, "D150C82CCE6F62D1", "ROIL FREE COG HUNK WAIT COCA"},
    {OtpHash::kMd4, "OTP's are good", "correct", 0, "849C79D4F6F55388", "FOOL STEM DONE TOOL BECK NILE"},
    {OtpHash::kMd4, "OTP's are good", "correct", 1, "8C0992FB250847B1", "GIST AMOS MOOT AIDS FOOD SEEM"},
    {OtpHash::kMd4, "OTP's are good", "correct", 99, "3F3BF4B4145FD74B", "TAG SLOW NOV MIN WOOL KENO"},
    {OtpHash::kMd5, "This is a test.", "TeSt", 0, "9E876134D90499DD", "INCH SEA ANNE LONG AHEM TOUR"},
    {OtpHash::kMd5, "This is a test.", "TeSt", 1, "7965E05436F5029F", "EASE OIL FUM CURE AWRY AVIS"},
    {OtpHash::kMd5, "This is a test.", "TeSt", 99, "50FE1962C4965880", "BAIL TUFT BITS GANG CHEF THY"},
    {OtpHash::kMd5, "AbCdEfGhIjK", "alpha1", 0, "87066DD9644BF206", "FULL PEW DOWN ONCE MORT ARC"},
    {OtpHash::kMd5, "AbCdEfGhIjK", "alpha1", 1, "7CD34C1040ADD14B", "FACT HOOF AT FIST SITE KENT"},
    {OtpHash::kMd5, "AbCdEfGhIjK", "alpha1", 99, "5AA37A81F212146C", "BODE HOP JAKE STOW JUT RAP"},
    {OtpHash::kMd5, "OTP's are good", "correct", 0, "F205753943DE4CF9", "ULAN NEW ARMY FUSE SUIT EYED"},
    {OtpHash::kMd5, "OTP's are good", "correct", 1, "DDCDAC956F234937", "SKIM CULT LOB SLAM POE HOWL"},
    {OtpHash::kMd5, "OTP's are good", "correct", 99, "B203E28FA525BE47", "LONG IVY JULY AJAR BOND LEE"},
};

// Names the failing row, for example "md5 TeSt 99". The phrase can be left out because each seed
// in the table goes with one phrase.
std::string Describe(const RfcVector& v) {
  return std::string(v.hash == OtpHash::kMd4 ? "md4 " : "md5 ") + v.seed + " " +
         std::to_string(v.count);
}

TEST(Otp, ComputeKeyReproducesRfcVectors) {
  for (const auto& v : kRfcVectors) {
    // OtpComputeKey returns an optional; an empty one equals no string, so a refused row shows up
    // as a failed comparison and not as a crash.
    EXPECT_EQ(OtpComputeKey(v.hash, v.passPhrase, v.seed, v.count), v.hex) << Describe(v);
  }
}

TEST(Otp, SixWordFormsDecodeToRfcValues) {
  for (const auto& v : kRfcVectors) {
    OtpValue value{};
    // Stops here on failure, since the value is worth comparing only after kDone.
    ASSERT_EQ(OtpWordsToBytes(v.words, value), OtpWordsResult::kDone) << Describe(v);
    EXPECT_EQ(OtpHex(value), v.hex) << Describe(v);
  }
}

// The server keeps the key of step n+1 and accepts the password of step n,
// in either text form; the key then moves back one step.
TEST(Otp, CheckResponseWalksTheSequence) {
  for (const auto& v : kRfcVectors) {
    // For a row with count 99 this is the key of step 100, which is what a server would hold while
    // it waits for the password of step 99.
    auto next = OtpComputeKey(v.hash, v.passPhrase, v.seed, v.count + 1);
    ASSERT_TRUE(next) << Describe(v);
    for (std::string response : {std::string(v.words), std::string(v.hex)}) {
      // An accepted response overwrites the key, so each text form starts from a copy of its own.
      std::string key = *next;
      EXPECT_TRUE(OtpCheckResponse(v.hash, response, key)) << Describe(v) << " " << response;
      // The key ends up as upper-case hex even when the response came as six words.
      EXPECT_EQ(key, v.hex) << Describe(v);
      // The same response never passes twice.
      EXPECT_FALSE(OtpCheckResponse(v.hash, response, key)) << Describe(v) << " " << response;
      // A refused response must leave the key alone, or a failed try would break the sequence.
      EXPECT_EQ(key, v.hex);
    }
  }
}

TEST(Otp, CheckResponseUsesTheAccountsHash) {
  // Row 9 is the first MD5 row, after nine MD4 rows; a row added before it would shift the index.
  const auto& md5 = kRfcVectors[9];  // "This is a test." TeSt 0, MD5
  std::string key = *OtpComputeKey(OtpHash::kMd5, md5.passPhrase, md5.seed, 1);
  // The MD4 try has to come first: it is refused and leaves the key as it was, whereas the
  // accepted MD5 response replaces it.
  EXPECT_FALSE(OtpCheckResponse(OtpHash::kMd4, md5.hex, key));
  EXPECT_TRUE(OtpCheckResponse(OtpHash::kMd5, md5.hex, key));
}

TEST(Otp, ResponseTextForms) {
  // Step 1 of "This is a test." / TeSt with MD5 checks against this key.
  const std::string key = *OtpComputeKey(OtpHash::kMd5, "This is a test.", "TeSt", 1);
  // The accepted rows all spell step 0, which hashes once to the key above. Case does not matter,
  // blanks may split the hex digits, punctuation may part the words, and text after the sixth word
  // is ignored.
  struct Case {
    const char* response;
    bool accepted;
  } cases[] = {
      {"INCH SEA ANNE LONG AHEM TOUR", true},
      {"inch sea anne long ahem tour", true},
      {"  Inch,Sea;Anne\tLong-Ahem  Tour  trailing text", true},
      {"INCH SEA ANNE L0NG AHEM T0UR", true},    // 0 for an O inside a word
      {"INCH SET ANNE LONG AHEM TOUR", false},   // checksum fails, and it is no hex
      {"INCH 5EA ANNE LONG AHEM TOUR", false},   // a word cannot begin with a digit
      {"9E876134D90499DD", true},
      {"9e876134d90499dd", true},
      {"9E87 6134 D904 99DD", true},
      {"9E876134D90499D", false},                 // 15 digits
      {"9E876134D90499DD00", false},              // 9 bytes
      {"9E876134D90499DE", false},
      {"INCH SEA ANNE LONG AHEM", false},
      {"", false},
  };
  for (const auto& c : cases) {
    std::string k = key;
    EXPECT_EQ(OtpCheckResponse(OtpHash::kMd5, c.response, k), c.accepted) << c.response;
    // Whatever spelling was typed, an accepted response is stored as plain upper-case hex; a
    // refused one leaves the key unchanged.
    EXPECT_EQ(k, c.accepted ? "9E876134D90499DD" : key) << c.response;
  }
}

TEST(Otp, MalformedSixWordForms) {
  // The results follow the stages of decoding. kMalformed means the text does not split into six
  // words of allowed length, kUnknownWord that a word is not in the dictionary, and kBadChecksum
  // that six known words carry check bits that do not fit their value.
  struct Case {
    const char* text;
    OtpWordsResult result;
  } cases[] = {
      {"INCH SEA ANNE LONG AHEM TOUR", OtpWordsResult::kDone},
      // One word changed: the checksum no longer holds.
      {"INCH SEA ANNE LONG AHEM TOUT", OtpWordsResult::kBadChecksum},
      {"INCH SET ANNE LONG AHEM TOUR", OtpWordsResult::kBadChecksum},
      {"INCH SEA ANNE LONG AHEM XYZZ", OtpWordsResult::kUnknownWord},
      {"INCH QQ ANNE LONG AHEM TOUR", OtpWordsResult::kUnknownWord},
      {"INCH SEA ANNE LONGER AHEM TOUR", OtpWordsResult::kMalformed},  // five letters
      {"INCH SEA ANNE LONG AHEM", OtpWordsResult::kMalformed},         // five words
      {"INCH SEA ANNE LONG AHEM ", OtpWordsResult::kMalformed},
      {"", OtpWordsResult::kMalformed},
      {"123 456", OtpWordsResult::kMalformed},
      // Only 64 characters are read: the sixth word starts past them.
      {"INCH SEA ANNE LONG AHEM                                         TOUR",
       OtpWordsResult::kMalformed},
  };
  for (const auto& c : cases) {
    OtpValue value{};
    EXPECT_EQ(OtpWordsToBytes(c.text, value), c.result) << '"' << c.text << '"';
  }
  // A zero byte ends the text.
  OtpValue value{};
  // The length of 28 is given because a bare literal would end at the zero byte: 13 characters,
  // the zero, then 14 more. If decoding read on past the zero it would find six words; kMalformed
  // shows that it stopped after three.
  EXPECT_EQ(OtpWordsToBytes(std::string_view("INCH SEA ANNE\0LONG AHEM TOUR", 28), value),
            OtpWordsResult::kMalformed);
}

TEST(Otp, SeedRules) {
  // A seed has 1 to 16 characters and no blank inside. Both functions must apply this, since
  // either can be called on its own.
  struct Case {
    const char* seed;
    bool accepted;
  } cases[] = {
      {"a", true},
      {"abcdefghijklmnop", true},    // 16
      {"abcdefghijklmnopq", false},  // 17
      {"", false},
      {"ab cd", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OtpSeedKey(OtpHash::kMd5, c.seed, "secret").has_value(), c.accepted) << c.seed;
    EXPECT_EQ(OtpComputeKey(OtpHash::kMd5, "secret", c.seed, 3).has_value(), c.accepted) << c.seed;
  }
  // Seeds count without regard to case.
  EXPECT_EQ(OtpSeedKey(OtpHash::kMd4, "TeSt", "x"), OtpSeedKey(OtpHash::kMd4, "test", "x"));
}

TEST(Otp, BitPacking) {
  std::uint8_t bytes[3] = {};
  // Bits are counted from the highest bit of the first byte. Eleven bits from bit 5 fill the low
  // three of byte 0, giving 0x07, and all of byte 1. Eleven bits are also what an index into 2048
  // words takes.
  OtpPutBits(bytes, 5, 11, 0x7ff);
  EXPECT_EQ(bytes[0], 0x07);
  EXPECT_EQ(bytes[1], 0xff);
  EXPECT_EQ(OtpGetBits(bytes, 5, 11), 0x7ffu);
  // Bits 8 to 11 are the upper half of byte 1, so 0xff becomes 0x5f; merging would have left it at
  // 0xff.
  OtpPutBits(bytes, 8, 4, 0x5);  // overwrites, does not merge
  EXPECT_EQ(bytes[1], 0x5f);
  // Bits beyond the bytes are neither written nor read.
  OtpPutBits(bytes, 20, 16, 0xffff);
  // Of bits 20 to 35 only 20 to 23 lie within the three bytes, so just the lower half of byte 2 is
  // set.
  EXPECT_EQ(bytes[2], 0x0f);
  // Missing bits read as zero: four ones from byte 2 and four zeros from beyond it make 0xf0.
  EXPECT_EQ(OtpGetBits(bytes, 20, 8), 0xf0u);
  // Bits -4 to -1 do not exist and read as zero, and the top four bits of byte 0 (0x07) are zero
  // too.
  EXPECT_EQ(OtpGetBits(bytes, -4, 8), 0x00u);
}

TEST(OtpDictionary, FindsEveryWordInItsPart) {
  // Words of up to three letters come before kOtpFirstLongWord and four-letter words from there
  // on, each part in its own alphabetical order. A lookup therefore names its part by first and
  // last index, both inclusive.
  for (int i = 0; i < kOtpWordCount; ++i) {
    std::string_view word = OtpWord(i);
    int found = i < kOtpFirstLongWord ? OtpFindWord(word, 0, kOtpFirstLongWord - 1)
                                      : OtpFindWord(word, kOtpFirstLongWord, kOtpWordCount - 1);
    // Ends the test at the first mismatch, so a broken lookup does not report up to 2048 failures.
    ASSERT_EQ(found, i) << word;
  }
  EXPECT_EQ(OtpWord(0), "A");
  EXPECT_EQ(OtpWord(570), "YOU");
  EXPECT_EQ(OtpWord(571), "ABED");
  EXPECT_EQ(OtpWord(2047), "YOKE");
  // One past the last index gives an empty word, not a read beyond the table.
  EXPECT_EQ(OtpWord(2048), "");
  // ABED exists, but only among the long words, so a search must not look outside the bounds it
  // was given.
  EXPECT_EQ(OtpFindWord("ABED", 0, kOtpFirstLongWord - 1), -1);
  EXPECT_EQ(OtpFindWord("ZZZ", 0, kOtpWordCount - 1), -1);
}

}  // namespace
