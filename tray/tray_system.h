// RTraySystem: what the tray program asks of the system besides its own
// objects: the server's service and starting programs. The program uses
// PlatformTraySystem; tests put a recorder in its place.
//
// Called on the user-interface thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plat {
class RWatchedStart;
}

namespace tray {

class RTraySystem {
 public:
  virtual ~RTraySystem() = default;
  // The service "Velto" is installed.
  virtual bool IsServiceInstalled() = 0;
  // Asks the service manager to start or stop it; false when refused,
  // with the service manager's word in *why.
  virtual bool StartService(std::string* why) = 0;
  virtual bool StopService() = 0;
  // Starts the program at path (absolute) with the arguments, not waiting
  // for it; false when it could not start.
  virtual bool StartProgram(const std::string& path, const std::vector<std::string>& arguments) = 0;
  // Starts the server program at path, without arguments and without the
  // environment variables in leftOut, and watches its first seconds;
  // false with *why when it could not be started.
  virtual bool StartServer(const std::string& path, const std::vector<std::string>& leftOut, std::string* why) = 0;
  // Once a watched server has ended: its last line on standard error
  // (empty when it said nothing); nullopt while it runs or none is
  // watched. Stop watching with EndWatch.
  virtual std::optional<std::string> ServerEnded() = 0;
  virtual void EndWatch() = 0;
};

class PlatformTraySystem : public RTraySystem {
 public:
  PlatformTraySystem();
  ~PlatformTraySystem() override;
  bool IsServiceInstalled() override;
  bool StartService(std::string* why) override;
  bool StopService() override;
  bool StartProgram(const std::string& path, const std::vector<std::string>& arguments) override;
  bool StartServer(const std::string& path, const std::vector<std::string>& leftOut, std::string* why) override;
  std::optional<std::string> ServerEnded() override;
  void EndWatch() override;

 private:
  std::unique_ptr<plat::RWatchedStart> watched_;
};

}  // namespace tray
