// Carrying the store's server settings into the running server: the
// sessions' process-wide options, the listing layer, the socket layer's
// speed limits, the manager's own anti-hammer values and passive range, the
// domains' reply overrides, and last the listeners.
#include "common/net/win_socket.h"
#include "server/manager/ftps_manager.h"
#include "server/runtime/log_kinds.h"

void RFTPSManager::ApplySettings() {
  settingsPending_ = false;
  RManagerStore* store = Store();
  if (store == nullptr) return;
  const RServerSettings settings = store->serverSettings();

  if (options_.applySessionOptions) options_.applySessionOptions(settings);
  if (options_.setListPermissions) options_.setListPermissions(settings.DirListMask);
  // The send limit governs what the server sends: downloads.
  RWinSocket::SetGlobalSpeedLimits(settings.SpeedLimitDown, settings.SpeedLimitUp);
  if (options_.flushListingCache) options_.flushListingCache();

  // Attempts counted under the previous values are forgotten; blocks stay.
  guard_.Apply(RHammerSettings{settings.AntiHammer, settings.AntiHammerWindow,
                               static_cast<std::uint32_t>(settings.AntiHammerTries), settings.AntiHammerBlock});
  securityOff_ = !settings.Security;
  blockBounceAttack_ = settings.BlockFTPBounceAttack;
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
