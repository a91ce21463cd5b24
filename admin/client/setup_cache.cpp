#include "admin/client/setup_cache.h"

#include <chrono>
#include <ctime>
#include <thread>

#include "admin/client/activity_payload.h"
#include "admin/client/admin_codecs.h"
#include "admin/client/admin_texts.h"
#include "admin/client/domain_payload.h"
#include "admin/client/domain_setup_payload.h"
#include "admin/client/list_replies.h"
#include "admin/client/server_list.h"
#include "admin/client/server_setup_payload.h"
#include "admin/client/user_setup_payload.h"
#include "admin/client/wizard_payload.h"
#include "platform/private_file.h"
#include "platform/profile.h"

namespace {

constexpr std::int32_t kCacheTickMs = 1000;
constexpr std::int32_t kPollAfterMs = 2100;
constexpr std::int32_t kPollGiveUpMs = 20000;

using Parser = void (*)(RSetupCache&, const FTPCommandBlock&);

struct ParserRow {
  std::uint8_t type;
  Parser parse;
};

constexpr ParserRow kParsers[] = {
    {kReqGetStatusInfo, ParseStatusInfo},   {kReqGetDomainList, ParseDomainList},
    {kReqGetDomain, ParseDomain},           {kReqGetDomainSetup, ParseDomainSetup},
    {kReqGetUserList, ParseAccountList},    {kReqGetGroupList, ParseAccountList},
    {kReqGetUserSetup, ParseUserSetup},     {kReqGetGroupSetup, ParseGroupSetup},
    {kReqGetServerSetup, ParseServerSetup}, {kReqGetDirCacheInfo, ParseDirCacheInfo},
    {kReqGetSessionLog, ParseSessionLog},   {kReqSetDomain, ParseDomainIDReply},
    {kReqSetUserSetup, ParseSaveReply},     {kReqSetGroupSetup, ParseSaveReply},
    {kReqCopyUser, ParseCopyReply},         {kReqCopyGroup, ParseCopyReply},
    {kReqGetUserInfo, ParseUserInfo},       {kReqGetBanInfo, ParseBanInfo},
};

struct NotificationRow {
  const char* type;
  Parser handle;
};

constexpr NotificationRow kNotifications[] = {
    {"DomainLog", OnDomainLog}, {"Status", OnServerStatus},     {"SpyLog", OnSpyLog},
    {"SysopMessage", OnSysopMessage}, {"DomainStat", OnDomainStat},
};

// "Server %s$Password for user "%s"" with host and user put in as text.
void PasswordTexts(const std::string& host, const std::string& user, std::string* caption, std::string* prompt) {
  std::string text(AdminText(kTextPasswordPrompt));
  for (const std::string* value : {&host, &user}) {
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, *value);
  }
  const std::size_t dollar = text.find('$');
  *caption = text.substr(0, dollar);
  *prompt = dollar == std::string::npos ? "" : text.substr(dollar + 1, 200);
}

}  // namespace

RSetupCache::RSetupCache(plat::HWND window, std::string adminIniPath, RLocalServer& localServer)
    : window_(window),
      adminIni_(std::move(adminIniPath)),
      local_(localServer),
      clock_([] { return static_cast<std::int64_t>(std::time(nullptr)); }),
      sleep_([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }) {
  Start(kCacheTickMs);
}

RSetupCache::~RSetupCache() {
  WriteMessagesFile();
  Stop();
}

std::string RSetupCache::ProgramFolderFile(const char* name) const {
  const std::size_t slash = adminIni_.rfind('/');
  return (slash == std::string::npos ? std::string() : adminIni_.substr(0, slash + 1)) + name;
}

void RSetupCache::Post(plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam) const {
  plat::PostMessage(window_, message, wParam, lParam);
}

// --- The tree ----------------------------------------------------------------

std::int64_t RSetupCache::PayloadExpiry(std::int32_t id, bool* local) const {
  const bool underLocal = IsUnderLocalServer(id);
  if (local != nullptr) *local = underLocal;
  return Now() + (underLocal ? 10 : 600);
}

std::int32_t RSetupCache::AddDomainSubNodes(std::int32_t domain, std::uint8_t level, bool withExpiry) {
  if (level == 1 || level == 3 || level == 4)
    tree_.CreateNode(domain, kNodeDomainSettings, std::string(AdminText(kTextSettings)), false);
  tree_.CreateNode(domain, kNodeDomainActivity, std::string(AdminText(kTextActivity)), false);
  const std::int32_t users = tree_.CreateNode(domain, kNodeUsers, std::string(AdminText(kTextUsers)), true);
  const std::int32_t groups = tree_.CreateNode(domain, kNodeGroups, std::string(AdminText(kTextGroups)), true);
  if (withExpiry) {
    tree_.SetChildrenExpiry(users, Now() + 3600);
    tree_.SetChildrenExpiry(groups, Now() + 3600);
  }
  return domain;
}

