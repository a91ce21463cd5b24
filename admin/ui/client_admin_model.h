// RClientAdminModel: the windows' model on the administration client
// library. It owns the library's settings cache, the local server control
// and the platform window the cache and its connections post to, and runs
// the platform event loop inside Qt's loop on the user-interface thread:
// a socket notifier on the loop's descriptor pumps it whenever a message,
// a socket or a timer is ready.
//
// The window hands socket events to the connections and finished replies
// to the cache itself; the cache's and connections' other messages go on
// to the main window through the Poster.
//
// Thread rule: the user-interface thread only.
#pragma once

#include <QSocketNotifier>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "admin/client/local_server.h"
#include "admin/client/login_probe.h"
#include "admin/client/setup_cache.h"
#include "admin/ui/admin_model.h"
#include "admin/ui/dialogs.h"
#include "platform/drive_table.h"
#include "platform/service.h"

namespace adminui {

class RClientAdminModel : public RAdminModel {
 public:
  // adminIniPath: VeltoAdmin.ini in the program folder, beside the local
  // server's program and settings file.
  RClientAdminModel(const std::string& adminIniPath, RServiceManager& services);
  // programFolder: the folder of the server program, ending in '/', when
  // VeltoAdmin.ini is kept elsewhere (AdminSettingsPath).
  RClientAdminModel(const std::string& adminIniPath, const std::string& programFolder, RServiceManager& services);
  ~RClientAdminModel() override;
  RClientAdminModel(const RClientAdminModel&) = delete;
  RClientAdminModel& operator=(const RClientAdminModel&) = delete;

  void SetPoster(Poster post) { post_ = std::move(post); }
  // Asks for the password of a server whose password is not saved, and
  // tells why a local server started on expanding its node did not run.
  void AskPasswordsWith(RDialogs& dialogs);
  RSetupCache& cache() { return *cache_; }
  // Test seam: where the wizard's new domain listens (kWizardDomainPort).
  void SetWizardLoginPort(std::int32_t port) { wizardLoginPort_ = port; }
  RLocalServer& local_server() { return local_; }

  // --- The tree -----------------------------------------------------------
  std::int32_t AddNode(std::int32_t parent, std::uint8_t type, const std::string& name, bool withPayload) override;
  void RemoveNode(std::int32_t node) override { cache_->RemoveNode(node); }
  std::uint8_t GetNodeType(std::int32_t node) const override { return Tree().GetNodeType(node); }
  std::int32_t GetParent(std::int32_t node) const override { return Tree().GetParent(node); }
  std::string GetNodeName(std::int32_t node) const override { return Tree().GetNodeName(node); }
  int GetNodeEnabled(std::int32_t node) const override { return Tree().GetNodeEnabled(node); }
  std::vector<NodeRef> GetChildren(std::int32_t node) const override;
  std::vector<NodeRef> GetSiblingNames(std::int32_t node) const override;
  bool HasChildrenLoaded(std::int32_t node) const override { return Tree().HasChildrenLoaded(node); }
  bool AreChildrenExpired(std::int32_t node) const override { return Tree().AreChildrenExpired(node, cache_->Now()); }
  bool HasPayload(std::int32_t node) const override { return Tree().HasPayload(node); }
  bool IsPayloadExpired(std::int32_t node) const override { return Tree().IsPayloadExpired(node, cache_->Now()); }
  bool IsListNode(std::int32_t node) const override { return Tree().IsListNode(node); }
  std::int32_t GetServerNode(std::int32_t node) const override { return Tree().GetServerNode(node); }
  bool IsUnderLocalServer(std::int32_t node) const override { return cache_->IsUnderLocalServer(node); }
  bool IsDomainOffline(std::int32_t node) const override;
  int DomainUserCount(std::int32_t domain) const override;
  int DomainGroupCount(std::int32_t domain) const override;
  void ClearPayload(std::int32_t node) override { cache_->tree().ClearPayload(node); }
  void DeleteChildren(std::int32_t node) override { cache_->tree().DeleteChildren(node, false); }

  // --- Payloads -----------------------------------------------------------
  RServerPayload* GetServerPayload(std::int32_t node) override { return cache_->GetServerPayload(node); }
  RPayload* GetPayload(std::int32_t node) override { return Tree().GetPayload(node); }
  std::vector<RSysopMes>* GetMessages() override;

