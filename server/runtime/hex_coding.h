// Hexadecimal text form of bytes: upper-case digits, two per byte, high half
// first. Used for digests written as text and under scrambled values.
// Thread rule: free functions without state; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The value of one hexadecimal digit of either case, or -1.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Two digits from "0123456789ABCDEF" per byte.
std::string HexEncode(std::span<const std::uint8_t> bytes);
std::string HexEncode(std::string_view bytes);

// Reads digits of either case two at a time, skipping every character that
// is no digit (blanks, separators, line ends); a single digit left at the
// end is dropped. The result holds the decoded bytes, size() of them.
std::string HexDecode(std::string_view text);
