// RSessionOptions: what every FTP session of the server shares, the
// server-wide values copied from the server settings and the hook maker.
//
// Owned by the session factory (RFtpSessionFactory); the daemon's
// composition root rewrites it at every settings application, and each
// session reads it through the reference it was made with, so a change
// reaches the running sessions too. Outlives every session. Server thread
// only.
#pragma once

#include <cstdint>

#include "platform/window.h"
#include "server/session/session_hook.h"

class RServerControl;

struct RSessionOptions {
  // Where sessions post their own control-socket events (1024) and their
  // deletion (1025); the owner window of their sockets.
  plat::HWND notificationWindow = 0;
  // While set, every security question a session asks is preset to
  // granted, and the security layer leaves it so.
  bool securityOff = false;
  bool blockBounceAttack = true;
  std::int32_t uploadSharingMode = 0;    // 0 Any, 1 Exclusive, 2 Shared
  std::int32_t downloadSharingMode = 0;  // 0 Shared, 1 Exclusive
  // While set, traffic alone does not restart a control connection's
  // time-out counters.
  bool antiTimeOut = false;
  bool deletePartialUploads = false;
  std::int32_t socketRcvBuffer = -1;  // negative: the system's default
  std::int32_t socketSndBuffer = -1;
  bool socketInlineOOB = false;
  bool socketKeepAlive = false;
  bool socketNoNagle = false;
  std::int32_t packetTimeOut = 300;  // seconds
  bool packetTimeOutDynamic = true;
  // Paths keep their letter case (LowerCaseFileDir off); each session's
  // paths read it at every operation.
  bool keepCase = true;
  // The server-wide limit of connected sessions; negative means none.
  std::int32_t maxUsers = -1;
  // Makes a session's link to the hook libraries; null while none is
  // loaded.
  SessionHookFactory makeHook = nullptr;
  // The run state and connection actions that administration sessions
  // drive; null where no administration is served (tests).
  RServerControl* serverControl = nullptr;
};
