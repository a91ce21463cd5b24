// The registry: a file-backed tree of keys and typed values.
//
// One file holds the tree below HKEY_LOCAL_MACHINE. Its path is the
// VELTO_REGISTRY environment variable when that is set and not empty, else
// the path given to SetRegistryFile (the server passes a file beside its
// settings file at start). Key paths split at '\'; a value name is one
// opaque name whatever it holds. Key and value names match without regard
// to ASCII case and keep the case they were created with. Names are stored
// encoded, so no name can nest a key or break the file.
//
// Every change rewrites the file under an flock, through a temporary file
// that is fsynced and renamed, so another process or a crash never tears
// it; new files are owner-only. A file that does not parse is never
// overwritten: every call then fails with ERROR_REGISTRY_CORRUPT.
//
// Calls return Windows error numbers (ERROR_SUCCESS and the rest below).
// Handles are never reused; a handle whose key was deleted fails with
// ERROR_KEY_DELETED. Each handle carries the access it was opened with.
// Thread rule: any thread; calls are serialised inside the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

using HKEY = std::uint32_t;
using LONG = std::int32_t;
using DWORD = std::uint32_t;
using REGSAM = std::uint32_t;

inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_BAD_PATHNAME = 161;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_BADKEY = 1010;
inline constexpr LONG ERROR_REGISTRY_CORRUPT = 1015;
inline constexpr LONG ERROR_REGISTRY_IO_FAILED = 1016;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
// Texts each ended by a NUL, the whole ended by one more NUL.
inline constexpr DWORD REG_MULTI_SZ = 7;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM DELETE = 0x00010000;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Longest key name (one path component) and value name, in characters.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;

// Sets the registry file used while VELTO_REGISTRY is unset or empty.
void SetRegistryFile(const std::string& path);
// The file in use now; empty when none is set (every call then fails with
// ERROR_REGISTRY_IO_FAILED).
std::string RegistryFile();

// Removes the temporary copies of the file in use that writes killed before
// their end left beside it; called once at start. False when one could not
// be removed or the folder not read, true also when no file is set.
[[nodiscard]] bool RemoveStaleRegistryTemporaries();

// Opens the existing key subkey below key (a null or empty subkey opens key
// itself again). ERROR_FILE_NOT_FOUND when it does not exist.
[[nodiscard]] LONG RegOpenKeyEx(HKEY key, const char* subkey, REGSAM access, HKEY* result);

// Opens subkey below key, creating it and every missing key above it.
// disposition (may be null) tells REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY.
[[nodiscard]] LONG RegCreateKeyEx(HKEY key, const char* subkey, REGSAM access, HKEY* result,
                                  DWORD* disposition);

LONG RegCloseKey(HKEY key);

// Reads the value name (null or empty: the key's unnamed value). type and
// size may be null. With data null only the type and size are given. When
// *size is smaller than the data, *size becomes the size needed and the
// result is ERROR_MORE_DATA.
[[nodiscard]] LONG RegQueryValueEx(HKEY key, const char* name, DWORD* type, std::uint8_t* data,
                                   DWORD* size);

// Stores size bytes of data as the value name with the given type; REG_SZ
// callers pass the text with its terminating NUL.
[[nodiscard]] LONG RegSetValueEx(HKEY key, const char* name, DWORD type, const std::uint8_t* data,
                                 DWORD size);

[[nodiscard]] LONG RegDeleteValue(HKEY key, const char* name);

// The value at index (from 0, in the order the values were created).
// *name_size holds the name buffer's size in characters with its NUL and
// becomes the name's length without it; data, type and data_size follow
// RegQueryValueEx. ERROR_NO_MORE_ITEMS past the last value, ERROR_MORE_DATA
// when the name or the data does not fit.
[[nodiscard]] LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* name_size, DWORD* type,
                                std::uint8_t* data, DWORD* data_size);

// The subkey at index (from 0, in name order without regard to case), with
// name_size as for RegEnumValue.
[[nodiscard]] LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* name_size);

// Deletes the subkey with its values. ERROR_ACCESS_DENIED while it still
// has subkeys (deleting a tree walks it from the leaves), ERROR_BADKEY for
// a null or empty subkey.
[[nodiscard]] LONG RegDeleteKey(HKEY key, const char* subkey);

// One change of a batch, on the key at path below HKEY_LOCAL_MACHINE (a
// path as RegCreateKeyEx takes it). kCreateKey makes the key and every
// missing key above it; kSetValue stores data with type as the value name
// of an existing key; kDeleteValue removes the value name; kDeleteKeyTree
// removes the key with every key below it. A value or key already absent
// counts as deleted.
struct RegistryChange {
  enum class Kind { kCreateKey, kSetValue, kDeleteValue, kDeleteKeyTree };
  Kind kind = Kind::kSetValue;
  std::string path;
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

// Makes the changes in order, in one locked, atomic rewrite of the file, so
// that storing a key of many values costs one rewrite instead of one per
// value. All or none: the first change that cannot be made ends the batch
// with its error (ERROR_FILE_NOT_FOUND for a value of a missing key,
// ERROR_BAD_PATHNAME, ERROR_INVALID_PARAMETER for a name that holds a zero
// or is too long, ERROR_BADKEY for a tree delete of the root) and the file
// stays as it was; ERROR_REGISTRY_IO_FAILED when the write failed.
[[nodiscard]] LONG RegWriteChanges(const std::vector<RegistryChange>& changes);

}  // namespace plat