std::int32_t RSetupCache::AddNode(std::int32_t parent, std::uint8_t code, const std::string& name, bool withPayload) {
  if (code != kNodeServersRoot && code != kNodeMessages && tree_.Find(parent) == nullptr) return 0;
  const std::uint8_t level = GetAdminLevel(parent);
  std::int32_t id = 0;
  std::unique_ptr<RPayload> payload;
  switch (code) {
    case kNodeWizard:
      id = tree_.CreateNode(parent, code, name, false);
      if (withPayload) payload = std::make_unique<RMWizPayload>(code, name);
      break;
    case kNodeDomain: {
      id = tree_.CreateNode(parent, code, name, false);
      tree_.SetChildrenExpiry(id, Now() + 3600);
      AddDomainSubNodes(id, level, false);
      if (withPayload) {
        auto d = std::make_unique<RDomainPayload>(code, name);
        d->expiry = 1;  // already past: the first request fetches it
        payload = std::move(d);
      }
      break;
    }
    case kNodeDomainSubNodes: return AddDomainSubNodes(parent, level, true);
    case kNodeServer:
    case kNodeLocalServer:
      id = tree_.CreateNode(parent, code, name, false);
      if (withPayload) payload = std::make_unique<RServerPayload>(code, name);
      break;
    case kNodeUser:
      id = tree_.CreateNode(parent, code, name, false);
      tree_.SetNodeState(id, 1);
      if (withPayload) {
        auto u = std::make_unique<RUserSetupPayload>(code, name);
        u->expiry = PayloadExpiry(id, &u->local);
        payload = std::move(u);
      }
      break;
    case kNodeGroup:
      id = tree_.CreateNode(parent, code, name, false);
      if (withPayload) {
        auto g = std::make_unique<RGroupSetupPayload>(code, name);
        g->expiry = PayloadExpiry(id, &g->local);
        payload = std::move(g);
      }
      break;
    case kNodeDomains:
      if (level == 1 || level == 4) {
        tree_.CreateNode(parent, kNodeServerSettings, std::string(AdminText(kTextSettings)), false);
        tree_.CreateNode(parent, kNodeServerActivity, std::string(AdminText(kTextActivity)), false);
      }
      id = tree_.CreateNode(parent, code, std::string(AdminText(kTextDomains)), true);
      tree_.SetChildrenExpiry(id, Now() + 3600);
      return id;
    case kNodeServersRoot: return tree_.CreateNode(parent, code, std::string(AdminText(kTextServersRoot)), true);
    case kNodeMessages:
      id = tree_.CreateNode(parent, code, name, false);
      if (id == 0) return 0;
      messagesNode_ = id;
      if (withPayload) {
        (void)tree_.SetPayload(id, std::make_unique<RSysMesPayload>(code, name));
        ReadMessagesFile();
      }
      return id;
    default: return 0;
  }
  if (payload) (void)tree_.SetPayload(id, std::move(payload));
  return id;
}

void RSetupCache::RemoveNode(std::int32_t id) {
  const std::uint8_t type = tree_.GetNodeType(id);
  if (type == kNodeServer || type == kNodeLocalServer) (void)RemoveServer(adminIni_, tree_.GetNodeName(id));
  tree_.DeleteChildren(id, true);
}

// --- Connections ---------------------------------------------------------------

RServerPayload* RSetupCache::GetServerPayload(std::int32_t id) const {
  const std::int32_t server = tree_.GetServerNode(id);
  return server < 0 ? nullptr : dynamic_cast<RServerPayload*>(tree_.GetPayload(server));
}

ClientFTP* RSetupCache::GetClient(std::int32_t id) const {
  RServerPayload* p = GetServerPayload(id);
  return p ? p->connection.get() : nullptr;
}

bool RSetupCache::IsUnderLocalServer(std::int32_t id) const {
  const std::int32_t server = tree_.GetServerNode(id);
  return server >= 0 && tree_.GetNodeType(server) == kNodeLocalServer;
}

bool RSetupCache::IsConnected(std::int32_t id) const {
  const ClientFTP* c = GetClient(id);
  return c && c->IsConnected();
}

