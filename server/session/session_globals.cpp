/*
 * Keeps the process-wide session figures and passes questions on to the security service. The
 * counters are static members of RFTPSComInterp. InitSessionGlobals sets the start time and
 * registers FillPerfFigures, which copies the counters into the performance block.
 * CountHourlyConnection fills the hourly ring that ConnectionsLast24h sums for that block.
 */
#include "server/session/session_globals.h"

#include <ctime>

#include "server/boundary/session_boundary.h"
#include "server/runtime/perf_count.h"
#include "server/session/ftps_com_interp.h"

namespace {

void FillPerfFigures(RPerfCountBlock& block) {
  block.sessionsStarted = RFTPSComInterp::nextSessionNumber;
  block.maxSimultaneousSessions = static_cast<std::uint32_t>(RFTPSComInterp::peakSessions);
  block.currentSessions = static_cast<std::uint32_t>(RFTPSComInterp::currentSessions);
  block.sessionsLast24h = static_cast<std::uint32_t>(ConnectionsLast24h());
  block.loginsSinceStart = RFTPSComInterp::loginCount;
  block.filesUploaded = static_cast<std::uint32_t>(RFTPSComInterp::serverFilesUp);
  block.filesDownloaded = static_cast<std::uint32_t>(RFTPSComInterp::serverFilesDown);
  block.uploadsInProgress = static_cast<std::uint32_t>(RFTPSComInterp::uploadsRunning);
  block.downloadsInProgress = static_cast<std::uint32_t>(RFTPSComInterp::downloadsRunning);
  block.uploadsFailed = static_cast<std::uint32_t>(RFTPSComInterp::failedUploads);
  block.downloadsFailed = static_cast<std::uint32_t>(RFTPSComInterp::failedDownloads);
  block.kilobytesDownloaded = PerfKilobytes(RFTPSComInterp::serverKBDown);
  block.kilobytesUploaded = PerfKilobytes(RFTPSComInterp::serverKBUp);
}

}  // namespace

void InitSessionGlobals() {
  // Later calls do nothing, so the start time is not moved and the source is registered once.
  static bool done = false;
  if (done) return;
  done = true;
  RFTPSComInterp::serverStartTime = SessionNow();
  RegisterPerfSource(FillPerfFigures);
}

std::int64_t SessionNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

bool AskSecurity(RSecRequestStr& request, RPathTaken taken) {
  RSecurityService* security = RSecurityService::Instance();
  // The caller's preset Result then stands as the answer.
  if (security == nullptr) return false;
  if (taken == RPathTaken::kAsHostHas) security->HandleRequest(request);
  else security->HandlePathRequest(request, taken);
  return true;
}

void CountHourlyConnection(int hour) {
  auto& ring = RFTPSComInterp::hourlyConnections;
  int& last = RFTPSComInterp::lastCountedHour;
  if (hour == last) {
    ++ring[hour];
    return;
  }
  // Set to 1 rather than raised, because the slot still holds the count of an earlier day. Going
  // from hour 22 to hour 1 then zeroes 23 and 0. Before the first connection last is negative and
  // there is nothing to skip.
  ring[hour] = 1;
  if (last >= 0)
    for (int h = (last + 1) % 24; h != hour; h = (h + 1) % 24) ring[h] = 0;
  last = hour;
}

std::int64_t ConnectionsLast24h() {
  std::int64_t sum = 0;
  for (std::uint32_t count : RFTPSComInterp::hourlyConnections) sum += count;
  return sum;
}
