// RServerControl: what the administration commands need of the running
// server beyond the settings hub: its run state and the connection
// manager's actions on addresses, sessions and domains.
//
// The server's composition root implements it over the process-wide run
// flags, the daemon window and the connection manager; tests use a fake.
// It outlives every administration session. Server thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The server run state. Two stop requests, the administrator's offline
// switch and the offline state that start-up enters for an implausible
// clock, which nothing clears.
struct RRunState {
  bool stopWhenNoUsers = false;
  bool stopWhenNoTransfers = false;
  bool serverOffline = false;
  bool clockOffline = false;

  bool operator==(const RRunState&) const = default;
};

// "StopPending" while a stop waits, else "Offline" while the server or its
// clock is offline, else "Online".
std::string_view ServerStatusWord(const RRunState& state);
// True unless the status word is "Online".
bool StopPendingOrOffline(const RRunState& state);

class RServerControl {
 public:
  virtual ~RServerControl() = default;

  virtual RRunState runState() const = 0;
  // Sets the two stop requests and the offline switch; clockOffline is
  // not written.
  virtual void SetRunState(const RRunState& state) = 0;
  // Begins the orderly stop once the current request is answered: the
  // stop is posted, never run inside the call.
  virtual void StopServer() = 0;

  // The connection manager's block list: minutes above 0.
  virtual void BlockIP(const std::string& address, std::int32_t minutes) = 0;
  // Also forgets the address's failed connections.
  virtual void UnblockIP(const std::string& address) = 0;
  virtual void ClearBlockedIPs() = 0;
  // Ends that session's running transfer as stopped by the administrator;
  // nothing when no session has the number.
  virtual void AbortSessionTransfer(std::uint32_t sessionNumber) = 0;
  // A domain the store reports offline stays offline; every change is
  // told to the administration sessions (DomainStat).
  virtual void SetDomainOnline(std::int32_t domainId, bool online) = 0;
  virtual bool IsDomainOnline(std::int32_t domainId) const = 0;
  // Reloads the accounts of every ODBC domain.
  virtual void ReloadOdbcAccounts() = 0;
};
