/*
 * Builds and checks one-time passwords, which form a chain: each value is the digest of the one
 * before, folded to 8 bytes. OtpComputeKey walks the chain forward from seed and secret.
 * OtpCheckResponse goes the other way round: it decodes the client's words or hexadecimal digits,
 * takes one step and compares the result with the stored key. An accepted response replaces that
 * key, so successive logins move back along the chain towards its start.
 */
#include "server/manager/otp.h"

#include <algorithm>

#include "server/manager/md_digest.h"
#include "server/manager/otp_dictionary.h"

namespace {

constexpr std::size_t kMaxSeed = 16;
constexpr std::size_t kWordsScanLimit = 64;
constexpr std::size_t kHexScanLimit = 199;

MdDigest Digest(OtpHash hash, const void* data, std::size_t size) {
  MdContext ctx;
  if (hash == OtpHash::kMd4) {
    Md4Begin(ctx);
    Md4Update(ctx, data, size);
    return Md4Finish(ctx);
  }
  Md5Begin(ctx);
  Md5Update(ctx, data, size);
  return Md5Finish(ctx);
}

// Halves the digest by XOR: byte 0 with byte 8, up to byte 7 with byte 15.
OtpValue Fold(const MdDigest& digest) {
  OtpValue out;
  for (int i = 0; i < 8; ++i) out[i] = digest[i] ^ digest[i + 8];
  return out;
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

int HexNibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hexadecimal digits taken in pairs, every other character skipped; false
// unless exactly 8 bytes result (a last unpaired digit is dropped).
bool HexToValue(std::string_view text, OtpValue& out) {
  std::size_t bytes = 0;
  // -1 means that no first digit is waiting; 0 would not do, being a valid digit.
  int high = -1;
  for (char c : text) {
    int nibble = HexNibble(c);
    if (nibble < 0) continue;
    if (high < 0) {
      high = nibble;
      continue;
    }
    // A ninth byte is refused rather than cut off: 17 digits still pass with the last one dropped,
    // 18 do not.
    if (bytes == out.size()) return false;
    out[bytes++] = static_cast<std::uint8_t>(high << 4 | nibble);
    high = -1;
  }
  return bytes == out.size();
}

}  // namespace

void OtpStep(OtpValue& value, OtpHash hash) {
  value = Fold(Digest(hash, value.data(), value.size()));
}

std::optional<OtpValue> OtpSeedKey(OtpHash hash, std::string_view seed, std::string_view secret) {
  if (seed.empty() || seed.size() > kMaxSeed || seed.find(' ') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string joined(seed);
  // Just the seed is lowered; the secret is appended afterwards and keeps its case.
  for (char& c : joined) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  joined.append(secret);
  return Fold(Digest(hash, joined.data(), joined.size()));
}

std::optional<std::string> OtpComputeKey(OtpHash hash, std::string_view secret,
                                         std::string_view seed, std::uint32_t steps) {
  auto value = OtpSeedKey(hash, seed, secret);
  if (!value) return std::nullopt;
  // With steps 0 the seed key itself is returned.
  for (std::uint32_t i = 0; i < steps; ++i) OtpStep(*value, hash);
  return OtpHex(*value);
}

bool OtpCheckResponse(OtpHash hash, std::string_view response, std::string& key) {
  OtpValue given;
  // Words are tried first. A plain run of 16 digits cannot be six words, and `given` is untouched
  // by a failed decoding, so the hexadecimal form starts afresh.
  if (OtpWordsToBytes(response, given) != OtpWordsResult::kDone &&
      !HexToValue(response.substr(0, kHexScanLimit), given)) {
    return false;
  }
  OtpValue next = given;
  OtpStep(next, hash);
  // The comparison is exact, so `key` has to be stored as upper-case digits to match.
  if (OtpHex(next) != key) return false;
  key = OtpHex(given);
  return true;
}

OtpWordsResult OtpWordsToBytes(std::string_view text, OtpValue& out) {
  text = text.substr(0, std::min(text.find('\0'), kWordsScanLimit));
  std::uint8_t bits[9] = {};  // 6 words of 11 bits = 66 bits
  std::size_t at = 0;
  for (int k = 0; k < 6; ++k) {
    while (at < text.size() && !IsLetter(text[at])) ++at;
    char word[4];
    std::size_t length = 0;
    for (; at < text.size(); ++at, ++length) {
      char c = text[at];
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      } else if (c == '1') {
        c = 'L';
      } else if (c == '0') {
        c = 'O';
      } else if (c == '5') {
        c = 'S';
      } else if (!IsLetter(c)) {
        break;
      }
      // Tested before the write, which keeps a fifth letter from running past the array.
      if (length == sizeof word) return OtpWordsResult::kMalformed;
      word[length] = c;
    }
    // Only the sixth word may end with the text. If blanks are all that follows the fifth, the
    // sixth has length 0 and the next test refuses it.
    if (at == text.size() && k != 5) return OtpWordsResult::kMalformed;
    if (length == 0 || length > 4) return OtpWordsResult::kMalformed;
    std::string_view found(word, length);
    // The dictionary is sorted separately for short and four-letter words, so a binary search
    // works only within the matching group.
    int index = length < 4 ? OtpFindWord(found, 0, kOtpFirstLongWord - 1)
                           : OtpFindWord(found, kOtpFirstLongWord, kOtpWordCount - 1);
    if (index < 0) return OtpWordsResult::kUnknownWord;
    OtpPutBits(bits, 11 * k, 11, static_cast<std::uint32_t>(index));
  }
  // Adds up the 64 value bits as 32 pairs and keeps the low two bits of the sum. If the only
  // non-zero byte is 0x1B, its pairs 0, 1, 2 and 3 add up to 6, and the last two bits must be 2.
  std::uint32_t sum = 0;
  for (int pair = 0; pair < 32; ++pair) sum += OtpGetBits(bits, 2 * pair, 2);
  if ((sum & 3) != OtpGetBits(bits, 64, 2)) return OtpWordsResult::kBadChecksum;
  std::copy(bits, bits + out.size(), out.begin());
  return OtpWordsResult::kDone;
}

std::string OtpHex(const OtpValue& value) { return UpperHex(value); }

void OtpPutBits(std::span<std::uint8_t> bytes, int position, int count, std::uint32_t value) {
  count = std::clamp(count, 0, 16);
  for (int i = 0; i < count; ++i) {
    long bit = static_cast<long>(position) + i;
    // The sign is tested on its own because -1 / 8 is 0 and would pass as the first byte.
    if (bit < 0 || static_cast<std::size_t>(bit / 8) >= bytes.size()) continue;
    auto mask = static_cast<std::uint8_t>(0x80u >> (bit % 8));
    if (value >> (count - 1 - i) & 1) {
      bytes[bit / 8] |= mask;
    } else {
      // Zero bits are written too, so the field replaces whatever was there before.
      bytes[bit / 8] &= static_cast<std::uint8_t>(~mask);
    }
  }
}

std::uint32_t OtpGetBits(std::span<const std::uint8_t> bytes, int position, int count) {
  count = std::clamp(count, 0, 16);
  std::uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    long bit = static_cast<long>(position) + i;
    bool set = bit >= 0 && static_cast<std::size_t>(bit / 8) < bytes.size() &&
               (bytes[bit / 8] & (0x80u >> (bit % 8)));
    // Bits enter from the right: reading 4 bits at position 6 of the single byte 0xFF gives 1100,
    // or 12, as the last two lie outside.
    value = value << 1 | (set ? 1u : 0u);
  }
  return value;
}
