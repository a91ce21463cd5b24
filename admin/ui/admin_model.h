// RAdminModel: what VeltoAdmin's windows and pages use of the settings
// cache, its connections and the local server: the node tree, the payloads
// the pages of this folder edit, submitting requests, connection states
// and the daemon beside the program. It holds no Qt and no protocol.
//
// The model answers asynchronously by posting the client library's
// administration window messages through the Poster it was given; the main window turns
// each into a call of its handlers on the user-interface thread. The
// program uses RClientAdminModel, on the administration client library;
// page and window tests use RMemoryAdminModel.
//
// Thread rule: the user-interface thread only (the Poster may be called
// from any thread).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "admin/client/activity_payload.h"
#include "admin/client/server_list.h"
#include "admin/client/setup_cache.h"
#include "admin/client/wizard_payload.h"

namespace plat {
class DriveTable;
}

namespace adminui {

// The main window gets the cache's and connections' administration window
// messages (AdminWindowMessage of the client library: 0x8001 and 0x8003 to
// 0x800B), with wParam and lParam as the library posts them, except that
// 0x8004's expand flag arrives as -1, 0 or 1. Node kinds are the library's
// RNodeType.
using Poster = std::function<void(std::uint32_t message, std::int64_t wParam, std::int64_t lParam)>;

// The model's own messages. Each carries in wParam the id under which
// Told() keeps what it tells until the window takes it: two messages in a
// row tell two things, whenever the window gets to them.
//
// The server has answered a setup wizard request (lParam the wizard's
// node, which may be gone); Told().wizards holds the answer.
constexpr std::uint32_t kMsgWizardStored = 0x8100;
// The server refused a change (a save, copy or delete); Told().refusals
// holds its reply and what to read again.
constexpr std::uint32_t kMsgSaveRefused = 0x8101;
// The server stored a user's or group's save but left out or cut some of
// the access rules sent (lParam the node); Told().trims holds which.
constexpr std::uint32_t kMsgRulesTrimmed = 0x8102;
// A saved account's settings are to be read back from the server (lParam
// the node), unless its page is open: the window's refresh reads it then.
constexpr std::uint32_t kMsgReadBack = 0x8103;

// A change the server refused: its reply as the server wrote it, and the
// node whose page or list must be read again so that nothing shows as
// stored that is not (0: nothing changed here).
struct RSaveRefusal {
  std::string reply;
  std::int32_t reload = 0;
};

// The access rules of a save that the server did not store as sent: the
// account's name, and each rule as sent with what the server kept of it
// (empty: left out).
struct RRulesTrimmed {
  std::string account;
  bool group = false;
  std::vector<std::pair<std::string, std::string>> rules;
};

// What the model has told and the window not yet taken, by message id.
template <typename T>
class RToldItems {
 public:
  std::int64_t Keep(T item) {
    items_.emplace(++last_, std::move(item));
    return last_;
  }
  std::optional<T> Take(std::int64_t id) {
    const auto it = items_.find(id);
    if (it == items_.end()) return std::nullopt;
    std::optional<T> item(std::move(it->second));
    items_.erase(it);
    return item;
  }

