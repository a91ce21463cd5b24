// Maintenance mode: SITE MAINTENANCE turns the session into an
// administration session for the rest of its life. From then on the
// administration channel takes every line, and its replies and
// notifications go straight to the control queue, past the reply hook and
// the reply log (the channel logs each line once, its secrets masked).

#include "server/admin/admin_channel.h"
#include "server/admin/maintenance_level.h"
#include "server/boundary/security_request.h"
#include "server/runtime/log_kinds.h"
#include "server/session/ftps_com_interp.h"
#include "server/settings/setup_manager.h"

namespace {

// The seconds a maintenance connection may stay silent.
constexpr std::int32_t kMaintenanceReceiveTimeout = 10800;
constexpr int kAdministratorNameText = 4001;
constexpr int kEnteringMaintenanceText = 2069;
constexpr int kNoManagerClientText = 1197;
constexpr int kPermissionDeniedText = 1178;

}  // namespace

void RFTPSComInterp::SiteMAINTENANCE(const std::string&) {
  // With security off the layer leaves the preset answer and word.
  std::string word;
  RMaintenanceAsk ask;
  ask.securityOff = options_.securityOff;
  ask.granted = AskWithText(kSecMaintenanceLevel, "System", word, options_.securityOff);
  ask.answerWord = word;
  ask.domainId = domain_.domainID;
  ask.clientAddress = clientAddress_;
  const MaintenanceLevel level = DecideMaintenanceEntry(ask);
  RSetupManager* hub = RSetupManager::Instance();
  if (level == MaintenanceLevel::None || hub == nullptr || options_.serverControl == nullptr) {
    SendText(kPermissionDeniedText);
    return;
  }
  pending_ = kPendingMaintenance;
  if (!RMessage::GetTextString(kAdministratorNameText, login_.clientSoftware, -1)) login_.clientSoftware.clear();
  PrepareMaintenanceConnection();
  sessionTimeLeft_ = -1;
  LogText(kLogKindSecurity, kEnteringMaintenanceText, word.c_str(), login_.userName.c_str());

  const RMaintenanceEntryRow& row = MaintenanceEntryRow(level);
  std::string levelText;
  if (!RMessage::GetTextString(row.replyText, levelText, -1)) levelText.clear();
  adminChannel_.reset();
  adminChannel_ = std::make_unique<RAdminChannel>(
      *hub, *options_.serverControl, RAdminCaller{level, domain_.domainID, login_.userName, localAddress_}, levelText,
      [this](const std::string& line) { SendAdminLine(line); },
      [this](const std::string& masked) { LogAdminLine(masked); }, [this] { EndAdminConnection(); });
  if (hook_ && row.hookSubCode != 0) hook_->RaiseNotice(kHookMaintenance, row.hookSubCode, login_.userName);
}

void RFTPSComInterp::PrepareMaintenanceConnection() {
  // The administration program stays connected for hours; on the local
  // administration domain it may stay silent for ever.
  RSockTimeouts limits{0, 0, 0, kMaintenanceReceiveTimeout, 0, 0, 0};
  if (domain_.domainID == 0) limits.send = limits.receive = -1;
  control_->SetTimeouts(limits, true);
  control_->SetTrace(false);
  control_->SetOwnerId(static_cast<std::uint32_t>(-1));
  control_->SetSpeedLimit(0);
  control_->set_uncounted(true);
}

void RFTPSComInterp::CollectAdminLine(const std::string& line) {
  if (!adminChannel_) {
    SendText(kNoManagerClientText);
    return;
  }
  adminChannel_->OnLine(line);
}

void RFTPSComInterp::SendAdminLine(const std::string& line) {
  if (!replies_.PushAdminLine(line)) {
    // The administrator reads nothing: end the session rather than let
    // its queue take the server's memory.
    Log(kLogKindMaintenance, logPrefix_ + "Administrator reads no replies; session closed");
    replies_.Clear();
    control_->Close(0);
    PostDelete();
    return;
  }
  FlushControlQueue();
}

void RFTPSComInterp::LogAdminLine(const std::string& masked) const {
  Log(kLogKindMaintenance, logPrefix_ + masked);
}

void RFTPSComInterp::EndAdminConnection() {
  // The server is going down and resets the connections it still holds,
  // perhaps before the administrator has read the reply: this one ends
  // first, gracefully, once the reply is out. The socket closes by itself
  // after its last send, as the window may be gone before that send's
  // event arrives.
  closeWhenSent_ = true;
  FlushControlQueue();
}