std::uint8_t RSetupCache::GetAdminLevel(std::int32_t id) const {
  const ClientFTP* c = GetClient(id);
  return c ? c->GetAdminLevel() : 0;
}

bool RSetupCache::IsLoggedIn(std::int32_t id) const {
  const ClientFTP* c = GetClient(id);
  return c && c->IsLoggedIn();
}

int RSetupCache::GetConnectState(std::int32_t id) const {
  const ClientFTP* c = GetClient(id);
  return c ? static_cast<int>(c->GetLoginState()) : kNoConnectionState;
}

// --- Requests --------------------------------------------------------------------

void RSetupCache::Submit(std::int32_t id, std::uint8_t type, const std::vector<std::string>* lines,
                         std::uint8_t expand) {
  if (type == kReqReply || tree_.Find(id) == nullptr) return;
  const std::int32_t server = tree_.GetServerNode(id);
  if (server < 0) return;
  if (!tree_.HasPayload(server)) RequestPayload(server, 0);
  RServerPayload* sp = GetServerPayload(server);
  if (sp == nullptr) return;
  // A connection that is neither established nor still connecting is
  // replaced; one that is connecting keeps its queue.
  if (sp->connection && !sp->connection->IsConnected() &&
      sp->connection->GetLoginState() != ClientFTPState::Connecting) {
    sp->connection.reset();
    sp->serverState = 0;
  }
  if (!sp->entry.savePassword && !sp->connection) {
    std::string caption, prompt, password;
    PasswordTexts(sp->entry.host, sp->entry.user, &caption, &prompt);
    if (!prompt_ || !prompt_(caption, prompt, &password)) return;
    sp->entry.password = password;
  }
  if (type == kReqGetDomainList && IsUnderLocalServer(id) && !IsDaemonRunning()) {
    StartLocalServer();
    WaitForLocalServer();
    // The wait runs messages; look the payload up again.
    sp = GetServerPayload(server);
    if (sp == nullptr) return;
  }
  if (!sp->connection) {
    // Read after a start, the local server's password is the one it made.
    if (sp->type == kNodeLocalServer) RefreshLocalPassword(adminIni_, local_, &sp->entry);
    sp->connection = std::make_unique<ClientFTP>(window_, kMsgConnectState, kMsgReply, kMsgSocket, server);
    sp->connection->SetServer(sp->entry.host, sp->entry.port, sp->entry.useSSL, sp->entry.user, sp->entry.password);
  }
  auto block = std::make_unique<FTPCommandBlock>();
  block->NodeID = id;
  block->Type = type;
  block->Expand = expand;
  if (lines != nullptr) block->Lines = *lines;
  sp->connection->Submit(std::move(block));
}

void RSetupCache::WaitForLocalServer() {
  auto sleep = [this](int ms) {
    if (sleep_) sleep_(ms);
  };
  for (int waited = 0; waited < 12000; waited += 500) {
    sleep(500);
    if (GetLocalServerState() != 3) continue;
    sleep(400);
    if (GetLocalServerState() == 3) return;
  }
}

void RSetupCache::ConnectServer(std::int32_t id, bool connect) {
  if (connect) Submit(id, kReqConnect, nullptr, 0);
  else if (IsConnected(id)) Submit(id, kReqDisconnect, nullptr, 0);
}

void RSetupCache::AddDomainScope(std::vector<std::string>& lines, std::int32_t id) const {
  const auto* d = tree_.PayloadAs<RDomainPayload>(tree_.FindAbove(id, kNodeDomain), kNodeDomain);
  if (d == nullptr) return;
  lines.push_back("IP=" + d->IP);
  lines.push_back("PortNo=" + std::to_string(d->PortNo));
}

void RSetupCache::SendNodeRequest(std::int32_t id, std::uint8_t type, std::vector<std::string> lines) {
  const RNode* node = tree_.Find(id);
  if (node == nullptr) return;
  switch (type) {
    case kReqGetDomainLog: {
      AddDomainScope(lines, id);
      lines.push_back("ID=" + std::to_string(id));
      if (auto* a = dynamic_cast<RActivityPayload*>(node->payload.get())) {
        if (a->reset) lines.push_back("Reset=1");
        if (a->restart) lines.push_back("Restart=1");
        a->restart = false;
      }
      break;
    }
    case kReqGetUserSpyLog: lines.push_back("ID=" + std::to_string(id)); break;
    case kReqGetUserInfo:
      if (node->type == kNodeDomainActivity) AddDomainScope(lines, id);
      break;
    case kReqDomainOnline:
    case kReqDomainOffline:
    case kReqOdbcReload:
      if (auto* d = dynamic_cast<RDomainPayload*>(node->payload.get())) lines.push_back("ID=" + std::to_string(d->DomainID));
      break;
    default: break;
  }
  Submit(id, type, &lines, 0);
}

