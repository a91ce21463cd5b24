/*
 * Builds the daemon's long-lived parts and joins them with pointers and callbacks. The constructor
 * makes the hub and the server control, LoadSettings fills the hub, StartEventHooks decides
 * whether new sessions get a hook, and StartServing makes the manager and then the security layer.
 * Window messages are passed to the manager and dropped while there is none. Teardown starts with
 * the security layer and the manager, and the hub goes last because the other parts reach back
 * into it.
 */
#include "server/daemon/daemon_core.h"

#include <algorithm>
#include <utility>

#include "server/daemon/path_layer_wiring.h"
#include "server/filesystem/listing_cache.h"
#include "server/filesystem/listing_printer.h"
#include "server/filesystem/path_manager.h"
#include "server/odbc/odbc_library.h"
#include "server/odbc/odbc_manager.h"
#include "platform/named_event.h"
#include "server/runtime/admin_port_state.h"
#include "server/runtime/daemon_entry.h"
#include "server/runtime/ftps_window.h"
#include "server/session/checksum_cache.h"
#include "server/session/session_hook_stub.h"
#include "server/session/upload_resume.h"
#include "server/settings/ini_server_options.h"

namespace {

constexpr std::int32_t kMinPacketTimeOut = 5;

std::unique_ptr<RSetupManager> MakeHub(const std::string& settingsFilePath, plat::HWND owner) {
  // Whether ODBC domains can work here, told before the domains load.
  LogOdbcLibraryAtStartup();
  // The hub owns the ODBC store, which reaches back to it as its host.
  return RSetupManager::Create(settingsFilePath, owner,
                               [](RODBCStoreHost& host) { return std::make_unique<RODBCManager>(host); });
}

}  // namespace

// sessions_ is not in the list, but the class declares it between hub_ and serverControl_, so it
// is already constructed when its options are handed to the server control. Moving those members
// in the class would break that.
RDaemonCore::RDaemonCore(const std::string& settingsFilePath, plat::HWND owner)
    : settingsFilePath_(settingsFilePath),
      owner_(owner),
      hub_(MakeHub(settingsFilePath, owner)),
      serverControl_(std::make_unique<RDaemonServerControl>(*hub_, owner, sessions_.options())) {
  sessions_.options().serverControl = serverControl_.get();
  // Joined before the hub's first load, so that it builds the tables.
  ConnectPathLayer(*hub_);
  RHubHooks& hooks = hub_->hooks();
  // Static operations: they do nothing while no manager exists.
  hooks.ManagerSetDomainOnline = &RFTPSManager::SetDomainOnline;
  hooks.EndDomainSessions = &RFTPSManager::EndDomainSessions;
  // The hooks capture this and test the pointers on each call, because security_ and manager_
  // exist only from StartServing until the teardown, while the hub can call at other times.
  hooks.FlushSecurityCache = [this] {
    if (security_) security_->FlushCache();
  };
  // Both build from the hub when they are made, so a change before then
  // needs no telling.
  hooks.SettingsChanged = [this] {
    if (manager_) manager_->SettingsChanged();
    if (security_) security_->SettingsChanged();
  };
  // Unlike SettingsChanged, this has the manager apply the settings within the call; the security
  // layer is told the same way in both.
  hooks.ApplySettingsNow = [this] {
    if (manager_) manager_->ApplySettings();
    if (security_) security_->SettingsChanged();
  };
}

// A StopServing that already ran does no harm: the pointers are null by then and EndManager
// returns at once. The shared options drop their pointers before the objects behind them are
// deleted, and the control goes before the hub it holds a reference to.
RDaemonCore::~RDaemonCore() {
  StopServing();
  sessions_.options().makeHook = nullptr;
  sessions_.options().serverControl = nullptr;
  serverControl_.reset();
  eventHooks_.reset();
  hub_.reset();
}

void RDaemonCore::LoadSettings() {
  hub_->LoadAll();
  hub_->UpgradeSettingsFile();
}

void RDaemonCore::ReloadSettings() { hub_->LoadAll(); }

std::string RDaemonCore::ReadGlobalKey(const char* key, const char* def) const {
  return hub_->ReadGlobalKey(key, def);
}

bool RDaemonCore::WriteGlobalKey(const char* key, const char* value) { return hub_->WriteGlobalKey(key, value); }

