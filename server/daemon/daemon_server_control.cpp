/*
 * Gives administration commands their view of the running server and their means to change it.
 * Most calls go straight to the connection manager's static operations, the hub or the listing
 * cache; the object itself remembers the two requests to stop once the server is idle and whether
 * the close was already posted. Housekeeping calls back through a file-wide pointer into
 * CheckPendingStop, which asks for the stop when an awaited idle state is reached. Stopping the
 * server and ending a session are posted as messages, so the request being answered can finish
 * first.
 */
#include "server/daemon/daemon_server_control.h"

#include <cstring>
#include <vector>

#include "common/net/win_socket.h"
#include "platform/service.h"
#include "platform/win_files.h"
#include "server/admin/admin_commands.h"
#include "server/boundary/security_request.h"
#include "server/filesystem/listing_cache.h"
#include "server/manager/ftps_security.h"
#include "server/manager/password_digest.h"
#include "server/runtime/ftps_window.h"
#include "server/session/session_options.h"
#include "server/session/spy_records.h"

#include "server/manager/ftps_manager.h"
#include "server/manager/session_queries.h"
#include "server/runtime/daemon_state.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/start_files.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/upload_resume.h"
#include "server/settings/setup_manager.h"

namespace {

// The housekeeping callback takes no argument; it reaches the live control
// through this.
RDaemonServerControl* liveControl = nullptr;

void CheckLivePendingStop() {
  if (liveControl != nullptr) liveControl->CheckPendingStop();
}

// Maintenance sessions and connections without a user name do not count. With one of each and
// nobody else connected the answer is false, so neither holds up a pending stop.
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

// The control made last takes over both the pointer and the housekeeping callback.
RDaemonServerControl::RDaemonServerControl(RSetupManager& hub, plat::HWND owner, const RSessionOptions& options)
    : hub_(hub), owner_(owner), options_(options) {
  liveControl = this;
  SetPendingStopCheck(&CheckLivePendingStop);
}

// A control that a later one has replaced leaves the pointer and the callback alone, as they now
// serve the newer object.
RDaemonServerControl::~RDaemonServerControl() {
  if (liveControl != this) return;
  SetPendingStopCheck(nullptr);
  liveControl = nullptr;
}

RRunState RDaemonServerControl::runState() const {
  return {stopWhenNoUsers_, stopWhenNoTransfers_, ServerOffline.load(), ClockOffline.load()};
}

// The clock's offline flag in state is not taken over; runState only reports it. The two stop
// requests take effect at the next CheckPendingStop, not here.
void RDaemonServerControl::SetRunState(const RRunState& state) {
  stopWhenNoUsers_ = state.stopWhenNoUsers;
  stopWhenNoTransfers_ = state.stopWhenNoTransfers;
  ServerOffline = state.serverOffline;
}

void RDaemonServerControl::StopServer() {
  // Handled by the window after the current request's reply is out.
  if (stopPosted_) return;
  // Housekeeping calls again as long as the idle state lasts; without this flag each round would
  // post another WM_CLOSE.
  stopPosted_ = true;
  plat::PostMessage(owner_, plat::WM_CLOSE, 0, 0);
}

// BlockIP and UnblockIP need a live manager object and do nothing without one.
void RDaemonServerControl::BlockIP(const std::string& address, std::int32_t minutes) {
  if (RFTPSManager* manager = RFTPSManager::Instance()) manager->BlockIP(address, minutes);
}
void RDaemonServerControl::UnblockIP(const std::string& address) {
  if (RFTPSManager* manager = RFTPSManager::Instance()) manager->UnblockIP(address);
}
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

// Each request is tied to its own condition, and either one is enough. With both set, one user
// logged in and no transfer running, the second half is true and the server stops although the
// user is still connected.
void RDaemonServerControl::CheckPendingStop() {
  if ((stopWhenNoUsers_ && !AnyUserLoggedIn()) || (stopWhenNoTransfers_ && !AnyTransferRunning()))
    StopServer();
}

RStatusFigures RDaemonServerControl::StatusFigures() const {
  RStatusFigures figures;
  figures.receivedPerSecond = RWinSocket::ReceiveRate();
  figures.sentPerSecond = RWinSocket::SendRate();
  figures.maxSockets = RWinSocket::GetMaxSockets();
  // A count below zero is reported as 0.
  figures.currentSockets = std::max(RWinSocket::LiveSockets(), 0);
  figures.transfers = RFTPSComInterp::uploadsRunning + RFTPSComInterp::downloadsRunning;
  // Any negative limit is reported as -1, so -5 becomes -1, while 0 and above pass unchanged.
  figures.maxUsers = options_.maxUsers < 0 ? -1 : options_.maxUsers;
  figures.totalUsers = RFTPSComInterp::currentSessions;
  figures.anonymousUsers = RFTPSComInterp::anonymousSessions;
  figures.pendingCloses = static_cast<std::int64_t>(plat::PendingBackgroundCloses());
  return figures;
}

void RDaemonServerControl::GetListingCacheInfo(std::uint32_t& lookups, std::uint32_t& hits,
                                               std::vector<RCacheInfoStruc>& slots) {
  lookups = ListingCacheLookups();
  hits = ListingCacheHits();
  ::GetListingCacheInfo(slots, [this](int domainId) -> std::string {
    RDomainInfo info;
    if (!hub_.GetDomainInfo(info, domainId)) return "";
    std::string text = info.IP + ":" + std::to_string(info.PortNo);
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 127 can have.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  });
}

// The leading :: selects the free function; without it the method would call itself.
void RDaemonServerControl::FlushListingCache() { ::FlushListingCache(); }

std::string RDaemonServerControl::StartUpLogPath() const {
  // The logger knows where it writes.
  if (const RFTPSLogger* logger = RFTPSLogger::Instance()) return logger->startUpLogPath();
  return StartUpLogFilePath();
}

// The caller supplies the salt, so the same password and salt can be hashed again for a
// comparison; EncryptPassword takes a new salt instead.
std::string RDaemonServerControl::HashPasswordMD5(std::string_view password, std::string_view salt) const {
  return ::HashPasswordMD5(password, salt);
}

void RDaemonServerControl::GetSessionList(std::vector<RClientStr>& list) { RFTPSManager::GetSessionList(list); }
bool RDaemonServerControl::GetSessionInfo(std::uint32_t sessionNumber, RClientStr& out) {
  return RFTPSManager::GetSessionInfo(sessionNumber, out);
}
// Takes the control socket's ID, as EndSession does, whereas GetSessionInfo and the calls on a
// running session take the session number. The two are not interchangeable.
bool RDaemonServerControl::GetSessionDetails(std::uint32_t socketId, RClientInfoStr& out) {
  return RFTPSManager::GetSessionDetails(socketId, out);
}

// The socket ID travels in the message's second parameter, where RDaemonCore::DeleteSession
// expects it.
void RDaemonServerControl::EndSession(std::uint32_t socketId) {
  // Posted: the session may be the one whose request is being answered.
  plat::PostMessage(options_.notificationWindow, kMsgDeleteSession, 0, socketId);
}

void RDaemonServerControl::KickSession(std::uint32_t sessionNumber, const std::string& note) {
  RFTPSManager::KickSession(sessionNumber, note);
}
void RDaemonServerControl::SendMessageToSession(std::uint32_t sessionNumber, const std::string& text) {
  RFTPSManager::SendMessageToSession(sessionNumber, text);
}
void RDaemonServerControl::SetSessionSpy(std::uint32_t sessionNumber, bool on) {
  RFTPSManager::SetSessionSpy(sessionNumber, on);
}
void RDaemonServerControl::GetSessionSpyLog(std::uint32_t sessionNumber, std::vector<std::string>& lines,
                                            std::vector<XferStruc>& transfers) {
  RFTPSManager::GetSessionSpyLog(sessionNumber, lines, transfers);
}
void RDaemonServerControl::GetBanInfo(std::vector<BanInfoStr>& list) { RFTPSManager::GetBanInfo(list); }

// Asks the security layer the question a session would ask, with the caller's name and local
// address but the domain given here. The answer is no when there is no security layer.
bool RDaemonServerControl::AdminHoldsRight(const RAdminCaller& caller, std::int32_t domainId, std::string_view path,
                                           std::uint8_t requestType) {
  RFTPSSecurity* security = RFTPSSecurity::Instance();
  if (security == nullptr) return false;
  RSecRequestStr request;
  request.Type = requestType;
  // This preset is the answer that stands while security is switched off, so the right is then
  // refused.
  request.Result = 0;
  // The record starts zeroed and the copy stops one byte short, so the text stays terminated: at
  // most 49 characters of the name, and 15 of the address below, just enough for 255.255.255.255.
  std::strncpy(request.UserName, caller.userName.c_str(), sizeof request.UserName - 1);
  std::strncpy(request.ServerIP, caller.localAddress.c_str(), sizeof request.ServerIP - 1);
  request.DomainID = domainId;
  SetRequestText(request, path);
  // As an unsigned 32-bit value, -1 is 0xFFFFFFFF, the same as kNoSession.
  request.SessionNr = static_cast<std::uint32_t>(-1);  // asked for no session
  security->HandleRequest(request);
  return request.Result == 1;
}

// Takes a salt from NewSalt on each call, so do not expect two calls with the same password to
// give equal results.
std::string RDaemonServerControl::EncryptPassword(std::string_view clear) {
  return ::HashPasswordMD5(clear, NewSalt());
}
