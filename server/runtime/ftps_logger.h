// The logger: the one object behind LogMessage. It routes each line by its
// kind to the start-up log (beside the settings file, one per settings
// file) or, per domain, to the domain's log file, the on-screen log and
// the administration log ring.
//
// Created by the daemon window before every other server object and deleted
// during its teardown; lines logged while none exists are dropped. Server
// thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/window.h"
#include "server/runtime/ftps_log_client.h"
#include "server/runtime/logger.h"

class RLogRing;

// The start-up log of the settings file kSettingsFileName in folder.
std::string StartUpLogPath(const std::string& folder);

class RFTPSLogger : public RLogger {
 public:
  static constexpr int kControlId = 101;
  static constexpr int kScreenCharLimit = 50000;

  // Starts an empty start-up log at startUpLog (an earlier run's file is
  // deleted). owner receives the socket layer's trace lines.
  RFTPSLogger(plat::HWND owner, const std::string& startUpLog, bool screenEnabled,
              Terminal terminal = WriteToStdout);
  ~RFTPSLogger() override;

  // The live logger, or null.
  static RFTPSLogger* Instance();

  void Log(int kind, const char* text, int domainId);

  // Replaces the per-domain list; no domain line is written before the
  // first call.
  void SetDomainClients(std::vector<RFTPSLogClient> clients);
  // The ring outlives its registration; null unregisters.
  void SetLogRing(RLogRing* ring) { ring_ = ring; }
  RLogRing* logRing() const { return ring_; }

  plat::HWND ownerWindow() const { return owner_; }
  const std::string& startUpLogPath() const { return startUpLogPath_; }
  // Also writes each start-up line to fd, or to nothing when -1: a service
  // sends them to its standard error, which systemd keeps in the journal.
  void CopyStartUpLinesTo(int fd) { startUpCopy_ = fd; }

 private:
  plat::HWND owner_;
  std::string startUpLogPath_;
  int startUpCopy_ = -1;
  std::vector<RFTPSLogClient> clients_;  // ascending domain ID
  RLogRing* ring_ = nullptr;
};

// Logs text with a kind (only its low byte counts) for one domain, or for
// every domain when domainId is negative. Does nothing without a logger.
void LogMessage(int kind, const char* text, int domainId);
