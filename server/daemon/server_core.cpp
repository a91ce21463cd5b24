#include "server/daemon/server_core.h"

#include <algorithm>
#include <utility>

#include "server/filesystem/listing_cache.h"
#include "server/filesystem/listing_format.h"
#include "server/filesystem/path_manager.h"
#include "server/manager/ftps_manager.h"
#include "server/manager/hub_security_store.h"
#include "server/manager/security.h"
#include "server/session/checksum_cache.h"
#include "server/session/event_hook_handler.h"
#include "server/session/ftp_session_factory.h"
#include "server/session/session_globals.h"
#include "server/session/session_hook_stub.h"
#include "server/session/upload_resume.h"
#include "server/settings/setup_manager.h"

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

// The manager with the sessions it makes: the factory outlives the manager
// and its sessions; what the sessions kept process-wide and the listing
// layer go after them.
class RDaemonManager final : public RConnectionManagerPort {
 public:
  RDaemonManager(plat::HWND owner, RFTPSManager::Options options) {
    options.sessions = &sessions_;
    manager_ = std::make_unique<RFTPSManager>(owner, std::move(options));
  }
  ~RDaemonManager() override {
    manager_.reset();
    ShutdownUploadResumeSet();
    DestroyCrcCache();
    DisconnectPathLayer();
  }

  void OnControlSocketEvent(plat::WPARAM w, plat::LPARAM l) override { manager_->OnControlSocketEvent(w, l); }
  void DeleteSession(plat::LPARAM l) override { manager_->DeleteSession(l); }
  void OnEventHookAnswer(plat::WPARAM w, plat::LPARAM l) override { manager_->OnEventHookAnswer(w, l); }
  void OnListenSocketEvent(plat::WPARAM w, plat::LPARAM l) override { manager_->OnListenSocketEvent(w, l); }
  void OnDataSocketEvent(plat::WPARAM w, plat::LPARAM l) override { manager_->OnDataSocketEvent(w, l); }
  bool SwitchTls(bool on) override { return manager_->SwitchTls(on); }

 private:
  RFtpSessionFactory sessions_;
  std::unique_ptr<RFTPSManager> manager_;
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
    SetSessionHookFactory(handler_.empty() ? nullptr : &CreateStubSessionHook);
  }
  ~RDaemonEventHooks() override { SetSessionHookFactory(nullptr); }

 private:
  RFTPEventHandler handler_;
};

}  // namespace

std::unique_ptr<RConnectionManagerPort> CreateDaemonManager(plat::HWND owner) {
  RFTPSManager::Options options;
  options.store = CurrentManagerStore;
  options.applySessionOptions = [owner](const RServerSettings& settings) { ApplySessionOptions(settings, owner); };
  options.setKeepCase = &SetKeepCase;
  options.setListPermissions = &SetListPermissionString;
  options.flushListingCache = [] { FlushListingCache(); };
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
