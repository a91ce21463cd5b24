// The rules of the login commands that depend on text and numbers only:
// the user names taken from USER, the session limits, the wrong-password
// count that ends a session and the answers of the security layer read as
// numbers.
//
// Free functions without state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A password is cut to this many characters.
inline constexpr std::size_t kPasswordChars = 99;
inline constexpr std::size_t kTypedNameChars = 149;
inline constexpr std::size_t kUserNameChars = 39;

struct RUserNames {
  std::string typed;  // as typed, trimmed, at most 149 characters
  std::string user;   // the first 39 characters, upper-cased
};

// The names of a USER line; "FTP" stands for "ANONYMOUS" in both.
RUserNames UserNamesFromLine(std::string_view line);

struct RSessionLimitInput {
  std::int32_t serverLimit = -1;    // negative: none
  std::int32_t connected = 0;       // connected sessions, this one included
  std::int32_t domainLimit = -1;    // negative: none
  std::int32_t domainSessions = 0;  // sessions of the domain, logged in or not
};

// The server or the domain holds more sessions than its limit allows.
bool ServerOrDomainFull(const RSessionLimitInput& input);

// After this many wrong passwords the session ends: from the third on
// before a login; after a login (the count then starts at 100) at the first,
// except at each further hundred.
bool TooManyWrongPasswords(std::uint32_t count);

// A decimal answer of the security layer ("%d": blanks, a sign, digits);
// fallback when it holds no number.
std::int32_t ParseDecimal(std::string_view text, std::int32_t fallback);

// A time-out answer in minutes as seconds; -1 (none) for no number or a
// value of 0 or less.
std::int32_t MinutesToSeconds(std::string_view text);

// "up|down", or one value for both.
void ParseSpeedLimits(std::string_view text, std::int32_t& upload, std::int32_t& download);
