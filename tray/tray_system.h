// RTraySystem: what the tray program asks of the system besides its own
// objects: the server's service and starting programs. The program uses
// PlatformTraySystem; tests put a recorder in its place.
//
// Called on the user-interface thread.
#pragma once

#include <string>
#include <vector>

namespace tray {

class RTraySystem {
 public:
  virtual ~RTraySystem() = default;
  // The service "Velto" is installed.
  virtual bool IsServiceInstalled() = 0;
  // Asks the service manager to start or stop it; false when refused.
  virtual bool StartService() = 0;
  virtual bool StopService() = 0;
  // Starts the program at path (absolute) with the arguments, not waiting
  // for it; false when it could not start.
  virtual bool StartProgram(const std::string& path, const std::vector<std::string>& arguments) = 0;
};

class PlatformTraySystem : public RTraySystem {
 public:
  bool IsServiceInstalled() override;
  bool StartService() override;
  bool StopService() override;
  bool StartProgram(const std::string& path, const std::vector<std::string>& arguments) override;
};

}  // namespace tray
