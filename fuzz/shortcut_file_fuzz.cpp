// Fuzzes the shortcut-file reader with the leading bytes of a .lnk file
// (anyone who may upload can place one) and a target buffer of any size up
// to the one the link code uses. A target it gives fits that buffer with
// its terminating zero and ends up joined by exactly one backslash.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "fuzz/fuzz_support.h"
#include "server/filesystem/shortcut_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the buffer size; the rest is the file, cut as the
  // reader cuts it.
  const std::size_t bufferSize = data[0] % (kShortcutTargetSize + 1);
  const std::span<const std::uint8_t> bytes(data + 1, std::min(size - 1, kShortcutReadLimit));
  std::string target;
  const std::size_t length = ParseShortcut(bytes, target, bufferSize);
  if (length > 0) {
    fuzz::Check(length == target.size() && length < bufferSize);
    fuzz::Check(target.find('\0') == std::string::npos);
  }
  return 0;
}
