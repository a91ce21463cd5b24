// Test support: stops the process-wide callbacks that sessions register on
// the shared RTimer tick (message file expiry, checksum cache purge, upload
// housekeeping and its stop check).
//
// The shared thread timer lives while any RTimer is active, and its due time
// counts on the clock that was installed when it was made. A callback left
// behind by an earlier test keeps it alive on that clock, so a later test's
// fake clock may never reach the next tick. Declare a SessionTimersReset
// before the fake clock: it clears leftovers before the test makes its own
// timers, and clears what the test left at its end.
//
// Test thread only.
#pragma once

#include "server/session/checksum_cache.h"
#include "server/session/upload_resume.h"
#include "server/texts/message.h"

inline void StopSessionTimers() {
  RMessage::StopCacheTimer();
  DestroyCrcCache();
  SetPendingStopCheck(nullptr);
  ShutdownUploadResumeSet();
}

class SessionTimersReset {
 public:
  SessionTimersReset() { StopSessionTimers(); }
  ~SessionTimersReset() { StopSessionTimers(); }
  SessionTimersReset(const SessionTimersReset&) = delete;
  SessionTimersReset& operator=(const SessionTimersReset&) = delete;
};
