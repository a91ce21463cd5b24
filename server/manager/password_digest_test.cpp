#include "server/manager/password_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "server/manager/des_crypt.h"

namespace {

TEST(PasswordDigest, SaltedMd5Form) {
  EXPECT_EQ(HashPasswordMD5("secret", "ab"), "ab0BE9089682363B12E49AEFBB9356450D");
  // Only the first 247 password characters and 2 salt characters count.
  const std::string long247(247, 'p');
  EXPECT_EQ(HashPasswordMD5(long247, "xy"), "xy2848B86DE693D33CED2ADBC17865EEE5");
  EXPECT_EQ(HashPasswordMD5(long247 + "more", "xyz"), HashPasswordMD5(long247, "xy"));
}

TEST(PasswordDigest, MatchingStoredForms) {
  const std::string md5 = HashPasswordMD5("secret", "ab");
  std::string md5Lower = md5;
  for (char& c : md5Lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string crypt = CryptDES("secret", "ab");  // "ab" + 11 characters
  std::string cryptOtherCase = crypt;
  for (std::size_t i = 2; i < cryptOtherCase.size(); ++i) {
    char& c = cryptOtherCase[i];
    if (std::isalpha(static_cast<unsigned char>(c))) c ^= 0x20;
  }
  ASSERT_NE(cryptOtherCase, crypt);

  struct Case {
    std::string given;
    std::string stored;
    bool matches;
  } cases[] = {
      {"secret", md5, true},
      {"secret", md5Lower, true},          // hex digits in either case
      {"Secret", md5, false},
      {"secret", crypt, true},
      {"secret12", CryptDES("secret12", "Qz"), true},
      {"secret12345", CryptDES("secret12", "Qz"), true},  // crypt counts 8 characters
      {"secret", cryptOtherCase, false},   // the crypt alphabet tells case apart
      {"secret", md5.substr(0, 33), false},
      {"", "a", false},                     // too short to hold a salt
      {"", "", false},
      {"", HashPasswordMD5("", "zz"), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchesEncryptedPassword(c.given, c.stored), c.matches)
        << "given \"" << c.given << "\" stored \"" << c.stored << '"';
  }
}

TEST(PasswordDigest, StoredValuesThatCanMatch) {
  struct Case {
    std::string stored;
    bool encrypted;
  } cases[] = {
      {HashPasswordMD5("secret", "ab"), true},
      {"abd41d8cd98f00b204e9800998ecf8427e", true},  // lower-case digits
      {CryptDES("secret", "ab"), true},
      {"alicepw", false},
      {"", false},
      {"ab", false},
      {HashPasswordMD5("secret", "ab").substr(0, 33), false},
      {HashPasswordMD5("secret", "ab") + "0", false},
      {"abG41d8cd98f00b204e9800998ecf8427e", false},  // G is no hex digit
      {"ab#cdefghijk", false},
      {"ab#cdefghijkl", false},                        // # is not in the crypt alphabet
      {"correcthorse1", true},                         // 13 crypt letters: may be a hash
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsEncryptedPasswordForm(c.stored), c.encrypted) << '"' << c.stored << '"';
    // Whatever can match must be in a form said to be readable.
    if (!c.encrypted) {
      EXPECT_FALSE(MatchesEncryptedPassword(c.stored, c.stored)) << c.stored;
    }
  }
}

}  // namespace