void RDaemonCore::StartEventHooks() {
  eventHooks_ = std::make_unique<RFTPEventHandler>(settingsFilePath_, owner_, kMsgEventHookAnswer);
  // While any library is loaded, every new session raises its events.
  sessions_.options().makeHook = eventHooks_->empty() ? nullptr : &CreateStubSessionHook;
}

// The manager comes first, so for a moment it exists without a security layer. Both get their
// store through a callback that reads hub_ on each call.
void RDaemonCore::StartServing() {
  RFTPSManager::Options managerOptions;
  managerOptions.store = [this]() -> RManagerStore* { return hub_.get(); };
  managerOptions.sessions = &sessions_;
  managerOptions.applySessionOptions = [this](const RServerSettings& settings) { ApplySessionOptions(settings); };
  managerOptions.setListPermissions = &SetListPermissionString;
  managerOptions.flushListingCache = [] { FlushListingCache(); };
  managerOptions.listenersOpened = &MarkServing;
  // The port number matters only when a held port is noted; forgetting works on the instance
  // folder alone.
  managerOptions.administrationPortHeld = [](int port, bool held) {
    const std::string folder = plat::InstanceDirectory();
    return held ? NoteAdminPortHeld(folder, port) : ForgetAdminPortHeld(folder);
  };
  manager_ = std::make_unique<RFTPSManager>(owner_, std::move(managerOptions));

  RFTPSSecurity::Options securityOptions;
  securityOptions.store = [this]() -> SecurityStore* { return hub_.get(); };
  security_ = std::make_unique<RFTPSSecurity>(std::move(securityOptions));
}

// Copies the server settings into the options all sessions share. Two switches change sense on the
// way: Security on gives securityOff false, and LowerCaseFileDir on gives keepCase false.
void RDaemonCore::ApplySessionOptions(const RServerSettings& s) {
  RSessionOptions& o = sessions_.options();
  o.notificationWindow = owner_;
  o.maxUsers = s.MaxNrUsers;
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
  // Raises short timeouts to the minimum: 0 or 3 becomes 5, while 30 stays 30.
  o.packetTimeOut = std::max(s.PacketTimeOut, kMinPacketTimeOut);
  o.packetTimeOutDynamic = s.PacketTimeOutDynamic;
  o.keepCase = !s.LowerCaseFileDir;
}

void RDaemonCore::OnControlSocketEvent(plat::WPARAM w, plat::LPARAM l) {
  if (manager_) manager_->OnControlSocketEvent(w, l);
}
void RDaemonCore::DeleteSession(plat::LPARAM l) {
  if (manager_) manager_->DeleteSession(l);
}
void RDaemonCore::DeleteManager() { EndManager(); }
void RDaemonCore::OnEventHookAnswer(plat::WPARAM w, plat::LPARAM l) {
  if (manager_) manager_->OnEventHookAnswer(w, l);
}
void RDaemonCore::OnListenSocketEvent(plat::WPARAM w, plat::LPARAM l) {
  if (manager_) manager_->OnListenSocketEvent(w, l);
}
void RDaemonCore::OnDataSocketEvent(plat::WPARAM w, plat::LPARAM l) {
  if (manager_) manager_->OnDataSocketEvent(w, l);
}
bool RDaemonCore::SwitchTls(bool on) { return manager_ ? manager_->SwitchTls(on) : false; }

// Reverse of the build order: sessions that end with the manager find no live security service
// instead of one about to go.
void RDaemonCore::StopServing() {
  security_.reset();
  EndManager();
}

void RDaemonCore::EndManager() {
  if (!manager_) return;
  manager_.reset();
  // What the sessions kept process-wide and the listing layer go after
  // them.
  ShutdownUploadResumeSet();
  // Must come after the manager's reset, since the sessions it owns may use these until they are
  // deleted.
  DestroyCrcCache();
  DisconnectPathLayer();
}

std::unique_ptr<RServerCore> MakeDaemonCore(const std::string& settingsFilePath, plat::HWND owner) {
  return std::make_unique<RDaemonCore>(settingsFilePath, owner);
}

// Event-hook libraries come first, then the client-check ones; a library named in both lists is
// returned twice. It works only on the text passed in and needs no RDaemonCore.
std::vector<std::string> LibrariesNamedIn(const plat::ProfileText& settings) {
  std::vector<std::string> libraries = RFTPEventHandler::LibraryPaths(settings);
  for (std::string& library : RIniServerOptions::ClientCheckLibraries(settings))
    libraries.push_back(std::move(library));
  return libraries;
}
