// RLocalControl: the server program beside VeltoAdmin as the windows see
// it: whether it runs and is offline, starting and stopping it, and its
// service. RPlatformLocalControl reads the server's named event and
// performance block and starts the program; tests pass their own.
//
// Stand-in for the administration client library's local server control
// until the program is bound to that library. User-interface thread.
#pragma once

#include <string>

namespace adminui {

class RLocalControl {
 public:
  virtual ~RLocalControl() = default;
  virtual bool HasDaemon() const = 0;  // the server program lies beside us
  virtual bool IsDaemonRunning() const = 0;
  virtual int DaemonOffline() const = 0;  // -1 unknown, else the block's flag
  virtual bool Start() = 0;
  // Asks a running server to stop; force ends its process as well.
  virtual void Stop(bool force) = 0;
  virtual bool IsServiceInstalled() const = 0;
  virtual bool InstallService() = 0;
  virtual bool RemoveService() = 0;
};

class RPlatformLocalControl : public RLocalControl {
 public:
  // programFolder: where VeltoDaemon and its settings file lie.
  explicit RPlatformLocalControl(std::string programFolder);
  bool HasDaemon() const override;
  bool IsDaemonRunning() const override;
  int DaemonOffline() const override;
  bool Start() override;
  void Stop(bool force) override;
  bool IsServiceInstalled() const override;
  bool InstallService() override;
  bool RemoveService() override;

 private:
  std::string daemonPath_;
};

}  // namespace adminui
