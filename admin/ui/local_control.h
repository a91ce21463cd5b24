// RLocalControl: the server program beside VeltoAdmin as the memory model
// of the page and window tests sees it: whether it runs and is offline,
// starting and stopping it, and its service. The program itself uses the
// client library's RLocalServer through RClientAdminModel. Test support;
// user-interface thread.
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
  // Why the last start or service change failed; empty when unknown.
  virtual std::string LastFailure() const { return {}; }
  // What the last service install did with the server's files.
  virtual std::string LastReport() const { return {}; }
  // What removing the service does with the server's settings.
  virtual std::string TakeBackNote() { return {}; }
  // Where root's files meet the service's of before; the answer.
  virtual std::string ServiceClashNote() { return {}; }
  virtual void ChooseClash(bool /*keepService*/) {}
  // Why the last read or write of the server's settings file failed.
  virtual std::string SettingsProblem() const { return {}; }
  // The folder of the server's own files; empty when unknown.
  virtual std::string FilesFolder() const { return {}; }
};

}  // namespace adminui
