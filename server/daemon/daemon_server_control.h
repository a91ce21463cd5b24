// RDaemonServerControl: the running server as the administration commands
// drive it: the process-wide run flags, the daemon window for the stop,
// the connection manager's block list, sessions and listeners, and the
// settings hub's account reload.
//
// Owned by the daemon's composition root, built before the connection
// manager and deleted after it and after every session. While it exists,
// the sessions' 4-second housekeeping runs its pending-stop check. Server
// thread only.
#pragma once

#include "platform/window.h"
#include "server/admin/server_control.h"

class RSetupManager;

class RDaemonServerControl final : public RServerControl {
 public:
  // owner: the daemon window, which WM_CLOSE stops in order.
  RDaemonServerControl(RSetupManager& hub, plat::HWND owner);
  ~RDaemonServerControl() override;
  RDaemonServerControl(const RDaemonServerControl&) = delete;
  RDaemonServerControl& operator=(const RDaemonServerControl&) = delete;

  RRunState runState() const override;
  void SetRunState(const RRunState& state) override;
  void StopServer() override;

  void BlockIP(const std::string& address, std::int32_t minutes) override;
  void UnblockIP(const std::string& address) override;
  void ClearBlockedIPs() override;
  void AbortSessionTransfer(std::uint32_t sessionNumber) override;
  void SetDomainOnline(std::int32_t domainId, bool online) override;
  bool IsDomainOnline(std::int32_t domainId) const override;
  void ReloadOdbcAccounts() override;

  // A waiting stop whose condition holds: no logged-in user outside the
  // administration sessions, or no transfer running. Then the stop begins.
  void CheckPendingStop();

 private:
  RSetupManager& hub_;
  const plat::HWND owner_;
  bool stopPosted_ = false;
};
