// RDaemonServerControl: the running server as the administration commands
// drive it: the two stop requests (sessions read them through
// RSessionOptions::serverControl), the process-wide offline flags, the
// daemon window for the stop, the connection manager's block list,
// sessions and listeners, and the settings hub's account reload.
//
// Owned by the daemon's composition root, built before the connection
// manager and deleted after it and after every session. While it exists,
// the sessions' 4-second housekeeping runs its pending-stop check. Server
// thread only.
#pragma once

#include "platform/window.h"
#include "server/admin/server_control.h"

class RSetupManager;
struct RSessionOptions;

class RDaemonServerControl final : public RServerControl {
 public:
  // owner: the daemon window, which WM_CLOSE stops in order.
  // options: the sessions' options (their window, the server's user limit).
  RDaemonServerControl(RSetupManager& hub, plat::HWND owner, const RSessionOptions& options);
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

  RStatusFigures StatusFigures() const override;
  void GetListingCacheInfo(std::uint32_t& lookups, std::uint32_t& hits,
                           std::vector<RCacheInfoStruc>& slots) override;
  void FlushListingCache() override;
  std::string StartUpLogPath() const override;
  std::string HashPasswordMD5(std::string_view password, std::string_view salt) const override;

  void GetSessionList(std::vector<RClientStr>& list) override;
  bool GetSessionInfo(std::uint32_t sessionNumber, RClientStr& out) override;
  bool GetSessionDetails(std::uint32_t socketId, RClientInfoStr& out) override;
  void EndSession(std::uint32_t socketId) override;
  void KickSession(std::uint32_t sessionNumber, const std::string& note) override;
  void SendMessageToSession(std::uint32_t sessionNumber, const std::string& text) override;
  void SetSessionSpy(std::uint32_t sessionNumber, bool on) override;
  void GetSessionSpyLog(std::uint32_t sessionNumber, std::vector<std::string>& lines,
                        std::vector<XferStruc>& transfers) override;
  void GetBanInfo(std::vector<BanInfoStr>& list) override;

  bool AdminHoldsRight(const RAdminCaller& caller, std::int32_t domainId, std::string_view path,
                       std::uint8_t requestType) override;
  std::string EncryptPassword(std::string_view clear) override;

  // A waiting stop whose condition holds: no logged-in user outside the
  // administration sessions, or no transfer running. Then the stop begins.
  void CheckPendingStop();

 private:
  RSetupManager& hub_;
  const plat::HWND owner_;
  const RSessionOptions& options_;
  bool stopWhenNoUsers_ = false;
  bool stopWhenNoTransfers_ = false;
  bool stopPosted_ = false;
};
