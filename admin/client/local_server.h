// RLocalServer, RServiceManager: control of the server program installed
// beside VeltoAdmin: whether it exists, runs and is online, starting and
// stopping it, and installing or removing it as the service "Velto".
//
// What it reads of the server: the named event that exists while a server
// runs and stops it when set, the performance block (its 32-bit value at
// byte 64 is non-zero while the server is offline), and [GLOBAL] ProcessID
// of the server's settings file. The service manager is systemd behind
// RServiceManager; tests pass a fake.
//
// Owner: the program (or test), which passes it to RSetupCache. Thread
// rule: the user-interface thread; the stop waits of install and remove
// block it for up to about 15 seconds.
#pragma once

#include <functional>
#include <string>

#include "platform/service.h"

class RServiceManager {
 public:
  virtual ~RServiceManager() = default;
  virtual bool IsInstalled(const std::string& name) = 0;
  virtual bool Install(const plat::ServiceDefinition& service) = 0;
  virtual bool Remove(const std::string& name) = 0;
  virtual bool Start(const std::string& name) = 0;
  virtual bool Stop(const std::string& name) = 0;
};

// The real one: unit files in plat::UnitDirectory(), systemctl.
class RSystemdServices : public RServiceManager {
 public:
  bool IsInstalled(const std::string& name) override { return plat::IsServiceInstalled(name); }
  bool Install(const plat::ServiceDefinition& service) override { return plat::InstallService(service); }
  bool Remove(const std::string& name) override { return plat::RemoveService(name); }
  bool Start(const std::string& name) override { return plat::StartService(name); }
  bool Stop(const std::string& name) override { return plat::StopService(name); }
};

class RLocalServer {
 public:
  using Sleeper = std::function<void(int milliseconds)>;

  // programFolder: the folder of VeltoAdmin.ini, ending in '/'.
  RLocalServer(std::string programFolder, RServiceManager& services);

  std::string DaemonPath() const;
  std::string DaemonIniPath() const;
  void SetSleeper(Sleeper sleeper) { sleep_ = std::move(sleeper); }

  bool HasLocalDaemon() const;
  // 0 no server program or no performance block, 1 not running, 2 running
  // and offline, 3 running and online.
  int GetLocalServerState() const;
  // True when the server runs or was started.
  bool Start();
  void Stop(bool force);
  bool IsServiceInstalled();
  bool InstallService();
  bool RemoveService();

 private:
  void StopAndWait();

  std::string folder_;
  RServiceManager& services_;
  Sleeper sleep_;
};

// The server's event can be opened: a server runs.
bool IsDaemonRunning();