 private:
  std::map<std::int64_t, T> items_;
  std::int64_t last_ = 0;
};

struct RTold {
  RToldItems<RWizardStored> wizards;
  RToldItems<RSaveRefusal> refusals;
  RToldItems<RRulesTrimmed> trims;
};

// Connection states of a server's administration connection, as the
// client library posts them.
enum ConnectState : int {
  kConnClosed = static_cast<int>(ClientFTPState::NotConnected),
  kConnConnecting = static_cast<int>(ClientFTPState::Connecting),
  kConnConnected = static_cast<int>(ClientFTPState::Connected),
  kConnUserSent = static_cast<int>(ClientFTPState::UserSent),
  kConnPasswordSent = static_cast<int>(ClientFTPState::PassSent),
  kConnMaintenanceAsked = static_cast<int>(ClientFTPState::MaintenanceSent),
  kConnLoggedIn = static_cast<int>(ClientFTPState::Ready),
  kConnNetworkDown = static_cast<int>(ClientFTPState::NetworkDown),
  kConnLoginRefused = static_cast<int>(ClientFTPState::LoginRefused),
  kConnBadPassword = static_cast<int>(ClientFTPState::PasswordRefused),
  kConnHostNotFound = static_cast<int>(ClientFTPState::HostNotFound),
  kConnNoMaintenance = static_cast<int>(ClientFTPState::MaintenanceRefused),
  kConnNetworkDown2 = static_cast<int>(ClientFTPState::NoBuffers),
  kConnFailed = static_cast<int>(ClientFTPState::ConnectRefused),
  kConnDropped = static_cast<int>(ClientFTPState::TimedOut),
  kConnReplyTooLarge = static_cast<int>(ClientFTPState::ReplyTooLarge),
  kConnNone = kNoConnectionState,
};

// The status bar's figures of the server shown.
struct StatusFigures {
  bool cleared = true;
  std::int64_t bandwidthUp = 0;  // bytes per second
  std::int64_t bandwidthDown = -1;  // -1: the server sent one figure
  std::int64_t maxSockets = 0;
  std::int64_t maxUsers = -1;  // negative: no limit
  std::int64_t curSockets = 0;
  std::int64_t anonUsers = 0;
  std::int64_t totalUsers = 0;
  std::int64_t transfers = 0;
};

struct NodeRef {
  std::string name{};
  std::int32_t id = 0;
};

class RAdminModel {
 public:
  virtual ~RAdminModel() = default;

  // --- The tree -----------------------------------------------------------
  virtual std::int32_t AddNode(std::int32_t parent, std::uint8_t type, const std::string& name,
                               bool withPayload) = 0;
  virtual void RemoveNode(std::int32_t node) = 0;
  virtual std::uint8_t GetNodeType(std::int32_t node) const = 0;  // 0: unknown
  virtual std::int32_t GetParent(std::int32_t node) const = 0;  // 0: none
  virtual std::string GetNodeName(std::int32_t node) const = 0;
  virtual int GetNodeEnabled(std::int32_t node) const = 0;
  virtual std::vector<NodeRef> GetChildren(std::int32_t node) const = 0;
  // Other children of the node's parent of the node's kind (servers and
  // the local server count as one kind).
  virtual std::vector<NodeRef> GetSiblingNames(std::int32_t node) const = 0;
  virtual bool HasChildrenLoaded(std::int32_t node) const = 0;
  virtual bool AreChildrenExpired(std::int32_t node) const = 0;
  virtual bool HasPayload(std::int32_t node) const = 0;
  virtual bool IsPayloadExpired(std::int32_t node) const = 0;
  virtual bool IsListNode(std::int32_t node) const = 0;
  virtual std::int32_t GetServerNode(std::int32_t node) const = 0;  // -1: none
  virtual bool IsUnderLocalServer(std::int32_t node) const = 0;
  // A domain node's payload marks it offline; counts of its users and groups.
  virtual bool IsDomainOffline(std::int32_t node) const = 0;
  virtual int DomainUserCount(std::int32_t domain) const = 0;
  virtual int DomainGroupCount(std::int32_t domain) const = 0;
  virtual void ClearPayload(std::int32_t node) = 0;
  virtual void DeleteChildren(std::int32_t node) = 0;  // keeps the node

  // --- Payloads -----------------------------------------------------------
  // The payload of the nearest server at or above the node; null when none.
  virtual RServerPayload* GetServerPayload(std::int32_t node) = 0;
  // The node's own cached payload (its class follows the node type); null
  // when there is none. The model owns it; valid until the tree changes.
  virtual RPayload* GetPayload(std::int32_t node) = 0;
  virtual std::vector<RSysopMes>* GetMessages() = 0;
  // An activity node's payload; null until the server first answered for it.
  RActivityPayload* GetActivityPayload(std::int32_t node) {
    return dynamic_cast<RActivityPayload*>(GetPayload(node));
  }