void RSetupCache::RequestChildren(std::int32_t id, std::uint8_t expand) {
  const RNode* node = tree_.Find(id);
  if (node == nullptr) return;
  if (node->childrenLoaded && (node->childrenExpiry == 0 || node->childrenExpiry > Now())) {
    Post(kMsgChildrenReady, expand, id);
    return;
  }
  const std::uint8_t type = node->type;
  const std::string name = node->name;
  tree_.DeleteChildren(id, false);
  std::vector<std::string> lines;
  switch (type) {
    case kNodeServersRoot: ReloadServerList(id); return;
    case kNodeServer:
    case kNodeLocalServer:
    case kNodeDomains: Submit(id, kReqGetDomainList, nullptr, expand); return;
    case kNodeDomain:
      AddDomainScope(lines, id);
      lines.push_back("Domain=" + name);
      Submit(id, kReqGetDomain, &lines, expand);
      return;
    case kNodeGroups:
      AddDomainScope(lines, id);
      Submit(id, kReqGetGroupList, &lines, expand);
      return;
    case kNodeUsers:
      AddDomainScope(lines, id);
      Submit(id, kReqGetUserList, &lines, expand);
      return;
    default: return;
  }
}

void RSetupCache::RequestPayload(std::int32_t id, std::uint8_t expand) {
  RNode* node = tree_.Find(id);
  if (node == nullptr) return;
  if (node->payload) {
    if (node->payload->expiry <= 0 || Now() < node->payload->expiry) {
      Post(kMsgPayloadReady, expand, id);
      return;
    }
    // A domain's stale payload stays until the reply replaces it: it holds
    // the address and port that scope every account request of the domain.
    if (node->type != kNodeDomain) node->payload.reset();
  }
  const std::uint8_t type = node->type;
  const std::string name = node->name;
  std::vector<std::string> lines;
  switch (type) {
    case kNodeServer:
    case kNodeLocalServer: {
      auto p = std::make_unique<RServerPayload>(type, type == kNodeLocalServer ? kLocalServerName : name);
      (void)LoadServer(adminIni_, local_, p->name, &p->entry);
      (void)tree_.SetPayload(id, std::move(p));
      Post(kMsgPayloadReady, 0, id);
      return;
    }
    case kNodeServerSettings: Submit(id, kReqGetServerSetup, nullptr, expand); return;
    case kNodeServerActivity: Submit(id, kReqGetUserInfo, nullptr, expand); return;
    case kNodeDomain:
      lines.push_back("Domain=" + name);
      Submit(id, kReqGetDomain, &lines, expand);
      return;
    case kNodeDomainSettings:
    case kNodeDomainActivity:
      AddDomainScope(lines, id);
      Submit(id, type == kNodeDomainSettings ? kReqGetDomainSetup : kReqGetUserInfo, &lines, expand);
      return;
    case kNodeGroup:
    case kNodeUser:
      AddDomainScope(lines, id);
      lines.push_back((type == kNodeGroup ? "Group=" : "User=") + name);
      Submit(id, type == kNodeGroup ? kReqGetGroupSetup : kReqGetUserSetup, &lines, expand);
      return;
    default: return;
  }
}

