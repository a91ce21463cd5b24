/*
 * Keeps the one registered logger and routes what LogMessage passes to it. Start-up kinds go to
 * the start-up log and, if asked, to a descriptor; other kinds go to the domain clients, which
 * choose their own sinks. The client list is kept sorted by domain ID because the lookup of a
 * single domain is a binary search.
 */
#include "server/runtime/ftps_logger.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "server/runtime/daemon_names.h"
#include "server/runtime/log_line.h"

namespace {

RFTPSLogger* g_logger = nullptr;

}  // namespace

std::string StartUpLogPath(const std::string& folder) { return folder + "/" + kStartUpLogFileName; }

RFTPSLogger::RFTPSLogger(plat::HWND owner, const std::string& startUpLog, bool screenEnabled,
                         Terminal terminal)
    : RLogger(kControlId, kScreenCharLimit, screenEnabled, std::move(terminal)),
      owner_(owner),
      startUpLogPath_(startUpLog) {
  // Every start begins an empty start-up log.
  unlink(startUpLogPath_.c_str());
  g_logger = this;
}

RFTPSLogger::~RFTPSLogger() {
  // A logger built later has replaced this one in g_logger and must stay registered.
  if (g_logger == this) g_logger = nullptr;
}

RFTPSLogger* RFTPSLogger::Instance() { return g_logger; }

void RFTPSLogger::SetDomainClients(std::vector<RFTPSLogClient> clients) {
  // Clients with equal IDs keep their given order; a line for that ID reaches only the first of
  // them.
  std::stable_sort(clients.begin(), clients.end(),
                   [](const RFTPSLogClient& a, const RFTPSLogClient& b) {
                     return a.domainId < b.domainId;
                   });
  clients_ = std::move(clients);
}

void RFTPSLogger::Log(int kind, const char* text, int domainId) {
  // Tested before domainId is looked at, so start-up lines ignore the domain.
  if (LogKindByte(kind) == kLogKindStartUp) {
    const char* line = WriteLogLine(startUpLogPath_.c_str(), text, -1);
    if (startUpCopy_ >= 0) {
      std::string out(line);
      out += '\n';
      // One write, so that the line stays whole; a closed journal stream
      // must not stop the server.
      [[maybe_unused]] ssize_t written = write(startUpCopy_, out.data(), out.size());
    }
    return;
  }
  if (domainId < 0) {
    for (const RFTPSLogClient& client : clients_) client.LogLine(kind, text, *this);
    return;
  }
  auto it = std::lower_bound(
      clients_.begin(), clients_.end(), domainId,
      [](const RFTPSLogClient& c, int id) { return c.domainId < id; });
  // lower_bound yields the first ID not below the one sought: with domains 1 and 3, a search for 2
  // stops at 3, so equality must be checked.
  if (it != clients_.end() && it->domainId == domainId) it->LogLine(kind, text, *this);
}

void LogMessage(int kind, const char* text, int domainId) {
  if (g_logger != nullptr && text != nullptr) g_logger->Log(kind, text, domainId);
}
