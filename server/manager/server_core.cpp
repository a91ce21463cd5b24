/*
 * Builds the concrete connection manager, security layer and event-hook handler behind the port
 * interfaces the daemon works with. Each factory fills an options record or passes its arguments
 * on, and hands ownership of the new object to the caller. The manager and the security layer are
 * tied to the settings hub only if the hub exists when their factory runs, so the hub has to be
 * created first. The small wrapper classes add the clean-up that must happen when the daemon lets
 * go of a part.
 */
#include "server/manager/server_core.h"

#include <utility>

#include "server/filesystem/listing_cache.h"
#include "server/filesystem/listing_format.h"
#include "server/filesystem/path_manager.h"
#include "server/manager/ftp_session_link.h"
#include "server/manager/ftps_manager.h"
#include "server/manager/hub_security_store.h"
#include "server/manager/security.h"
#include "server/session/event_hook_handler.h"
#include "server/session/session_hook_stub.h"
#include "server/settings/setup_manager.h"

namespace {

// CreateDaemonManager copies both values into its options, so SetSessionKind has to be called
// before it; a manager that already exists keeps what it was given.
SessionFactory g_createSession = &MakeFtpSession;
DataSocketDispatch g_dispatchData = &DispatchFtpDataEvent;

// The listing layer lives as long as the server serves.
class RDaemonManager final : public RFTPSManager {
 public:
  using RFTPSManager::RFTPSManager;
  // This body runs before the base class destructor, so the path layer is disconnected while the
  // manager itself is still whole.
  ~RDaemonManager() override { DisconnectPathLayer(); }
};

class RDaemonSecurity final : public RSecurityLayerPort {
 public:
  explicit RDaemonSecurity(RFTPSSecurity::Options options) : security_(std::move(options)) {}

 private:
  RFTPSSecurity security_;
};

class RDaemonEventHooks final : public REventHookPort {
 public:
  RDaemonEventHooks(const std::string& settingsFilePath, plat::HWND owner, plat::UINT answerMessage)
      : handler_(settingsFilePath, owner, answerMessage) {
    // handler_ is already built here, so empty() tells whether the settings file gave any hook
    // library.
    SetSessionHookFactory(handler_.empty() ? nullptr : &CreateStubSessionHook);
  }
  // Members are destroyed after this body, so the factory is withdrawn while handler_ still exists
  // and no new session can be given a hook without it.
  ~RDaemonEventHooks() override { SetSessionHookFactory(nullptr); }

 private:
  RFTPEventHandler handler_;
};

}  // namespace

void SetSessionKind(SessionFactory create, DataSocketDispatch dispatch) {
  g_createSession = create;
  g_dispatchData = dispatch;
}

std::unique_ptr<RConnectionManagerPort> CreateDaemonManager(plat::HWND owner) {
  RFTPSManager::Options options;
  options.store = CurrentManagerStore;
  options.createSession = g_createSession;
  options.dispatchDataEvent = g_dispatchData;
  options.setKeepCase = &SetKeepCase;
  options.setListPermissions = &SetListPermissionString;
  options.flushListingCache = [] { FlushListingCache(); };
  // Without a hub the manager is still built, but domain changes do not reach it.
  if (RSetupManager* hub = RSetupManager::Instance()) {
    // Static operations: they do nothing once the manager is gone.
    hub->hooks().ManagerSetDomainOnline = &RFTPSManager::SetDomainOnline;
    hub->hooks().EndDomainSessions = &RFTPSManager::EndDomainSessions;
  }
  return std::make_unique<RDaemonManager>(owner, std::move(options));
}

std::unique_ptr<RSecurityLayerPort> CreateDaemonSecurity() {
  RFTPSSecurity::Options options;
  options.store = CurrentSecurityStore;
  auto security = std::make_unique<RDaemonSecurity>(std::move(options));
  if (RSetupManager* hub = RSetupManager::Instance()) ConnectSecurityToHub(*hub);
  return security;
}

std::unique_ptr<REventHookPort> CreateDaemonEventHooks(const std::string& settingsFilePath, plat::HWND owner,
                                                       plat::UINT answerMessage) {
  return std::make_unique<RDaemonEventHooks>(settingsFilePath, owner, answerMessage);
}