void RSetupCache::SaveNode(std::int32_t id) {
  RNode* node = tree_.Find(id);
  if (node == nullptr || !node->payload) return;
  RPayload* payload = node->payload.get();
  const std::uint8_t type = node->type;
  std::vector<std::string> lines;
  switch (type) {
    case kNodeServer:
    case kNodeLocalServer: {
      auto* s = dynamic_cast<RServerPayload*>(payload);
      if (s == nullptr) return;
      if (type == kNodeServer) (void)RemoveServer(adminIni_, node->name);
      else s->name = kLocalServerName;
      (void)SaveServer(adminIni_, local_, s->name, s->entry);
      break;
    }
    case kNodeServerSettings:
      if (auto* p = dynamic_cast<RServerSetupPayload*>(payload)) lines = ServerSetupLines(*p);
      Submit(id, kReqSetServerSetup, &lines, 0);
      break;
    case kNodeDomain:
      if (auto* p = dynamic_cast<RDomainPayload*>(payload)) lines = DomainLines(*p);
      Submit(id, kReqSetDomain, &lines, 0);
      break;
    case kNodeDomainSettings:
      if (auto* p = dynamic_cast<RDomainSetupPayload*>(payload)) {
        const bool encrypt = p->EncryptPasswords;
        SubmitScoped(id, kReqSetDomainSetup, DomainSetupLines(*p));
        SpreadEncryptPasswords(*this, id, encrypt);
      }
      break;
    case kNodeGroup:
      if (auto* p = dynamic_cast<RGroupSetupPayload*>(payload)) SubmitScoped(id, kReqSetGroupSetup, GroupSetupLines(*p));
      break;
    case kNodeUser:
      if (auto* p = dynamic_cast<RUserSetupPayload*>(payload)) {
        const bool disabled = p->Disable;
        SubmitScoped(id, kReqSetUserSetup, UserSetupLines(*p));
        tree_.SetNodeState(id, disabled ? 0 : 1);
      }
      break;
    case kNodeWizard:
      if (auto* p = dynamic_cast<RMWizPayload*>(payload)) lines = MasterWizardLines(*p);
      Submit(id, kReqMasterWizard, &lines, 0);
      break;
    default: return;
  }
  // Submitting may have run messages: look the node up again.
  if (type == kNodeLocalServer) return;
  node = tree_.Find(id);
  if (node != nullptr && node->payload) node->name = node->payload->name;
}

void RSetupCache::SubmitScoped(std::int32_t id, std::uint8_t type, const std::vector<std::string>& lines) {
  std::vector<std::string> all;
  AddDomainScope(all, id);
  all.insert(all.end(), lines.begin(), lines.end());
  Submit(id, type, &all, 0);
}

void RSetupCache::DeleteNodeItem(std::int32_t id) {
  const RNode* node = tree_.Find(id);
  if (node == nullptr) return;
  std::vector<std::string> lines;
  switch (node->type) {
    case kNodeDomain:
      if (auto* d = dynamic_cast<RDomainPayload*>(node->payload.get())) {
        lines = {"IP=" + d->IP, "PortNo=" + std::to_string(d->PortNo)};
        Submit(id, kReqDeleteDomain, &lines, 0);
      }
      return;
    case kNodeGroup:
    case kNodeUser: {
      const bool group = node->type == kNodeGroup;
      AddDomainScope(lines, id);
      lines.push_back((group ? "Group=" : "User=") + node->name);
      Submit(id, group ? kReqDeleteGroup : kReqDeleteUser, &lines, 0);
      return;
    }
    default: return;
  }
}

void RSetupCache::CopyNodeItem(std::int32_t id, const std::string& newName) {
  const RNode* node = tree_.Find(id);
  if (node == nullptr || (node->type != kNodeGroup && node->type != kNodeUser)) return;
  const bool group = node->type == kNodeGroup;
  std::vector<std::string> lines;
  AddDomainScope(lines, id);
  lines.push_back((group ? "Group=" : "User=") + node->name);
  lines.push_back((group ? "NewGroup=" : "NewUser=") + newName);
  Submit(id, group ? kReqCopyGroup : kReqCopyUser, &lines, 0);
}

void RSetupCache::SendUserMessage(std::int32_t id, std::int32_t session, const std::string& text) {
  const std::string trimmed = TrimText(text);
  if (trimmed.empty()) return;
  std::vector<std::int32_t> targets;
  if (id > 0) {
    targets.push_back(id);
  } else {
    tree_.CollectNodesOfType(kNodeServer, &targets);
    std::vector<std::int32_t> local;
    tree_.CollectNodesOfType(kNodeLocalServer, &local);
    if (!local.empty()) targets.push_back(local.front());
  }
  for (std::int32_t target : targets)
    if (IsConnected(target)) SendNodeRequest(target, kReqSendMessage, {"ID=" + std::to_string(session), "Line=" + trimmed});
}

void RSetupCache::SetStatusTarget(std::int32_t id) {
  std::int32_t target = id;
  if (id > 0 || id == status_.target) {
    const std::int32_t server = tree_.GetServerNode(id);
    if (server >= 0) {
      if (server == status_.target) return;
      target = server;
      status_.target = server;
      if (IsConnected(server)) {
        Submit(server, kReqGetStatusInfo, nullptr, 0);
        status_.pollPending = true;
        status_.elapsed = 0;
      }
    }
  }
  status_.target = target;
  status_.noStatus = true;
  Post(kMsgStatus, 0, reinterpret_cast<plat::LPARAM>(&status_));
}

