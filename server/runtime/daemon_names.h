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
#include "platform/settings_lock.h"

inline constexpr char kDaemonEventName[] = "Global\\EsyklnBlfsqIgtpo-75284488571901728336";
using plat::kServiceName;
inline constexpr char kDaemonProgramName[] = "VeltoDaemon";
inline constexpr char kSettingsFileName[] = "VeltoDaemon.ini";
// The local administration port of settings that name none
// ([GLOBAL] LocalSetupPortNo).
inline constexpr int kDefaultAdminPort = 43958;
// The settings file the service's unit names: in its state folder.
inline std::string ServiceSettingsFile() { return plat::ServiceStateDirectory() + "/" + kSettingsFileName; }
// The settings file the local server runs on: the service's while it is
// installed, else the one beside the program in programFolder (ending in
// '/'). The one choice of VeltoAdmin and VeltoTray.
inline std::string LocalSettingsFile(const std::string& programFolder, bool serviceInstalled) {
  return serviceInstalled ? ServiceSettingsFile() : programFolder + kSettingsFileName;
}
// The local server that runs on settingsFile (plat::FindServerOn), as
// VeltoAdmin and VeltoTray find it to show, start and stop it.
inline plat::FoundServer FindLocalDaemon(const std::string& settingsFile) {
  return plat::FindServerOn(settingsFile, kDaemonEventName);
}
// The registry file beside the settings file.
inline constexpr char kRegistryFileName[] = "VeltoRegistry.dat";
// The start-up log of kSettingsFileName (StartUpLogFileNameFor).
inline constexpr char kStartUpLogFileName[] = "VeltoStartUpLog.txt";
// The drive table the settings beside it are served with
// (platform/drive_file.h), for kSettingsFileName (DrivesFileNameFor).
inline constexpr char kDrivesFileName[] = "VeltoDrives.txt";
// The name of a file of the server's that belongs to the settings file
// named settingsName, beside it: ownName for kSettingsFileName, else the
// settings file's own name with suffix added. One such file per settings
// file, so that a server on other settings in the same folder never
// serves, makes or rewrites this one's.
inline std::string OwnFileNameFor(std::string_view settingsName, std::string_view ownName, std::string_view suffix) {
  if (settingsName == kSettingsFileName) return std::string(ownName);
  return std::string(settingsName) + std::string(suffix);
}
//   DrivesFileNameFor("second.ini")      -> "second.ini.drives"
//   StartUpLogFileNameFor("second.ini")  -> "second.ini.startup.log"
inline std::string DrivesFileNameFor(std::string_view settingsName) {
  return OwnFileNameFor(settingsName, kDrivesFileName, ".drives");
}
inline std::string StartUpLogFileNameFor(std::string_view settingsName) {
  return OwnFileNameFor(settingsName, kStartUpLogFileName, ".startup.log");
}
// Root's record, beside the program, of what the service was given at its
// last install (platform/service_handover.h).
inline constexpr char kHandoverRecordName[] = "VeltoService.handed";
