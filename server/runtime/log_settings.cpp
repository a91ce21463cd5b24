/*
 * Keeps one entry per domain, pairing its settings with the client the logger uses. Reload builds
 * the entries, switches socket tracing and hands copies of the clients to the sink; after that the
 * timer renames files at period boundaries and hands the clients out again only if a target
 * changed. The copies share their targets with the entries. The same timer counts down to each
 * rewrite of the address file.
 */
#include "server/runtime/log_settings.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/net/win_socket.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/ftps_window.h"
#include "server/runtime/log_path.h"

std::int64_t RLogSettings::SystemSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

void RLogSettings::SendToLogger(std::vector<RFTPSLogClient> clients) {
  if (RFTPSLogger* logger = RFTPSLogger::Instance()) logger->SetDomainClients(std::move(clients));
}

std::vector<std::string> RLogSettings::HostAddresses() {
  RWinSocket probe(0, 0, RWinSocket::kTcp, 0);
  std::vector<std::string> list;
  probe.GetLocalAddresses(&list);
  return list;
}

RLogSettings::RLogSettings(Clock now, ClientSink sink)
    : now_(std::move(now)), sink_(std::move(sink)), localAddresses_(HostAddresses) {
  Start(kPeriodMs);
}

void RLogSettings::MakeFileName(Entry& entry, std::int64_t now) {
  LogFileName name =
      MakeLogFileName(entry.setup.logFile, entry.setup.domainId, entry.setup.description, now);
  // Set before the early return below: a template without date placeholders keeps its name, but
  // its next boundary must still move on, or each tick would work the name out again.
  entry.rotating = name.rotating;
  entry.nextRotation = name.nextRotation;
  // The same name keeps its file, with the folder it holds open.
  if (entry.client.target != nullptr && entry.client.target->name() == name.name) return;
  // Also true of an empty name. The client then has no target until a later call finds a name that
  // maps.
  if (HostLogPath(name.name).empty()) {
    entry.client.target = nullptr;
    return;
  }
  // Worked out before the name is moved into the target on the next line.
  RLogTarget::Confine confine = entry.setup.confine ? entry.setup.confine : RLogTarget::WhereItLiesNow(name.name);
  entry.client.target = std::make_shared<RLogTarget>(std::move(name.name), std::move(confine));
}

void RLogSettings::Reload(std::vector<LogDomainSetup> domains, const IPLogSetup& ipLog) {
  const std::int64_t now = now_();
  entries_.clear();
  entries_.reserve(domains.size());
  for (LogDomainSetup& setup : domains) {
    Entry entry;
    entry.client.domainId = setup.domainId;
    entry.client.screen = setup.screen;
    entry.client.file = setup.file;
    // Read from setup before it is moved into the entry; MakeFileName then needs the moved
    // settings in place.
    entry.client.fileActive = setup.logFile.Logging && !setup.logFile.Template.empty();
    entry.setup = std::move(setup);
    MakeFileName(entry, now);
    // A file this account may not write is told at start, not only when
    // a line first goes there.
    if (entry.client.fileActive && entry.client.target != nullptr) {
      entry.client.target->Check(now);
      TellLogFileState(*entry.client.target, -1);
    }
    entries_.push_back(std::move(entry));
  }
  // Domains with the same ID keep the order they were given in.
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.setup.domainId < b.setup.domainId; });

  ipLogMinutes_ = ipLog.minutes;
  // An unchanged name keeps its target, while one that mapped to nothing is tried again at each
  // reload.
  if (ipLog_ == nullptr || ipLog_->name() != ipLog.file) {
    ipLog_ = HostLogPath(ipLog.file).empty()
                 ? nullptr
                 : std::make_unique<RLogTarget>(ipLog.file, RLogTarget::WhereItLiesNow(ipLog.file));
  }
  ipLogOn_ = ipLog.minutes >= 1 && !ipLog.file.empty();
  SwitchSocketTrace();
  if (sink_) sink_(Clients());
}

void RLogSettings::SwitchSocketTrace() const {
  RFTPSLogger* logger = RFTPSLogger::Instance();
  if (logger == nullptr) return;
  // The daemon window logs the lines (message 1028) with the socket-trace
  // kind, which each domain's WinSock switches then route.
  RWinSocket::SetTraceSink(logger->ownerWindow(), kMsgTraceLine);
  // Cleared first, so a domain that was removed or had its switches turned off stops being traced.
  RWinSocket::TraceOffAll();
  for (const Entry& e : entries_) {
    if (e.client.screen[kLogWinSock] || e.client.file[kLogWinSock])
      RWinSocket::TraceOwner(true, static_cast<std::uint32_t>(e.setup.domainId));
  }
}

// Returns true only if the entry ends up with another target. Working out the same name again, as
// when the clock is set back within a day, keeps the target and returns false.
bool RLogSettings::CheckRotation(Entry& entry, std::int64_t now) {
  if (!entry.rotating) return false;
  bool renamed = false;
  // A clock set back must not keep a name from the future.
  if (now < entry.lastCheck || now >= entry.nextRotation) {
    const std::shared_ptr<RLogTarget> before = entry.client.target;
    MakeFileName(entry, now);
    renamed = entry.client.target != before;
  }
  entry.lastCheck = now;
  return renamed;
}

void RLogSettings::OnTimer() {
  std::int64_t now = now_();
  // The same substitute MakeLogFileName uses, so the boundaries and the time compared with them
  // agree.
  if (now <= 1) now = kFallbackTime;
  bool renamed = false;
  for (Entry& entry : entries_) {
    // The call stands before the ||, so entries after a renamed one are still checked.
    renamed = CheckRotation(entry, now) || renamed;
    if (entry.client.target != nullptr) entry.client.target->ReleaseHeldFolder(now);
  }
  if (renamed && sink_) sink_(Clients());

  if (!ipLogOn_ || ipLog_ == nullptr) return;
  // Starts at 0, so the first tick with the log on writes at once. One minute then sets 60: sixty
  // ticks count down and the one after them writes.
  if (ipLogCountdown_ > 0) {
    --ipLogCountdown_;
    return;
  }
  WriteIPLog(now);
  ipLogCountdown_ = ipLogMinutes_ * 60;
}

// Reached only from OnTimer, which has made sure that ipLog_ is not null.
void RLogSettings::WriteIPLog(std::int64_t now) {
  if (!localAddresses_) return;
  const std::vector<std::string> addresses = localAddresses_();
  if (addresses.empty()) return;  // the file keeps what it had
  std::string text;
  for (const std::string& a : addresses) text += a + '\n';
  ipLog_->Replace(text, now);
  TellLogFileState(*ipLog_, -1);
}

std::vector<RFTPSLogClient> RLogSettings::Clients() const {
  std::vector<RFTPSLogClient> clients;
  clients.reserve(entries_.size());
  for (const Entry& e : entries_) clients.push_back(e.client);
  return clients;
}
