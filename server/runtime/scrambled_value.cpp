/*
 * Turns a text into hexadecimal digits under a process-wide key and back again. Writing applies
 * the key and then encodes; reading decodes and then applies the same key, since a second
 * exclusive-or undoes the first. The text is cut at its first zero byte on the plain side in both
 * directions.
 */
#include "server/runtime/scrambled_value.h"

#include <mutex>

#include "server/runtime/hex_coding.h"

namespace {

constexpr ScrambleKey kDefaultKey = {
    0x5A, 0xBD, 0xFD, 0x6D, 0x20, 0xEB, 0xB1, 0xC5, 0x71, 0x04, 0xC1, 0xC5, 0x86, 0xB6, 0x21, 0x65,
    0x70, 0xA0, 0xA1, 0xEE, 0xAE, 0x1B, 0x03, 0xCD, 0x60, 0x48, 0xDC, 0xB9, 0xC3, 0xA7, 0x49, 0x3B};

std::mutex keyLock;
ScrambleKey currentKey = kDefaultKey;

// Scrambling and unscrambling are the same exclusive-or.
void ApplyKey(std::string& bytes) {
  // Copied once, so the lock is not held during the loop and a key replaced meanwhile cannot split
  // one text between two keys.
  const ScrambleKey key = CurrentScrambleKey();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ key[i % kScrambleKeySize]);
  }
}

// A stored text ends at its terminator.
std::string_view UpToTerminator(std::string_view text) { return text.substr(0, text.find('\0')); }

}  // namespace

const ScrambleKey& DefaultScrambleKey() { return kDefaultKey; }

void SetScrambleKey(const ScrambleKey& key) {
  std::lock_guard lock(keyLock);
  currentKey = key;
}

ScrambleKey CurrentScrambleKey() {
  std::lock_guard lock(keyLock);
  return currentKey;
}

std::string ScrambleValue(std::string_view plain) {
  // Only the part before a zero byte is stored: "ab", a zero and "cd" give four digits.
  std::string bytes(UpToTerminator(plain));
  ApplyKey(bytes);
  return HexEncode(bytes);
}

std::string UnscrambleValue(std::string_view scrambled) {
  std::string bytes = HexDecode(scrambled);
  ApplyKey(bytes);
  // Cut only after the key is applied: a zero byte before that is a character equal to its key
  // byte, not an end.
  bytes.resize(UpToTerminator(bytes).size());
  return bytes;
}
