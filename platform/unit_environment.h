// What a systemd service's program finds in its environment: the
// Environment= and EnvironmentFile= lines of the [Service] section of its
// unit file and of the unit's drop-ins (<unit folder>/<name>.service.d/
// *.conf, in name order), read as systemd reads them. The program gets
// nothing else of its starter's environment, so a program that judges
// paths for the service (VeltoAdmin, with VELTO_DRIVES) asks here.
//
//   UnitEnvironment e = ReadUnitEnvironment("/etc/systemd/system", "Velto");
//   if (e.known) drives = e.values["VELTO_DRIVES"];
//
// Any thread; reads the file system only.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace plat {

class DriveTable;

struct UnitEnvironment {
  // False when a file that sets part of it could not be read: the
  // environment is then not known (problem names the file and why).
  bool known = false;
  std::string problem;
  std::map<std::string, std::string> values;
};

// unitFolder: where the unit file lies (UnitDirectory()); name: the unit
// name without ".service". A unit file that is missing is not known.
UnitEnvironment ReadUnitEnvironment(const std::string& unitFolder, const std::string& name);

// The drive table the unit's program runs with: VELTO_DRIVES of the
// unit's environment, else the default one. Nothing when the environment
// is not known; why then says what could not be read.
std::optional<DriveTable> UnitDriveTable(const std::string& unitFolder, const std::string& name, std::string* why);

}  // namespace plat
