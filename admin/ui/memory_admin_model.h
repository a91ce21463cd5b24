// RMemoryAdminModel: an RAdminModel that holds its nodes in memory and
// records what the windows ask of it. Page and window tests drive it
// (deliver children and payloads, change connection states, post figures)
// and read back the requests; the program runs on it until it is bound to
// the administration client library, so that its windows work for the
// local server's control without an administration connection.
//
// Answers that the real cache gives at once (payloads and children that
// are loaded and fresh, the servers root) it gives at once; the rest waits
// for the test's Deliver... call. User-interface thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/ui/admin_model.h"
#include "admin/ui/local_control.h"
#include "platform/drive_table.h"

namespace adminui {

class RMemoryAdminModel : public RAdminModel {
 public:
  // local outlives the model; hasLocalServer: the servers root lists the
  // local server.
  RMemoryAdminModel(Poster post, RLocalControl& local, bool hasLocalServer);

  // --- Test and program side ----------------------------------------------
  // The window's poster, once the window exists.
  void SetPoster(Poster post) { post_ = std::move(post); }
  // Remote servers the servers root lists (the server list file).
  struct ListedServer {
    std::string name;
    RServerEntry entry;
  };
  static ListedServer Listed(std::string name, std::string host, std::string user, int port,
                             std::string password = "") {
    ListedServer s{std::move(name), {}};
    s.entry.host = std::move(host);
    s.entry.user = std::move(user);
    s.entry.password = std::move(password);
    s.entry.port = port;
    return s;
  }
  // A user's message as the server's notification brings it (node: the
  // server's node, 0 for one read back from the messages file).
  static RSysopMes UserMessage(std::string line, std::string user, std::string domain, std::string server,
                               std::int32_t session, std::int32_t node, std::int64_t time) {
    RSysopMes m;
    m.line = std::move(line);
    m.user = std::move(user);
    m.domainName = std::move(domain);
    m.server = std::move(server);
    m.session = session;
    m.node = node;
    m.time = time;
    return m;
  }
  void SetServerList(std::vector<ListedServer> servers) { serverList_ = std::move(servers); }
  // Children of a node as a server's reply brings them; posts 0x8004.
  void DeliverChildren(std::int32_t node, const std::vector<std::pair<std::uint8_t, std::string>>& children,
                       int expand);
  void DeliverPayload(std::int32_t node);
  // An activity node's payload, made on first use; DeliverActivity posts
  // the part of it that changed, as the cache does after a reply.
  RActivityPayload& Activity(std::int32_t node);
  void DeliverActivity(std::int32_t node, int part);
  // Stores a node's payload as a reply would (null: a fresh user's or
  // group's, as AddNode makes it); posts 0x8003.
  void DeliverPayload(std::int32_t node, std::unique_ptr<RPayload> payload);
  // The connection of the server above node moves to state; posts 0x8001.
  void SetConnectState(std::int32_t server, int state, int adminLevel = 1);
  void SetStatus(const StatusFigures& figures);
  void SetNodeEnabled(std::int32_t node, int enabled);
  void SetDomainCounts(std::int32_t domain, int users, int groups, bool offline);
  void ExpireChildren(std::int32_t node);
  // The server's answer to a setup wizard request; posts kMsgWizardStored.
  void DeliverWizardStored(std::int32_t wizard, RWizardStored stored);
  // The server's refusal of a change; posts kMsgSaveRefused.
  void DeliverSaveRefused(RSaveRefusal refusal);
  // What the windows asked for, one text each ("children 5 1",
  // "payload 7 0", "save 5", "request 5 33", "connect 5 1", ...).
  std::vector<std::string> requests;

