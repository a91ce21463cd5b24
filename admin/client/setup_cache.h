// RSetupCache: the settings cache of VeltoAdmin. It holds the tree of
// servers, domains, users and groups with one cached payload per node,
// turns the pages' wishes into requests for the server above a node,
// routes every finished reply and notification to its parser and applies
// what the parser read (the parsers only read; the cache alone changes the
// tree and posts), polls the status of the server shown in the status bar,
// and keeps the administrator's user messages in their file across runs.
//
// Messages to the owner window (AdminWindowMessage): 0x8003 payload ready,
// 0x8004 children ready or node gone, 0x8005 node added or changed, 0x8006
// status figures (lParam = &StatusPollRecord), 0x8007 show the page again,
// 0x8008 refresh, 0x800B repaint. The connections post 0x8001 and 0x8002
// to the same window, and their sockets 0x8000; the window hands 0x8000 to
// ClientFTP::OnSocketEvent and 0x8002 to RouteReply.
//
// Owner: the main window, which outlives it. Thread rule: the
// user-interface thread only; the 1000 ms tick runs there too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "admin/client/client_ftp.h"
#include "admin/client/command_block.h"
#include "admin/client/local_server.h"
#include "admin/client/local_start_wait.h"
#include "admin/client/node_tree.h"
#include "admin/client/reply_change.h"
#include "common/net/timer.h"
#include "platform/window.h"

class RServerPayload;

enum AdminWindowMessage : plat::UINT {
  kMsgSocket = 0x8000,
  kMsgConnectState = 0x8001,
  kMsgReply = 0x8002,
  kMsgPayloadReady = 0x8003,
  kMsgChildrenReady = 0x8004,
  kMsgNodeChanged = 0x8005,
  kMsgStatus = 0x8006,
  kMsgShowPage = 0x8007,
  kMsgRefresh = 0x8008,
  kMsgShowWindow = 0x8009,  // another start with /f: to the front
  kMsgCloseIfHidden = 0x800A,  // the tray program ended
  kMsgRepaintTree = 0x800B,
};

// The figures of the status bar; its address travels with 0x8006.
struct StatusPollRecord {
  bool pollPending = false;
  std::int32_t elapsed = 0;  // ms since the last poll was sent or answered
  std::int32_t target = -1;  // server node shown, -1 none
  bool noStatus = false;
  // StatBandwidth (two numbers), StatMaxSockets, StatMaxUsers,
  // StatCurSockets, StatAnonUsers, StatTotalUsers, StatTransfers.
  std::int32_t figures[8] = {};
};

// The connection state the cache reports for a server without a connection.
inline constexpr int kNoConnectionState = 22;

class RSetupCache : public RTimer {
 public:
  // Asks for a password: caption, prompt, in/out value; false = cancelled.
  using PasswordPrompt = std::function<bool(const std::string&, const std::string&, std::string*)>;
  using Clock = std::function<std::int64_t()>;

  // adminIniPath: VeltoAdmin.ini; its folder holds the messages file and
  // the local server's program and settings file.
  RSetupCache(plat::HWND window, std::string adminIniPath, RLocalServer& localServer);
  ~RSetupCache() override;

  // Test and program seams.
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  void SetPasswordPrompt(PasswordPrompt prompt) { prompt_ = std::move(prompt); }
  void SetStatusPolling(bool wanted) { statusPolling_ = wanted; }

  std::int64_t Now() const { return clock_(); }
  RNodeTree& tree() { return tree_; }
  const RNodeTree& tree() const { return tree_; }
  const std::string& admin_ini() const { return adminIni_; }
  std::string ProgramFolderFile(const char* name) const;
  RLocalServer& local_server() { return local_; }
  StatusPollRecord& status() { return status_; }
  std::int32_t messages_node() const { return messagesNode_; }

  // --- The tree -----------------------------------------------------------
  // A node with its standard sub-nodes and, with withPayload, its first
  // payload; the new node's ID (code 7: the domains node; code 15: the
  // parent), 0 when the parent is unknown or the code unhandled.
  std::int32_t AddNode(std::int32_t parent, std::uint8_t code, const std::string& name, bool withPayload);
  // A server node's entry leaves the settings file, then the node goes.
  void RemoveNode(std::int32_t id);
  // now + 600 s, or now + 10 s (and *local set) under the local server.
  std::int64_t PayloadExpiry(std::int32_t id, bool* local = nullptr) const;
  // --- Connections ----------------------------------------------------------
  RServerPayload* GetServerPayload(std::int32_t id) const;
  ClientFTP* GetClient(std::int32_t id) const;
  bool IsUnderLocalServer(std::int32_t id) const;
  bool IsConnected(std::int32_t id) const;
  std::uint8_t GetAdminLevel(std::int32_t id) const;
  bool IsLoggedIn(std::int32_t id) const;
  int GetConnectState(std::int32_t id) const;  // kNoConnectionState without one

