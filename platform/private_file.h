// Durable writes of files that only their owner may read (key files).
//
// A file is written whole under a new name, flushed to disk, then moved over
// the old one, so a crash leaves either the old or the new content, never a
// torn or world-readable key.
//
// Thread rule: every call may be made from any thread.
#pragma once

#include <string>
#include <string_view>

namespace plat {

// Creates or truncates `path` with mode 0600 (also when it existed with a
// wider mode), writes `bytes` in full and flushes them to disk. False on any
// failure; a partly written file is removed.
[[nodiscard]] bool WritePrivateFile(const std::string& path, std::string_view bytes);

// Moves `from` over `to` in one step and flushes the folder entry. False on
// failure, `to` then keeps what it held.
[[nodiscard]] bool ReplacePrivateFile(const std::string& from, const std::string& to);

// Removes a file. True also when it did not exist.
bool DeletePrivateFile(const std::string& path);

// Reads a whole file. False when it cannot be opened or read.
[[nodiscard]] bool ReadPrivateFile(const std::string& path, std::string* bytes);

}  // namespace plat
