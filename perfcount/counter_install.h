// Registering the counters with the system, as an installer asks: the
// texts in the Perflib lists and the service key "Velto-Counters" whose
// Performance subkey tells the system's performance library which library
// and entries to load and at which indexes the texts stand.
//
// Called from the library's install and uninstall entries; one caller at a
// time. Results are Windows error numbers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace perfcount {

inline constexpr char kPerflibKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";
inline constexpr char kServiceKey[] = "SYSTEM\\CurrentControlSet\\Services\\Velto-Counters";
inline constexpr char kPerformanceKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\Velto-Counters\\Performance";

// Refused without a change: the system's recorded indexes do not allow it.
inline constexpr plat::LONG ERROR_INVALID_DATA = 13;

// Registers the texts after Perflib's Last Counter and Last Help (each must
// be at least 1000: ERROR_INVALID_DATA otherwise), moves those two on, and
// writes the Performance key with libraryPath and the entry names.
[[nodiscard]] plat::LONG InstallCounterTexts(const std::string& libraryPath);

// Undoes InstallCounterTexts when the Performance key's indexes agree with
// each other and with Perflib's (ERROR_INVALID_DATA otherwise): removes
// the texts, gives Perflib its old last indexes back when these were the
// last registered, and deletes the service key.
[[nodiscard]] plat::LONG UninstallCounterTexts();

// The index the object's name was registered at, read from the Performance
// key (0 when missing), for the open entry.
struct RegisteredIndexes {
  std::uint32_t firstCounter = 0;
  std::uint32_t firstHelp = 0;
};
[[nodiscard]] plat::LONG ReadRegisteredIndexes(RegisteredIndexes* indexes);

}  // namespace perfcount
