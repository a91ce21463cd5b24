/*
 * Passes hub log lines and the log ring on to the logger, and builds log settings that carry their
 * own deleter.
 */
#include "server/settings/hub_log.h"

#include <string>

#include "server/runtime/ftps_logger.h"
#include "server/runtime/log_settings.h"

void HubLog(int kind, std::string_view text, int domainId) {
  const std::string line(text);
  LogMessage(kind, line.c_str(), domainId);
}

void AttachLogRing(RLogRing* ring) {
  if (RFTPSLogger* logger = RFTPSLogger::Instance()) logger->SetLogRing(ring);
}

void DetachLogRing(RLogRing* ring) {
  RFTPSLogger* logger = RFTPSLogger::Instance();
  // Another ring may have been attached since, and that one must stay registered.
  if (logger != nullptr && logger->logRing() == ring) logger->SetLogRing(nullptr);
}

std::unique_ptr<RLogSettings, void (*)(RLogSettings*)> NewLogSettings(std::function<std::int64_t()> now) {
  return {new RLogSettings(std::move(now)), [](RLogSettings* p) { delete p; }};
}
