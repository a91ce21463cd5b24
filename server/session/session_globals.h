// Process-wide state of the FTP sessions: the options the connection
// manager copies from the server settings, the server-wide user limit, the
// stop flags, the security service the sessions ask through, and the
// performance-block figures the session counters feed.
//
// The connection manager writes the options at every settings application;
// sessions read them when they need them. Server thread only, except the
// stop flags, which administration commands may set.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/window.h"

struct RSecRequestStr;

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
};

extern RSessionOptions SessionOptions;

// Stop requests of the administrator: new connections to ordinary domains
// are told the server is going down.
extern std::atomic<bool> StopWhenNoUsers;
extern std::atomic<bool> StopWhenNoTransfers;

// The server-wide limit of connected sessions; negative means none.
void SetMaxUsers(std::int32_t limit);
std::int32_t GetMaxUsers();

// Once at program start: the start time and the performance figures.
void InitSessionGlobals();

// Seconds since 1970 (the system clock unless a test set another).
std::int64_t SessionNow();
void SetSessionClock(std::function<std::int64_t()> clock);

// Asks the live security service. False, with the request as the caller
// preset it, when none exists.
bool AskSecurity(RSecRequestStr& request);

// Counts a new connection in the ring of 24 hourly counters: the counters
// of the hours skipped since the last counted one are zeroed first.
void CountHourlyConnection(int hour);
// The 24 counters summed.
std::int64_t ConnectionsLast24h();