  // --- Requests -----------------------------------------------------------
  virtual void RequestChildren(std::int32_t node, int expand) = 0;
  virtual void RequestPayload(std::int32_t node, int part) = 0;
  virtual void SaveNode(std::int32_t node) = 0;
  // Asks the server to delete the node's item (DELETEDOMAIN, DELETEUSER,
  // DELETEGROUP); the node itself stays until RemoveNode.
  virtual void DeleteNode(std::int32_t node) = 0;
  virtual void SendNodeRequest(std::int32_t node, std::uint8_t type, std::vector<std::string> lines) = 0;
  // COPYUSER / COPYGROUP for a user or group node.
  virtual void CopyNodeItem(std::int32_t node, const std::string& newName) = 0;
  virtual void ConnectServer(std::int32_t node, bool connect) = 0;
  virtual void SendUserMessage(std::int32_t serverNode, std::int32_t session, const std::string& text) = 0;
  virtual void SetStatusTarget(std::int32_t node) = 0;
  virtual void SetStatisticsWanted(bool wanted) = 0;
  virtual const StatusFigures& Status() const = 0;

  // --- Connections --------------------------------------------------------
  virtual bool IsConnected(std::int32_t node) const = 0;
  virtual bool IsLoggedIn(std::int32_t node) const = 0;
  virtual int GetConnectState(std::int32_t node) const = 0;  // kConnNone without one
  virtual int GetAdminLevel(std::int32_t node) const = 0;  // 0 when none

  // --- The local server -----------------------------------------------------
  virtual bool IsDaemonRunning() const = 0;
  // -1 when the performance block cannot be read, else its offline flag.
  virtual int DaemonOffline() const = 0;
  virtual bool StartLocalServer() = 0;
  virtual void StopLocalServer(bool force) = 0;
  virtual bool IsServiceInstalled() const = 0;
  virtual bool InstallService() = 0;
  virtual bool RemoveService() = 0;
  // Why the last start, install or removal failed, in words for the user;
  // empty when the model cannot say.
  virtual std::string LocalServerFailure() const = 0;
  // What the last service install did with the server's files, one line
  // each; empty when the model cannot say.
  virtual std::string LocalServiceReport() const { return {}; }
  // What removing the service does with the server's settings, for the
  // user to read before it is done; empty when the model cannot say.
  virtual std::string LocalTakeBackNote() { return {}; }
  // Where root's files meet other files the service left when it was taken
  // back: the Yes/No question (Yes keeps the service's); empty when none.
  virtual std::string LocalServiceClashNote() { return {}; }
  // The answer, for the next InstallService.
  virtual void ChooseServiceClash(bool /*keepService*/) {}
  // Why the last read or write of the local server's settings file failed,
  // in words for the user; empty when it worked.
  virtual std::string LocalSettingsProblem() const = 0;
  // Where the local server keeps its own files and looks for its
  // certificate pair: the service's state folder while the service is
  // installed, else the server program's folder. Empty when unknown.
  virtual std::string LocalServerFilesFolder() const = 0;
  // The drive table of the server above the node when it is known: the
  // local server's VELTO_DRIVES as it runs (the service's unit environment
  // while the service is installed, else this program's); null for a
  // remote server and where the unit's environment cannot be read.
  virtual const plat::DriveTable* ServerDrives(std::int32_t node) const = 0;
  // Why the local server's drive table is not known, in words for the
  // user; empty when it is known or the server is remote.
  virtual std::string ServerDrivesProblem(std::int32_t) const { return {}; }
  virtual bool IsFirstTime() const = 0;
  // Whether the first-run wizard is due at the next start.
  virtual void SetFirstTime(bool due) = 0;
  // What the model's own messages tell, kept until the window takes it.
  virtual RTold& Told() = 0;
};

}  // namespace adminui
