// Reading the target path of a Windows shortcut (.lnk) file from its
// binary layout: the header and class identifier, then the LinkInfo
// structure's local base path, or the network name or device name of its
// network part, joined with the common path suffix by one backslash.
//
// The bytes come from the client side of the server (anyone who may upload
// can place a shortcut file), so every offset is checked against the bytes
// actually read, in 64-bit arithmetic, before it is used.
//
// Example:
//   std::string target;
//   if (ReadShortcutFile("C:\\FTP\\Tools.lnk", target, 400) > 0) { ... C:\Program Files\Tools\ ... }
//
// Thread rule: free functions without state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// Only this many leading bytes of a shortcut file are looked at.
inline constexpr std::size_t kShortcutReadLimit = 2048;
// The buffer size the link code reads targets into: 399 characters.
inline constexpr std::size_t kShortcutTargetSize = 400;

// The target held in bytes (the leading bytes of a shortcut file): its
// length, with target holding it, when it fits a buffer of size bytes with
// its terminating zero; 0 (target unspecified) when the bytes are no
// usable shortcut.
std::size_t ParseShortcut(std::span<const std::uint8_t> bytes, std::string& target, std::size_t size);

// ParseShortcut on the first kShortcutReadLimit bytes of the file at path
// (a Windows path); 0 when it cannot be opened or read.
std::size_t ReadShortcutFile(std::string_view path, std::string& target, std::size_t size);
