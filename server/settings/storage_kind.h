// Where a domain keeps its accounts.
//
// A plain value; the numbers are stored in the settings file's domain list
// and by the registry store, so they must not change.
#pragma once

#include <cstdint>

enum class StorageKind : std::uint8_t {
  Local = 0,     // only the built-in local administration domain (ID 0)
  IniFile = 1,   // the settings file
  Registry = 2,  // the registry store
  Odbc = 3,      // an ODBC data source; list entry and settings stay in the settings file
};

// Domains of these two kinds share the numbered Domain<N> list of [DOMAINS].
inline bool ListedInSettingsFile(StorageKind kind) {
  return kind == StorageKind::IniFile || kind == StorageKind::Odbc;
}
