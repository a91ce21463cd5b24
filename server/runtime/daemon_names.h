// The names by which other programs find the running server: its named
// event ("a server runs" while it exists, "please stop" once set), its
// service, its program file and the files it keeps (beside the program, or
// in the service's state folder: platform/service_layout.h). The tray and
// administration programs include this header only; they link nothing of
// the server.
#pragma once

#include <string>
#include <string_view>

#include "platform/service_layout.h"

inline constexpr char kDaemonEventName[] = "Global\\EsyklnBlfsqIgtpo-75284488571901728336";
using plat::kServiceName;
inline constexpr char kDaemonProgramName[] = "VeltoDaemon";
inline constexpr char kSettingsFileName[] = "VeltoDaemon.ini";
// The registry file and the start-up log beside the settings file.
inline constexpr char kRegistryFileName[] = "VeltoRegistry.dat";
inline constexpr char kStartUpLogFileName[] = "VeltoStartUpLog.txt";
// The drive table the settings beside it are served with
// (platform/drive_file.h).
inline constexpr char kDrivesFileName[] = "VeltoDrives.txt";
// The name of the drive table file of the settings file named settingsName,
// beside it: kDrivesFileName for kSettingsFileName, else the settings
// file's own name with ".drives" added. One table per settings file, so
// that a server on other settings in the same folder never serves or makes
// this one's.
inline std::string DrivesFileNameFor(std::string_view settingsName) {
  if (settingsName == kSettingsFileName) return kDrivesFileName;
  return std::string(settingsName) + ".drives";
}
// Root's record, beside the program, of what the service was given at its
// last install (platform/service_handover.h).
inline constexpr char kHandoverRecordName[] = "VeltoService.handed";
