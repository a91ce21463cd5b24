// Where the installed service keeps its own files.
//
// Installed as a systemd service, the server runs under an account of its
// own and keeps the files it writes (settings file, registry file, start-up
// log, certificate pair) in a state folder that systemd makes for that
// account. The programs' folder stays root's, so that nothing the account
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

// The folder that holds the server's own files for the programs installed in
// programFolder: the service's state folder when the unit kServiceName is
// installed (its unit file is in UnitDirectory()), else programFolder
// itself. No trailing slash is added or removed.
std::string ServerFilesFolder(const std::string& programFolder);

}  // namespace plat