  // --- Requests -------------------------------------------------------------
  void Submit(std::int32_t id, std::uint8_t type, const std::vector<std::string>* lines, std::uint8_t expand);
  void ConnectServer(std::int32_t id, bool connect);
  void SendNodeRequest(std::int32_t id, std::uint8_t type, std::vector<std::string> lines);
  void AddDomainScope(std::vector<std::string>& lines, std::int32_t id) const;
  void RequestChildren(std::int32_t id, std::uint8_t expand);
  void RequestPayload(std::int32_t id, std::uint8_t expand);
  void SaveNode(std::int32_t id);
  void DeleteNodeItem(std::int32_t id);
  void CopyNodeItem(std::int32_t id, const std::string& newName);
  void SendUserMessage(std::int32_t id, std::int32_t session, const std::string& text);
  void SetStatusTarget(std::int32_t id);
  void OnTimer() override;

  // --- Replies --------------------------------------------------------------
  // A finished block of a connection: 505 removes the node that is gone; a
  // reply (200 to 499) goes to its request row's parser, a notification to
  // its Type's; what the parser read is applied here, and only here are
  // the window messages posted that tell of it.
  void RouteReply(std::unique_ptr<FTPCommandBlock> block);

  // --- Server list ------------------------------------------------------------
  void ReloadServerList(std::int32_t root);

  // [GLOBAL] FirstTime of VeltoAdmin.ini: the first-run wizard is still due
  // (default true); cleared before the wizard's first question, set again
  // when the first run gives up.
  bool IsFirstTime() const;
  [[nodiscard]] bool SetFirstTime(bool due);

  // --- Local server -----------------------------------------------------------
  bool HasLocalDaemon() const;
  int GetLocalServerState() const;
  bool StartLocalServer();

  void Post(plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam) const;

 private:
  // The child of parent of that type and name, made when there is none:
  // two list requests in flight (an expand and a page's own) are answered
  // alike, and the second reply must not list every name twice.
  std::int32_t ListedNode(std::int32_t parent, std::uint8_t code, const std::string& name);
  // The scope lines, then lines, sent as one request.
  void SubmitScoped(std::int32_t id, std::uint8_t type, const std::vector<std::string>& lines);
  // The server node's connection, made on first use.
  ClientFTP& Connection(RServerPayload& sp, std::int32_t server);
  std::int32_t AddDomainSubNodes(std::int32_t domain, std::uint8_t level, bool withExpiry);
  void HandleNotFound(const FTPCommandBlock& block);
  // What one reply or notification changes, applied to the tree; one for
  // each kind of change (reply_change.h).
  void Apply(const FTPCommandBlock& block, RReplyChange change);
  void Take(const FTPCommandBlock&, std::monostate) {}
  template <typename P>
  void Take(const FTPCommandBlock& block, std::unique_ptr<P>& fresh);  // a setup payload
  void Take(const FTPCommandBlock& block, std::unique_ptr<RDomainPayload>& fresh);
  void Take(const FTPCommandBlock& block, RDomainList& list);
  void Take(const FTPCommandBlock& block, RAccountList& list);
  void Take(const FTPCommandBlock& block, RCopiedAccounts& copied);
  void Take(const FTPCommandBlock& block, RSavedAccount& saved);
  void Take(const FTPCommandBlock& block, RDomainIds& ids);
  void Take(const FTPCommandBlock& block, RStatusFigures& figures);
  void Take(const FTPCommandBlock& block, RStartupLog& log);
  void Take(const FTPCommandBlock& block, RSessionRows& rows);
  void Take(const FTPCommandBlock& block, RBlockedRows& rows);
  void Take(const FTPCommandBlock& block, RDirCacheInfo& info);
  void Take(const FTPCommandBlock& block, RDomainLogNote& note);
  void Take(const FTPCommandBlock& block, RSpyLogNote& note);
  void Take(const FTPCommandBlock& block, RSysopMes& message);
  void Take(const FTPCommandBlock& block, RDomainStatNote& note);
  void Take(const FTPCommandBlock& block, RServerStateNote& note);
  void WriteMessagesFile() const;
  void ReadMessagesFile();

  const plat::HWND window_;
  const std::string adminIni_;
  RLocalServer& local_;
  RNodeTree tree_;
  bool statusPolling_ = true;
  std::int32_t messagesNode_ = 0;
  StatusPollRecord status_;
  Clock clock_;
  PasswordPrompt prompt_;
  // A domain list for the local server that had to be started waits here.
  RLocalStartWait localStart_;
};
