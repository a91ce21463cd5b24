// One domain's share of the log: its screen and file switches and its log
// file. The per-domain log settings build one client per domain from the
// domain's settings and hand the list to the logger
// (RFTPSLogger::SetDomainClients). Server thread only.
#pragma once

#include <array>
#include <memory>

#include "server/runtime/log_kinds.h"
#include "server/runtime/log_target.h"

class RFTPSLogger;

struct RFTPSLogClient {
  int domainId = 0;
  std::array<bool, kLogSwitchCount> screen{};
  std::array<bool, kLogSwitchCount> file{};
  // The domain's file logging is on and target is the current file (none
  // when its name maps to nothing).
  bool fileActive = false;
  std::shared_ptr<RLogTarget> target;

  // Routes one line of this domain: the kind's file switch governs the
  // file, its screen switch both the screen and the administration ring
  // (maintenance lines never enter the ring). A file refused (leading
  // out, or not this account's to write) is said once, after the line
  // (TellLogFileState).
  void LogLine(int kind, const char* text, RFTPSLogger& logger) const;
};

// What target's last use told, said where an administrator looks: a
// refusal in the domain's own lines (domainId; none when negative), the
// start-up log (and so the journal under systemd) and the service's
// status, which says it until the file is written again.
void TellLogFileState(RLogTarget& target, int domainId);