  // --- RAdminModel ----------------------------------------------------------
  std::int32_t AddNode(std::int32_t parent, std::uint8_t type, const std::string& name, bool withPayload) override;
  void RemoveNode(std::int32_t node) override;
  std::uint8_t GetNodeType(std::int32_t node) const override;
  std::int32_t GetParent(std::int32_t node) const override;
  std::string GetNodeName(std::int32_t node) const override;
  int GetNodeEnabled(std::int32_t node) const override;
  std::vector<NodeRef> GetChildren(std::int32_t node) const override;
  std::vector<NodeRef> GetSiblingNames(std::int32_t node) const override;
  bool HasChildrenLoaded(std::int32_t node) const override;
  bool AreChildrenExpired(std::int32_t node) const override;
  bool HasPayload(std::int32_t node) const override;
  bool IsPayloadExpired(std::int32_t node) const override;
  bool IsListNode(std::int32_t node) const override;
  std::int32_t GetServerNode(std::int32_t node) const override;
  bool IsUnderLocalServer(std::int32_t node) const override;
  bool IsDomainOffline(std::int32_t node) const override;
  int DomainUserCount(std::int32_t domain) const override;
  int DomainGroupCount(std::int32_t domain) const override;
  void ClearPayload(std::int32_t node) override;
  void DeleteChildren(std::int32_t node) override;
  RServerPayload* GetServerPayload(std::int32_t node) override;
  RPayload* GetPayload(std::int32_t node) override;
  std::vector<RSysopMes>* GetMessages() override { return &messages_; }
  void RequestChildren(std::int32_t node, int expand) override;
  void RequestPayload(std::int32_t node, int part) override;
  void SaveNode(std::int32_t node) override;
  void SendNodeRequest(std::int32_t node, std::uint8_t type, std::vector<std::string> lines) override;
  void DeleteNode(std::int32_t node) override;
  void CopyNodeItem(std::int32_t node, const std::string& newName) override;
  void ConnectServer(std::int32_t node, bool connect) override;
  void SendUserMessage(std::int32_t serverNode, std::int32_t session, const std::string& text) override;
  void SetStatusTarget(std::int32_t node) override;
  void SetStatisticsWanted(bool wanted) override { statisticsWanted_ = wanted; }
  const StatusFigures& Status() const override { return status_; }
  bool IsConnected(std::int32_t node) const override;
  bool IsLoggedIn(std::int32_t node) const override;
  int GetConnectState(std::int32_t node) const override;
  int GetAdminLevel(std::int32_t node) const override;
  bool IsDaemonRunning() const override { return local_.IsDaemonRunning(); }
  int DaemonOffline() const override { return local_.DaemonOffline(); }
  bool StartLocalServer() override { return local_.Start(); }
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
  std::string LocalServerFilesFolder() const override { return local_.FilesFolder(); }
  const plat::DriveTable* ServerDrives(std::int32_t node) const override {
    return IsUnderLocalServer(node) ? &localDrives_ : nullptr;
  }
  // The administration port the local server's settings file holds: what
  // the local server's entry is read again with.
  int localSettingsPort = kDefaultLocalPort;
  // The local server's drive table (default: C: is /).
  void SetLocalDrives(const std::string& spec) { localDrives_ = plat::DriveTable::Parse(spec); }
  bool IsFirstTime() const override { return firstTime_; }
  RTold& Told() override { return told_; }
  void SetFirstTime(bool due) override { firstTime_ = due; }

  bool statisticsWanted() const { return statisticsWanted_; }
  std::int32_t statusTarget() const { return statusTarget_; }

 private:
  plat::DriveTable localDrives_ = plat::DriveTable::Parse("C=/");
  struct Node {
    std::int32_t parent = 0;
    std::uint8_t type = 0;
    std::string name;
    int enabled = 1;
    bool hasPayload = false;
    bool childrenLoaded = false;
    bool childrenExpired = false;
    std::vector<std::int32_t> children;
    std::unique_ptr<RServerPayload> server;
    std::unique_ptr<RPayload> payload;  // the kinds other than servers
    int users = 0;
    int groups = 0;
    bool offline = false;
  };
  struct Connection {
    int state = kConnClosed;
    int level = 0;
  };

  const Node* Find(std::int32_t node) const;
  Node* Find(std::int32_t node);
  void Record(const std::string& what, std::int64_t a, std::int64_t b);
  void Drop(std::int32_t node);

  Poster post_;
  RLocalControl& local_;
  const bool hasLocalServer_;
  std::map<std::int32_t, Node> nodes_;
  std::map<std::int32_t, Connection> connections_;
  std::vector<ListedServer> serverList_;
  std::vector<RSysopMes> messages_;
  StatusFigures status_;
  std::int32_t next_ = 1;
  std::int32_t statusTarget_ = -1;
  bool statisticsWanted_ = true;
  bool firstTime_ = false;
  RTold told_;
};

}  // namespace adminui
