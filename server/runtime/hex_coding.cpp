/*
 * Turns bytes into hexadecimal text through a digit table and back by pairing digit values; no
 * state outlives a call.
 */
#include "server/runtime/hex_coding.h"

std::string HexEncode(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kDigits[bytes[i] >> 4];
    text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return text;
}

std::string HexEncode(std::string_view bytes) {
  // Viewed as unsigned bytes, so 0xFF shifts down to index 15 instead of a negative one.
  return HexEncode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string HexDecode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size() / 2);
  // -1 means no high half is waiting; for "6a" the 6 is held, then (6 << 4) | 10 gives 0x6A.
  int high = -1;
  for (char c : text) {
    if (c == '\0') break;  // a stored text ends at its terminator
    const int digit = HexDigitValue(c);
    if (digit < 0) continue;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<char>((high << 4) | digit));
      high = -1;
    }
  }
  return bytes;
}
