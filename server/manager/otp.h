// One-time-password operations of RFC 2289 (the S/KEY scheme) for MD4 and MD5.
//
// A one-time password is 8 bytes. Its text forms are 16 hexadecimal digits
// and six dictionary words whose last two bits are a checksum. Plain
// functions without state; any thread.
//
//   auto key = OtpComputeKey(OtpHash::kMd5, passPhrase, "abed042", 1000);
//   std::string expected = *key;          // what the server keeps
//   if (OtpCheckResponse(OtpHash::kMd5, clientText, expected)) {
//     // expected now holds the accepted password, the key for the next check
//   }
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

using OtpValue = std::array<std::uint8_t, 8>;

// The numbers are those that reply texts show ("otp-md4", "otp-md5").
enum class OtpHash { kMd4 = 4, kMd5 = 5 };

// One step of the sequence: digest the 8 bytes and fold the digest to 8 bytes.
void OtpStep(OtpValue& value, OtpHash hash);

// The initial step over seed and secret. The seed counts without regard to
// case. Empty: a seed that is empty, longer than 16 characters or holds a blank.
std::optional<OtpValue> OtpSeedKey(OtpHash hash, std::string_view seed, std::string_view secret);

// The key after `steps` steps as 16 upper-case hexadecimal digits; empty when
// OtpSeedKey refuses the seed. Costs steps + 1 digests.
std::optional<std::string> OtpComputeKey(OtpHash hash, std::string_view secret,
                                         std::string_view seed, std::uint32_t steps);

// True when `response` (six words or hexadecimal) is the one-time password
// whose next step is `key`; `key` then becomes the response as 16 upper-case
// hexadecimal digits. Otherwise `key` is left as it was.
bool OtpCheckResponse(OtpHash hash, std::string_view response, std::string& key);

enum class OtpWordsResult { kDone, kUnknownWord, kBadChecksum, kMalformed };

// Decodes the six-word form. Words are found among letters (upper or lower
// case); inside a word the digits 1, 0 and 5 read as L, O and S. Only the
// first 64 characters are looked at, and text after the sixth word is not.
// `out` is written only on kDone.
OtpWordsResult OtpWordsToBytes(std::string_view text, OtpValue& out);

// 16 upper-case hexadecimal digits, high nibble first.
std::string OtpHex(const OtpValue& value);

// Pack or read `count` bits (at most 16), most significant bit first, at bit
// position `position` (bit 0 is the high bit of byte 0). Bits beyond the
// bytes are not touched and read as 0.
void OtpPutBits(std::span<std::uint8_t> bytes, int position, int count, std::uint32_t value);
std::uint32_t OtpGetBits(std::span<const std::uint8_t> bytes, int position, int count);
