#include "server/runtime/ftps_log_client.h"

#include "server/runtime/ftps_logger.h"
#include "server/runtime/log_line.h"
#include "server/runtime/log_ring.h"

void RFTPSLogClient::LogLine(int kind, const char* text, RFTPSLogger& logger) const {
  const LogKindInfo* info = FindLogKind(kind);
  if (info == nullptr) return;
  const bool toScreen = screen[info->logSwitch];
  const bool toFile = file[info->logSwitch];
  if (!toScreen && !toFile) return;
  const char* path = toFile && fileActive && !fileName.empty() ? fileName.c_str() : nullptr;
  const char* line = WriteLogLine(path, text, info->category);
  if (!toScreen) return;
  logger.AddLine(line);  // does nothing unless the screen log is on
  if (info->category == kLogCategoryMaintenance) return;
  if (RLogRing* ring = logger.logRing()) ring->AddLogLine(line, domainId);
}
