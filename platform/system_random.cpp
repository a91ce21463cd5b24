/*
 * Fills buffers from getrandom, looping until the full length has arrived, and turns such bytes
 * into hex text.
 */
#include "platform/system_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <vector>

namespace plat {

bool RtlGenRandom(void* buffer, std::uint32_t length) {
  auto* at = static_cast<unsigned char*>(buffer);
  std::size_t left = length;
  // Reads of more than 256 bytes may come back short.
  while (left > 0) {
    const ssize_t n = ::getrandom(at, left, 0);
    if (n < 0) {
      // A signal may interrupt the call before it delivers a byte; the retry goes on from the same
      // position.
      if (errno == EINTR) continue;
      return false;
    }
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string RandomHex(std::uint32_t length) {
  std::vector<unsigned char> bytes(length);
  if (!RtlGenRandom(bytes.data(), length)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * std::size_t{length});
  for (unsigned char byte : bytes) {
    // High half first, so byte 0x3f becomes "3f".
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

}  // namespace plat
