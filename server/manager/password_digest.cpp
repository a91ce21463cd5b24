/*
 * Hashes a password under a two-character salt and checks one against a stored value by hashing it
 * again with that value's own first two characters. Matching tries both forms without first asking
 * which one is stored.
 */
#include "server/manager/password_digest.h"

#include <algorithm>

#include "server/manager/des_crypt.h"
#include "server/manager/md_digest.h"

namespace {

// Changing this cut would stop stored hashes of longer passwords from matching.
constexpr std::size_t kMd5PasswordLimit = 247;
constexpr std::size_t kCryptPasswordLimit = 49;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return Upper(x) == Upper(y); });
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (Upper(c) >= 'A' && Upper(c) <= 'F'); }

bool IsCryptLetter(char c) {
  return c == '.' || c == '/' || (c >= '0' && c <= '9') || (Upper(c) >= 'A' && Upper(c) <= 'Z');
}

}  // namespace

std::string HashPasswordMD5(std::string_view password, std::string_view salt) {
  std::string salted(salt.substr(0, 2));
  std::string result = salted;
  // Salt comes first: "ab" and "secret" digest "absecret", and the result is "ab" plus 32 digits.
  salted.append(password.substr(0, kMd5PasswordLimit));
  return result + UpperHex(Md5(salted));
}

std::string CryptPassword(std::string_view password, std::string_view salt) {
  return CryptDES(password.substr(0, kCryptPasswordLimit), salt.substr(0, 2));
}

bool MatchesEncryptedPassword(std::string_view given, std::string_view stored) {
  if (stored.size() < 2) return false;
  std::string_view salt = stored.substr(0, 2);
  return EqualIgnoringCase(HashPasswordMD5(given, salt), stored) ||
         CryptPassword(given, salt) == stored;
}

bool IsEncryptedPasswordForm(std::string_view stored) {
  constexpr std::size_t kMd5FormSize = 34;
  constexpr std::size_t kCryptFormSize = 13;
  if (stored.size() == kMd5FormSize) return std::ranges::all_of(stored.substr(2), IsHexDigit);
  // The two salt characters go unchecked, so "correcthorse1" passes: 13 characters, the last 11
  // all in the alphabet.
  if (stored.size() == kCryptFormSize) return std::ranges::all_of(stored.substr(2), IsCryptLetter);
  return false;
}
