// What the FTP sessions share across the process: the start time and the
// performance-block figures of the session counters (static members of
// RFTPSComInterp), the clock, and the security service the sessions ask
// through.
//
// Server thread only.
#pragma once

#include <cstdint>

#include "server/boundary/security_request.h"

// Once at program start: the start time and the performance figures.
void InitSessionGlobals();

// Seconds since 1970.
std::int64_t SessionNow();

// Asks the live security service, a path question with its path taken as
// taken says. False, with the request as the caller preset it, when none
// exists.
bool AskSecurity(RSecRequestStr& request, RPathTaken taken = RPathTaken::kAsHostHas);

// Counts a new connection in the ring of 24 hourly counters: the counters
// of the hours skipped since the last counted one are zeroed first.
void CountHourlyConnection(int hour);
// The 24 counters summed.
std::int64_t ConnectionsLast24h();
