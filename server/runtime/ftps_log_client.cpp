/*
 * Sends one line of a domain to its log file, the screen and the administration ring, as the
 * switches for its kind allow. The line is formatted once, so the sinks show the same time and
 * text. Only after they have used it is the file's state reported, because that report logs lines
 * of its own.
 */
#include "server/runtime/ftps_log_client.h"

#include <ctime>
#include <string>

#include "platform/service.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/log_line.h"
#include "server/runtime/log_ring.h"

void RFTPSLogClient::LogLine(int kind, const char* text, RFTPSLogger& logger) const {
  const LogKindInfo* info = FindLogKind(kind);
  // A kind without an entry in the table is dropped silently.
  if (info == nullptr) return;
  const bool toScreen = screen[info->logSwitch];
  const bool toFile = file[info->logSwitch];
  if (!toScreen && !toFile) return;
  RLogTarget* const fileTarget = toFile && fileActive ? target.get() : nullptr;
  const std::time_t now = std::time(nullptr);
  const char* line = FormatLogLine(now, text, info->category);
  if (fileTarget != nullptr) AppendLogLine(*fileTarget, line, now);
  if (toScreen) {
    logger.AddLine(line);  // does nothing unless the screen log is on
    RLogRing* ring = logger.logRing();
    if (ring != nullptr && info->category != kLogCategoryMaintenance) ring->AddLogLine(line, domainId);
  }
  // The line buffer is free again: the note may be formatted into it.
  if (fileTarget != nullptr) TellLogFileState(*fileTarget, domainId);
}

void TellLogFileState(RLogTarget& target, int domainId) {
  // The note goes back through LogMessage and can reach this function again for the same target,
  // so the nesting ends only when TakeNote returns an empty text.
  if (const std::string note = target.TakeNote(); !note.empty()) {
    if (domainId >= 0) LogMessage(kLogKindSystem, note.c_str(), domainId);
    LogMessage(kLogKindStartUp, note.c_str(), -1);
    plat::SetServiceStatusNote(target.name(), note);
  } else if (target.TakeWrittenAgain()) {
    // An empty note clears the one set under this target's name.
    plat::SetServiceStatusNote(target.name(), {});
  }
}
