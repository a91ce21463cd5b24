// Process-wide state of the FTP sessions: the stop flags, the clock, the
// security service the sessions ask through, and the performance-block
// figures the session counters feed.
//
// Server thread only, except the stop flags, which administration commands
// may set.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

struct RSecRequestStr;

// Stop requests of the administrator: new connections to ordinary domains
// are told the server is going down.
extern std::atomic<bool> StopWhenNoUsers;
extern std::atomic<bool> StopWhenNoTransfers;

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
