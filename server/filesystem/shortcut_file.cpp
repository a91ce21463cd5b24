/*
 * Reads a Windows shortcut and puts together the path it points to, from a base part and a suffix
 * stored at offsets inside the file. ReadShortcutFile loads a bounded number of bytes and
 * ParseShortcut interprets them, checking each fixed block against the bytes read before taking
 * numbers from it. The two RLinks methods go in opposite directions: one adds .lnk to a name, the
 * other starts from a directory entry that already ends in it.
 */
#include "server/filesystem/shortcut_file.h"

#include <array>
#include <cstring>

#include "platform/win_files.h"
#include "server/filesystem/link_tables.h"
#include "server/runtime/file_utils.h"
#include "server/runtime/text_utils.h"

namespace {

// HeaderSize 76, then the Shell Link class identifier
// 00021401-0000-0000-C000-000000000046 in its stored byte order.
constexpr std::array<std::uint8_t, 20> kHeader = {
    0x4C, 0x00, 0x00, 0x00,                          // HeaderSize
    0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,  // class identifier, first half
    0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46,  // second half
};
// The 76 byte header plus two, so that the length of an ID list at offset 76 can be read without
// another check.
constexpr std::size_t kMinimumSize = 78;
constexpr std::size_t kLinkInfoStart = 76;
constexpr std::uint32_t kHasLinkTargetIdList = 0x1;
constexpr std::uint32_t kHasLinkInfo = 0x2;
constexpr std::uint32_t kVolumeIdAndLocalBasePath = 0x1;
constexpr std::uint32_t kCommonNetworkRelativeLink = 0x2;
constexpr std::uint32_t kValidDevice = 0x1;
constexpr std::uint32_t kValidNetType = 0x2;

// Little-endian numbers at an offset the caller has checked.
std::uint32_t U32(std::span<const std::uint8_t> b, std::uint64_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t U16(std::span<const std::uint8_t> b, std::uint64_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Appends the zero-ended text at `at`; false when it runs to the end of
// the bytes read or would not leave room for the zero within size.
bool AppendText(std::span<const std::uint8_t> b, std::uint64_t at, std::string& target, std::size_t size) {
  for (;; ++at) {
    if (at >= b.size()) return false;
    if (b[at] == 0) return true;
    // size counts the terminating zero, so target holds at most size - 1 characters.
    if (target.size() + 1 >= size) return false;
    target += static_cast<char>(b[at]);
  }
}

}  // namespace

// Returns the length of target, or 0 on failure. A late failure can leave part of the path in
// target, so callers go by the result.
std::size_t ParseShortcut(std::span<const std::uint8_t> bytes, std::string& target, std::size_t size) {
  target.clear();
  if (size == 0) return 0;
  const std::uint64_t read = bytes.size();
  if (read < kMinimumSize || std::memcmp(bytes.data(), kHeader.data(), kHeader.size()) != 0) return 0;
  const std::uint32_t flags = U32(bytes, 20);
  if ((flags & kHasLinkInfo) == 0) return 0;
  std::uint64_t info = kLinkInfoStart;
  // The ID list is a two-byte length and that many bytes: a length of 20 puts the link information
  // at 76 + 2 + 20 = 98.
  if (flags & kHasLinkTargetIdList) info += 2 + std::uint64_t{U16(bytes, kLinkInfoStart)};
  // 28 bytes reach through the last field used, the four bytes at offset 24.
  if (read < info + 28) return 0;
  const std::uint32_t infoFlags = U32(bytes, info + 8);
  // Offsets from the file are added in 64 bits and so do not wrap; AppendText rejects one that
  // lies past the end.
  const std::uint64_t suffix = info + U32(bytes, info + 24);
  std::uint64_t base = 0;
  if (infoFlags & kVolumeIdAndLocalBasePath) {
    base = info + U32(bytes, info + 16);
  } else if (infoFlags & kCommonNetworkRelativeLink) {
    const std::uint64_t network = info + U32(bytes, info + 20);
    if (read < network + 20) return 0;
    const std::uint32_t networkFlags = U32(bytes, network + 4);
    // A device name, when present, is preferred to the share name.
    if (networkFlags & kValidDevice) {
      base = network + U32(bytes, network + 12);
    } else if (networkFlags & kValidNetType) {
      base = network + U32(bytes, network + 8);
    } else {
      return 0;
    }
  } else {
    return 0;
  }
  if (!AppendText(bytes, base, target, size)) return 0;
  // C:\dir and a.txt join to C:\dir\a.txt. With an empty suffix the added '\' stays at the end.
  if (!target.empty() && target.back() != '\\') {
    if (target.size() + 1 >= size) return 0;
    target += '\\';
  }
  if (!AppendText(bytes, suffix, target, size)) return 0;
  return target.size();
}

std::size_t ReadShortcutFile(std::string_view path, std::string& target, std::size_t size) {
  target.clear();
  if (size == 0) return 0;
  plat::FileHandle file =
      plat::CreateFile(path, plat::GENERIC_READ, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, plat::OPEN_EXISTING, 0);
  if (file == nullptr) return 0;
  std::array<std::uint8_t, kShortcutReadLimit> bytes;
  std::size_t filled = 0;
  // A read may deliver less than asked, so it repeats until the buffer is full, the file ends or a
  // read fails; what arrived by then is parsed.
  while (filled < bytes.size()) {
    plat::DWORD got = 0;
    if (!plat::ReadFile(file, bytes.data() + filled, static_cast<plat::DWORD>(bytes.size() - filled), &got) || got == 0) {
      break;
    }
    filled += got;
  }
  plat::CloseHandle(file);
  return ParseShortcut(std::span(bytes.data(), filled), target, size);
}

namespace {

std::string ShortcutPath(std::string_view folder, std::string_view name) {
  std::string path(folder);
  if (path.empty() || path.back() != '\\') path += '\\';
  path += name;
  return path;
}

}  // namespace

bool RLinks::ShortcutTarget(std::string_view name, std::string& target, std::string_view folder) {
  std::string path = ShortcutPath(folder, name) + ".lnk";
  return FileExists(path) && ReadShortcutFile(path, target, kShortcutTargetSize) > 0;
}

// name loses its extension on success alone; an entry that is refused keeps its full name.
bool RLinks::ShortcutEntryTarget(std::string& name, std::string& target, std::string_view folder) {
  target.clear();
  std::size_t dot = name.rfind('.');
  // The last dot and what follows must be exactly four characters, which keeps the loop below
  // within name.
  if (dot == std::string::npos || name.size() - dot != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (FoldLower(name[dot + i]) != ".lnk"[i]) return false;
  }
  std::string path = ShortcutPath(folder, name);
  // A longer path would name another file once cut: no shortcut.
  if (path.size() >= kShortcutTargetSize) return false;
  if (!FileExists(path) || ReadShortcutFile(path, target, kShortcutTargetSize) == 0) return false;
  name.erase(dot);
  return true;
}
