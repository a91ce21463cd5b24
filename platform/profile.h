// Profile files (the INI settings files).
//
// Sections and keys match without regard to case, first match wins; values
// are trimmed and lose matching outer quotes on read; reads never create.
// Every write takes an flock on the file and replaces it atomically, so
// another process writing at the same moment or a crash never tears it.
// A null value deletes the key, a null key deletes the section. CR, LF and
// NUL are refused in names and values, ']' in section names. Reads keep
// the last file parsed while its inode, size and modification time stay
// the same, so reading every key of a large file costs one parse.
// Thread rule: any thread; writes to one file are serialised.
#pragma once

#include <cstdint>

namespace plat {

// Copies the value (or def) into out, cut to size - 1 characters, and
// returns the number of characters copied. A null section lists the section
// names, a null key the section's keys (each ended by NUL, the list by a
// second NUL), as the callers of the real function expect.
std::uint32_t GetPrivateProfileString(const char* section, const char* key, const char* def,
                                      char* out, std::uint32_t size, const char* file);
// Reads the leading decimal number of the value (with sign), else def.
std::uint32_t GetPrivateProfileInt(const char* section, const char* key, int def,
                                   const char* file);
// False when the write failed or a name or value was refused.
[[nodiscard]] bool WritePrivateProfileString(const char* section, const char* key,
                                             const char* value, const char* file);

}  // namespace plat