void RSetupCache::OnTimer() {
  status_.elapsed += kCacheTickMs;
  const bool connected = IsConnected(status_.target);
  if (status_.elapsed <= kPollGiveUpMs && connected) {
    if (status_.elapsed > kPollAfterMs && status_.target > 0 && !status_.pollPending && statusPolling_) {
      Submit(status_.target, kReqGetStatusInfo, nullptr, 0);
      status_.pollPending = true;
      status_.elapsed = 0;
    }
    return;
  }
  if (connected && statusPolling_) {
    Submit(status_.target, kReqGetStatusInfo, nullptr, 0);
    status_.pollPending = true;
  }
  if (!status_.noStatus) {
    status_.noStatus = true;
    Post(kMsgStatus, 0, reinterpret_cast<plat::LPARAM>(&status_));
  }
}

// --- Replies ------------------------------------------------------------------------

void RSetupCache::RouteReply(std::unique_ptr<FTPCommandBlock> block) {
  if (!block) return;
  if (block->Code == 505) {
    HandleNotFound(*block);
  } else if (block->Code >= 200 && block->Code <= 499) {
    for (const ParserRow& row : kParsers) {
      if (row.type != block->Type) continue;
      row.parse(*this, *block);
      break;
    }
  } else if (block->Code >= 900) {
    RouteNotification(*block);
  }
}

void RSetupCache::HandleNotFound(const FTPCommandBlock& block) {
  std::int32_t doomed = 0;
  switch (tree_.GetNodeType(block.NodeID)) {
    case kNodeGroup:
    case kNodeUser: doomed = block.NodeID; break;
    case kNodeDomain:
    case kNodeDomainSettings:
    case kNodeGroups:
    case kNodeUsers: doomed = tree_.FindAbove(block.NodeID, kNodeDomain); break;
    default: return;
  }
  if (doomed == 0) return;
  tree_.DeleteChildren(doomed, true);
  Post(kMsgChildrenReady, 0, doomed);
}

void RSetupCache::RouteNotification(const FTPCommandBlock& block) {
  if (block.Code < 900) return;
  std::string type;
  for (const std::string& line : block.Lines) {
    const std::vector<std::string> kv = SplitKeyValue(line);
    if (kv.size() == 2 && SameNoCase(kv[0], "Type")) {
      type = kv[1];
      break;
    }
  }
  for (const NotificationRow& row : kNotifications) {
    if (!SameNoCase(type, row.type)) continue;
    row.handle(*this, block);
    return;
  }
}

// --- Server list ----------------------------------------------------------------------

void RSetupCache::ReloadServerList(std::int32_t root) {
  if (tree_.GetNodeType(root) != kNodeServersRoot) return;
  tree_.DeleteChildren(root, false);
  for (const std::string& name : ReadServerList(adminIni_)) AddNode(root, kNodeServer, name, false);
  if (HasLocalDaemon()) AddNode(root, kNodeLocalServer, std::string(AdminText(kTextLocalServer)), false);
  Post(kMsgChildrenReady, 1, root);
}

bool RSetupCache::IsFirstTime() const {
  return plat::GetPrivateProfileInt("GLOBAL", "FirstTime", 1, adminIni_.c_str()) != 0;
}

bool RSetupCache::ClearFirstTime() { return plat::WritePrivateProfileString("GLOBAL", "FirstTime", "0", adminIni_.c_str()); }

// --- Local server ---------------------------------------------------------------------

bool RSetupCache::HasLocalDaemon() const { return local_.HasLocalDaemon(); }
int RSetupCache::GetLocalServerState() const { return local_.GetLocalServerState(); }
bool RSetupCache::StartLocalServer() { return local_.Start(); }

// --- Messages file ---------------------------------------------------------------------

void RSetupCache::WriteMessagesFile() const {
  const auto* p = tree_.PayloadAs<RSysMesPayload>(messagesNode_, kNodeMessages);
  if (p == nullptr) return;
  const std::string path = ProgramFolderFile("VeltoMessages.txt");
  if (p->messages.empty()) (void)plat::DeletePrivateFile(path);
  else (void)plat::WritePrivateFile(path, MessagesFileText(*p));
}

void RSetupCache::ReadMessagesFile() {
  std::string text;
  if (!plat::ReadPrivateFile(ProgramFolderFile("VeltoMessages.txt"), &text)) return;
  for (const FTPCommandBlock& block : MessagesFileBlocks(text)) OnSysopMessage(*this, block);
}
