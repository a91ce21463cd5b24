// Carrying the store's server settings into the running server: the
// sessions' process-wide options, the listing layer, the socket layer's
// speed limits, the manager's own anti-hammer values and passive range, the
// domains' reply overrides, and last the listeners.
#include <algorithm>

#include "common/net/win_socket.h"
#include "server/manager/ftps_manager.h"
#include "server/runtime/log_kinds.h"
#include "server/session/session_globals.h"

namespace {

constexpr std::int32_t kMinPacketTimeOut = 5;

void ApplySessionOptions(const RServerSettings& s, plat::HWND owner) {
  RSessionOptions& o = SessionOptions;
  o.notificationWindow = owner;
  SetMaxUsers(s.MaxNrUsers);
  o.securityOff = !s.Security;
  o.blockBounceAttack = s.BlockFTPBounceAttack;
  o.uploadSharingMode = s.OpenFilesUploadMode;
  o.downloadSharingMode = s.OpenFilesDownloadMode;
  o.antiTimeOut = s.BlockAntiTimeOut;
  o.deletePartialUploads = s.DeletePartialUploads;
  o.socketRcvBuffer = s.SocketRcvBuffer;
  o.socketSndBuffer = s.SocketSndBuffer;
  o.socketInlineOOB = s.SocketInlineOOB;
  o.socketKeepAlive = s.SocketKeepAlive;
  o.socketNoNagle = s.SocketNoNagle;
  o.packetTimeOut = std::max(s.PacketTimeOut, kMinPacketTimeOut);
  o.packetTimeOutDynamic = s.PacketTimeOutDynamic;
}

}  // namespace

void RFTPSManager::ApplySettings() {
  RManagerStore* store = Store();
  if (store == nullptr) return;
  const RServerSettings settings = store->serverSettings();

  ApplySessionOptions(settings, owner_);
  if (options_.setKeepCase) options_.setKeepCase(!settings.LowerCaseFileDir);
  if (options_.setListPermissions) options_.setListPermissions(settings.DirListMask);
  // The send limit governs what the server sends: downloads.
  RWinSocket::SetGlobalSpeedLimits(settings.SpeedLimitDown, settings.SpeedLimitUp);
  if (options_.flushListingCache) options_.flushListingCache();

  // Attempts counted under the previous values are forgotten; blocks stay.
  guard_.Apply(RHammerSettings{settings.AntiHammer, settings.AntiHammerWindow,
                               static_cast<std::uint32_t>(settings.AntiHammerTries), settings.AntiHammerBlock});
  securityOff_ = !settings.Security;
  passive_.SetRange(ClampPassiveRange(settings.PASVPortStart, settings.PASVPortRange));
  if (!settings.Security) Log(kLogKindStartUp, Text(2019), -1);

  std::vector<int> ids;
  store->GetDomainIds(ids);
  RMessage::ClearOverrides();
  RDomainSettings domain;
  for (int id : ids)
    if (id > 0 && store->LoadDomainSettings(domain, id)) RMessage::SetDomainTexts(domain);

  UpdateListeners();
}
