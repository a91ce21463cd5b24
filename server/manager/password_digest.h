// The encrypted stored forms of a regular account password.
//
// Salted MD5 (written by the server): 2 salt characters followed by the 32
// upper-case hexadecimal digits of MD5 over salt and password. Traditional
// crypt (made elsewhere, only accepted): 13 characters. Both carry their salt
// in the first two characters. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

// The 34-character salted MD5 form; only the first 2 salt characters and the
// first 247 password characters count.
std::string HashPasswordMD5(std::string_view password, std::string_view salt);

// A new salt of two letters a to z for the MD5 form.
std::string NewSalt();

// The 13-character crypt form with the salt's first two characters.
std::string CryptPassword(std::string_view password, std::string_view salt);

// Does `given` match the encrypted `stored` value? The MD5 form is compared
// without regard to case (its digits may be written in either); the crypt
// form exactly, since its alphabet tells case apart. A stored value shorter
// than 2 characters matches nothing.
bool MatchesEncryptedPassword(std::string_view given, std::string_view stored);

// Could some password match `stored` as an encrypted value: 2 salt
// characters and 32 hexadecimal digits, or 2 salt characters and 11 of the
// crypt alphabet (./0-9A-Za-z)? False for most plain passwords, which never
// match while passwords are encrypted.
bool IsEncryptedPasswordForm(std::string_view stored);
