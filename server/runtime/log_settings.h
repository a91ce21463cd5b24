// The per-domain log settings: one log client per domain, built from the
// domain's settings at every settings change, with its file name kept up to
// date across rotation boundaries, the socket-call tracing of the domains
// that log it, and the IPLog file that lists the machine's local addresses.
//
// Owned by the settings hub, which feeds it (Reload) whenever domains or
// their settings change; it hands the finished clients to the logger. Its
// 1000 ms tick checks rotations and the IPLog countdown. Server thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/net/timer.h"
#include "server/runtime/ftps_log_client.h"
#include "server/runtime/log_file.h"
#include "server/runtime/log_target.h"

// What the logger needs of one domain.
struct LogDomainSetup {
  int domainId = 0;
  std::string description;  // for %s in the file name
  std::array<bool, kLogSwitchCount> screen{};
  std::array<bool, kLogSwitchCount> file{};
  RLogFile logFile;
  // Where the domain's log files may lead, asked at each opening of their
  // folder (log_target.h); null: only where their folders lie when each
  // file is named (RLogTarget::WhereItLiesNow).
  RLogTarget::Confine confine;
};

// The IPLog value of the server settings: minutes 1 to 999, or -1 for off.
struct IPLogSetup {
  int minutes = -1;
  std::string file;
};

class RLogSettings : public RTimer {
 public:
  static constexpr int kPeriodMs = 1000;
  using Clock = std::function<std::int64_t()>;  // seconds since 1970
  using ClientSink = std::function<void(std::vector<RFTPSLogClient>)>;
  // The machine's IPv4 addresses in dotted form.
  using LocalAddresses = std::function<std::vector<std::string>()>;

  static std::int64_t SystemSeconds();
  // Asks a temporary socket for every address of the host name.
  static std::vector<std::string> HostAddresses();
  // Hands the clients to the live logger, if there is one.
  static void SendToLogger(std::vector<RFTPSLogClient> clients);

  explicit RLogSettings(Clock now = SystemSeconds, ClientSink sink = SendToLogger);

  void SetLocalAddressSource(LocalAddresses source) { localAddresses_ = std::move(source); }

  // Starts the list afresh from domains: names worked out for the current
  // date, rotation times set anew, socket tracing switched per domain. The
  // IPLog countdown carries on.
  void Reload(std::vector<LogDomainSetup> domains, const IPLogSetup& ipLog);
  // Rotation checks for every domain, with the log folders held long
  // enough let go, then the IPLog countdown.
  void OnTimer() override;

  // The clients as last handed to the logger, ascending domain ID.
  std::vector<RFTPSLogClient> Clients() const;

 private:
  struct Entry {
    LogDomainSetup setup;
    RFTPSLogClient client;
    bool rotating = false;
    std::int64_t nextRotation = 0;
    std::int64_t lastCheck = 0;
  };
  void MakeFileName(Entry& entry, std::int64_t now);
  // True when the name was worked out again.
  bool CheckRotation(Entry& entry, std::int64_t now);
  void WriteIPLog(std::int64_t now);
  // Registers the live logger's window as the socket layer's trace sink and
  // switches tracing on for exactly the domains whose screen or file
  // WinSock switch is on. Nothing without a logger.
  void SwitchSocketTrace() const;

  Clock now_;
  ClientSink sink_;
  LocalAddresses localAddresses_;
  std::vector<Entry> entries_;
  bool ipLogOn_ = false;
  int ipLogMinutes_ = -1;
  std::unique_ptr<RLogTarget> ipLog_;  // null: the name maps to nothing
  int ipLogCountdown_ = 0;
};
