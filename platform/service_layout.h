// Where the installed service keeps its own files.
//
// Installed as a systemd service, the server runs under an account of its
// own on a settings file in a state folder that systemd makes for that
// account, and keeps the files it writes (registry file, start-up log,
// certificate pair) beside it. The programs' folder stays root's, so that nothing the account
// can write is ever run or trusted by root. Programs that look for the
// server's files (the server itself, root's administration and tray
// programs, the converter, the stop switch) ask here where they are.
//
// Any thread; reads the environment and the file system only.
#pragma once

#include <string>

namespace plat {

// The unit name of the installed server.
inline constexpr char kServiceName[] = "Velto";
// The state folder systemd makes for the service (StateDirectory=velto).
inline constexpr char kSystemStateDirectory[] = "/var/lib/velto";

// The service's state folder: VELTO_STATE_DIR when set and not empty (tests,
// staging), else kSystemStateDirectory. Neither made nor checked here.
std::string ServiceStateDirectory();

// The folder of the server's own files (certificate pair, start-up log,
// registry file): the folder of the settings file it runs on. Beside the
// program by default, in the state folder for the service (its unit names
// the settings file there), beside any settings file named on the command
// line. The one answer for the server, its install, VeltoAdmin and the
// README; "." for a bare file name. No slash is added at the end.
std::string ServerFilesFolder(const std::string& settingsFile);

}  // namespace plat