  // --- Requests -----------------------------------------------------------
  void RequestChildren(std::int32_t node, int expand) override;
  void RequestPayload(std::int32_t node, int part) override;
  void SaveNode(std::int32_t node) override;
  void DeleteNode(std::int32_t node) override;
  void SendNodeRequest(std::int32_t node, std::uint8_t type, std::vector<std::string> lines) override {
    cache_->SendNodeRequest(node, type, std::move(lines));
  }
  void CopyNodeItem(std::int32_t node, const std::string& newName) override { cache_->CopyNodeItem(node, newName); }
  void ConnectServer(std::int32_t node, bool connect) override { cache_->ConnectServer(node, connect); }
  void SendUserMessage(std::int32_t serverNode, std::int32_t session, const std::string& text) override {
    cache_->SendUserMessage(serverNode, session, text);
  }
  void SetStatusTarget(std::int32_t node) override { cache_->SetStatusTarget(node); }
  void SetStatisticsWanted(bool wanted) override { cache_->SetStatusPolling(wanted); }
  const StatusFigures& Status() const override;

  // --- Connections --------------------------------------------------------
  bool IsConnected(std::int32_t node) const override { return cache_->IsConnected(node); }
  bool IsLoggedIn(std::int32_t node) const override { return cache_->IsLoggedIn(node); }
  int GetConnectState(std::int32_t node) const override { return cache_->GetConnectState(node); }
  int GetAdminLevel(std::int32_t node) const override { return cache_->GetAdminLevel(node); }

  // --- The local server -----------------------------------------------------
  bool IsDaemonRunning() const override { return local_.IsDaemonRunning(); }
  int DaemonOffline() const override;
  bool StartLocalServer() override { return cache_->StartLocalServer(); }
  void StopLocalServer(bool force) override { local_.Stop(force); }
  bool IsServiceInstalled() const override { return local_.IsServiceInstalled(); }
  bool InstallService() override { return local_.InstallService(); }
  bool RemoveService() override { return local_.RemoveService(); }
  std::string LocalServerFailure() const override { return local_.LastFailure(); }
  std::string LocalServiceReport() const override { return local_.LastReport(); }
  std::string LocalTakeBackNote() override { return local_.TakeBackNote(); }
  std::string LocalServiceClashNote() override { return local_.ServiceClashNote(); }
  void ChooseServiceClash(bool keepService) override { local_.ChooseClash(keepService); }
  std::string LocalSettingsProblem() const override { return local_.SettingsProblem(); }
  std::string LocalServerFilesFolder() const override { return local_.ServerFilesFolder(); }
  const plat::DriveTable* ServerDrives(std::int32_t node) const override;
  std::string ServerDrivesProblem(std::int32_t node) const override;
  bool IsFirstTime() const override { return cache_->IsFirstTime(); }
  void SetFirstTime(bool due) override;
  RTold& Told() override { return told_; }

 private:
  const RNodeTree& Tree() const { return cache_->tree(); }
  RDialogs* dialogs_ = nullptr;
  plat::LRESULT OnMessage(plat::HWND hwnd, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);
  // The server's answer to the wizard, told once the named account it
  // enabled was tried with a login.
  void OnWizardStored(const FTPCommandBlock& reply);
  // A change the server refused: the window shows the reply and reads
  // again what the server holds.
  void OnChangeRefused(const FTPCommandBlock& reply, const std::string& nameBefore);
  // A user's or group's settings as the server holds them after a save
  // (a GETUSERSETUP or GETGROUPSETUP reply): the rules it did not store
  // as sent are told.
  void OnReadBack(const FTPCommandBlock& reply);

  // The wizard's named account, kept from its save until its test login.
  struct WizardLogin {
    std::string host, name, password;
  };
  std::optional<WizardLogin> wizardLogin_;
  std::int32_t wizardLoginPort_ = kWizardDomainPort;
  std::unique_ptr<RLoginProbe> probe_;

  Poster post_;
  // The local server's checks change nothing but read live state.
  mutable RLocalServer local_;
  plat::HWND window_ = 0;
  std::unique_ptr<RSetupCache> cache_;
  std::unique_ptr<QSocketNotifier> loop_;
  mutable StatusFigures status_;
  RTold told_;
  // A saved node's name before its save, and a deleted node's list, until
  // the server answers: a refused rename, new item or delete reloads the
  // list the node belongs to.
  std::map<std::int32_t, std::string> namesBeforeSave_;
  std::map<std::int32_t, std::int32_t> listsOfDeleted_;
  // The access rules of a user's or group's save, from the save until the
  // server's settings are read back after it. The node may be gone by
  // then (the window's refresh reads its list again): the reply itself is
  // compared.
  struct SentRules {
    std::string account;
    bool group = false;
    std::vector<std::string> rules;
  };
  std::map<std::int32_t, SentRules> rulesSent_, rulesStored_;
  // The local server's drive table as last read; none when it is not known.
  mutable std::optional<plat::DriveTable> localDrives_;
  mutable std::string drivesProblem_;  // why localDrives_ is not known
};

}  // namespace adminui
