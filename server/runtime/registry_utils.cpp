/*
 * Deletes registry trees and moves single text values in and out of the registry. The delete calls
 * itself for each subkey, so a key is removed only once it is empty. The read fills the caller's
 * buffer straight from the registry and falls back to the default text whenever the result would
 * not be a terminated string.
 */
#include "server/runtime/registry_utils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Longest subkey name the walk reads, in characters.
constexpr std::size_t kMaxSubkeyName = 500;

// size must be at least 1, since size - 1 would wrap at 0. A null text counts as empty.
void CopyCut(const char* text, char* buffer, std::size_t size) {
  const std::size_t length = text == nullptr ? 0 : std::min(std::strlen(text), size - 1);
  if (length > 0) std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

}  // namespace

plat::LONG RegDeleteTree(plat::HKEY key, const char* subkey) {
  if (subkey == nullptr || *subkey == '\0') return plat::ERROR_BADKEY;
  plat::HKEY opened = 0;
  plat::LONG result =
      plat::RegOpenKeyEx(key, subkey, plat::KEY_ENUMERATE_SUB_KEYS | plat::DELETE, &opened);
  if (result != plat::ERROR_SUCCESS) return result;
  // Each pass deletes the first subkey or stops at the first error, so the
  // walk ends.
  char name[kMaxSubkeyName + 1];
  while (true) {
    // Set anew in each pass, because the call takes the room in name here and may leave the length
    // of the name it read.
    plat::DWORD nameSize = sizeof name;
    // The index stays 0: once the first subkey is deleted, the next one takes its place. Counting
    // up would skip keys.
    result = plat::RegEnumKeyEx(opened, 0, name, &nameSize);
    if (result == plat::ERROR_NO_MORE_ITEMS) {
      result = plat::ERROR_SUCCESS;
      break;
    }
    if (result != plat::ERROR_SUCCESS) break;
    result = RegDeleteTree(opened, name);
    if (result != plat::ERROR_SUCCESS) break;
  }
  // Closed on success and on error alike, before the key itself is deleted through its parent.
  // After an error the subkeys already deleted stay deleted.
  plat::RegCloseKey(opened);
  if (result != plat::ERROR_SUCCESS) return result;
  return plat::RegDeleteKey(key, subkey);
}

plat::LONG RegWriteString(plat::HKEY key, const char* name, const char* text) {
  if (text == nullptr) {
    const plat::LONG result = plat::RegDeleteValue(key, name);
    return result == plat::ERROR_FILE_NOT_FOUND ? plat::ERROR_SUCCESS : result;
  }
  const std::size_t size = std::strlen(text) + 1;
  // Without this check the cast below could cut the size and store a shortened text.
  if (size > std::numeric_limits<plat::DWORD>::max()) return plat::ERROR_INVALID_PARAMETER;
  return plat::RegSetValueEx(key, name, plat::REG_SZ, reinterpret_cast<const std::uint8_t*>(text),
                             static_cast<plat::DWORD>(size));
}

void RegReadString(plat::HKEY key, const char* name, const char* def, char* buffer,
                   std::size_t size) {
  if (buffer == nullptr || size == 0) return;
  if (key != 0) {
    plat::DWORD type = plat::REG_NONE;
    plat::DWORD dataSize =
        static_cast<plat::DWORD>(std::min<std::size_t>(size, std::numeric_limits<plat::DWORD>::max()));
    const plat::LONG result = plat::RegQueryValueEx(
        key, name, &type, reinterpret_cast<std::uint8_t*>(buffer), &dataSize);
    if (result == plat::ERROR_SUCCESS && type == plat::REG_SZ) {
      // A value stored without its zero is ended here when there is room.
      if (dataSize < size) {
        buffer[dataSize] = '\0';
        return;
      }
      // Here the data fills the buffer exactly, so it counts only if its last byte is the zero:
      // "value" fits in 6 bytes.
      if (buffer[size - 1] == '\0') return;
    }
  }
  // Overwrites whatever a failed or unsuitable query left in the buffer.
  CopyCut(def, buffer, size);
}
