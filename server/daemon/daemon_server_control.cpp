#include "server/daemon/daemon_server_control.h"

#include <vector>

#include "server/manager/ftps_manager.h"
#include "server/manager/session_queries.h"
#include "server/runtime/daemon_state.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/session_globals.h"
#include "server/session/upload_resume.h"
#include "server/settings/setup_manager.h"

namespace {

// The housekeeping callback takes no argument; it reaches the live control
// through this.
RDaemonServerControl* liveControl = nullptr;

void CheckLivePendingStop() {
  if (liveControl != nullptr) liveControl->CheckPendingStop();
}

bool AnyUserLoggedIn() {
  std::vector<RClientStr> sessions;
  RFTPSManager::GetSessionList(sessions);
  for (const RClientStr& s : sessions)
    if (!s.Maintenance && !s.UserName.empty()) return true;
  return false;
}

bool AnyTransferRunning() {
  return RFTPSComInterp::uploadsRunning > 0 || RFTPSComInterp::downloadsRunning > 0;
}

}  // namespace

RDaemonServerControl::RDaemonServerControl(RSetupManager& hub, plat::HWND owner) : hub_(hub), owner_(owner) {
  liveControl = this;
  SetPendingStopCheck(&CheckLivePendingStop);
}

RDaemonServerControl::~RDaemonServerControl() {
  if (liveControl != this) return;
  SetPendingStopCheck(nullptr);
  liveControl = nullptr;
}

RRunState RDaemonServerControl::runState() const {
  return {StopWhenNoUsers.load(), StopWhenNoTransfers.load(), ServerOffline.load(), ClockOffline.load()};
}

void RDaemonServerControl::SetRunState(const RRunState& state) {
  StopWhenNoUsers = state.stopWhenNoUsers;
  StopWhenNoTransfers = state.stopWhenNoTransfers;
  ServerOffline = state.serverOffline;
}

void RDaemonServerControl::StopServer() {
  // Handled by the window after the current request's reply is out.
  if (stopPosted_) return;
  stopPosted_ = true;
  plat::PostMessage(owner_, plat::WM_CLOSE, 0, 0);
}

void RDaemonServerControl::BlockIP(const std::string& address, std::int32_t minutes) {
  RFTPSManager::BlockIP(address, minutes);
}
void RDaemonServerControl::UnblockIP(const std::string& address) { RFTPSManager::UnblockIP(address); }
void RDaemonServerControl::ClearBlockedIPs() { RFTPSManager::ClearBlockedIPs(); }
void RDaemonServerControl::AbortSessionTransfer(std::uint32_t sessionNumber) {
  RFTPSManager::AbortSessionTransfer(sessionNumber);
}
void RDaemonServerControl::SetDomainOnline(std::int32_t domainId, bool online) {
  RFTPSManager::SetDomainOnline(domainId, online);
}
bool RDaemonServerControl::IsDomainOnline(std::int32_t domainId) const {
  return RFTPSManager::IsDomainOnline(domainId);
}
void RDaemonServerControl::ReloadOdbcAccounts() { hub_.ReloadAccounts(); }

void RDaemonServerControl::CheckPendingStop() {
  if ((StopWhenNoUsers.load() && !AnyUserLoggedIn()) || (StopWhenNoTransfers.load() && !AnyTransferRunning()))
    StopServer();
}
