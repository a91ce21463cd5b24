#include "server/manager/des_crypt.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The system's crypt is the reference for salts of the crypt alphabet.
std::string SystemCrypt(const std::string& password, const std::string& salt) {
  const char* out = crypt(password.c_str(), salt.c_str());
  return out ? out : "";
}

TEST(DesCrypt, MatchesSystemCrypt) {
  const char* passwords[] = {"",         "a",         "test",     "Secret99",  "eightchr",
                             "ninechars", "a much longer pass phrase", "p@$$ w0rd!", "\x7f~`"};
  const char* salts[] = {"ab", "..", "./", "zz", "Az", "9A", "/z", "Zz"};
  for (const char* password : passwords) {
    for (const char* salt : salts) {
      EXPECT_EQ(CryptDES(password, salt), SystemCrypt(password, salt))
          << "password \"" << password << "\" salt " << salt;
    }
  }
  EXPECT_EQ(CryptDES("test", "ab"), "abgOeLfPimXQo");
}

TEST(DesCrypt, OnlyTheFirstEightCharactersCount) {
  EXPECT_EQ(CryptDES("password", "xy"), CryptDES("password123", "xy"));
  EXPECT_NE(CryptDES("passwor", "xy"), CryptDES("password", "xy"));
  // A zero byte ends the password as it would a C string.
  EXPECT_EQ(CryptDES(std::string_view("pass\0word", 9), "xy"), CryptDES("pass", "xy"));
  // Only the low 7 bits of each character count.
  EXPECT_EQ(CryptDES("\xe1\xe2", "xy"), CryptDES("ab", "xy"));
}

// Salts outside the alphabet still give 6 bits each, and the output keeps
// them as given; the system crypt refuses these, so compare with the salt
// of the alphabet that gives the same bits.
TEST(DesCrypt, SaltsOutsideTheAlphabet) {
  struct Case {
    std::string salt;
    std::string sameBits;  // the alphabet salt with the same bits
    std::string prefix;    // the first two output characters
  } cases[] = {
      {"!!", "nn", "!!"},           // '!' - 46 wraps to 51
      {"a", "aG", "aa"},            // a missing second character gives 18
      {"a{", "a.", "a{"},           // beyond 'z' it wraps to 0
      {"\xff" "b", "2b", "\xff" "b"},  // high bytes count as unsigned
      {"abc", "ab", "ab"},          // only two characters count
  };
  for (const auto& c : cases) {
    std::string expected = c.prefix + SystemCrypt("secret", c.sameBits).substr(2);
    EXPECT_EQ(CryptDES("secret", c.salt), expected) << "salt " << c.salt;
  }
  EXPECT_EQ(CryptDES("secret", ""), "");
  EXPECT_EQ(CryptDES("secret", std::string_view("\0b", 2)), "");
}

}  // namespace
