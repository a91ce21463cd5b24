/*
 * Keeps the admin tree in step with the servers it shows. A request goes through Submit, which
 * finds the server above the node, readies its connection and sends a block carrying the node's
 * id. The reply enters at RouteReply, is parsed by the row for its type, and Apply hands the
 * result to the matching Take, which changes the tree and posts a message to the window. Expiry
 * times decide whether the tree answers by itself or the server is asked again. Nodes can go
 * between request and reply, so replies are matched by id and node type.
 */
#include "admin/client/setup_cache.h"

#include <algorithm>
#include <ctime>
#include <type_traits>

#include "admin/client/activity_payload.h"
#include "admin/client/admin_codecs.h"
#include "admin/client/admin_texts.h"
#include "admin/client/domain_payload.h"
#include "admin/client/domain_setup_payload.h"
#include "admin/client/list_replies.h"
#include "admin/client/request_table.h"
#include "admin/client/server_list.h"
#include "admin/client/server_setup_payload.h"
#include "admin/client/user_setup_payload.h"
#include "admin/client/wizard_payload.h"
#include "platform/private_file.h"
#include "platform/profile.h"

namespace {

constexpr std::int32_t kCacheTickMs = 1000;
// The elapsed count grows in whole ticks: 2000 is not past this limit but 3000 is, so the next
// poll goes out on the third tick after a reply.
constexpr std::int32_t kPollAfterMs = 2100;
// Without a reply the count first passes this at 21000, and OnTimer then reports that there is no
// status.
constexpr std::int32_t kPollGiveUpMs = 20000;

bool IsActivityNode(std::uint8_t type) { return type == kNodeServerActivity || type == kNodeDomainActivity; }

// The notification's Type value: its first Type line.
std::string TypeOf(const FTPCommandBlock& note) {
  for (const std::string& line : note.Lines) {
    const std::vector<std::string> kv = SplitKeyValue(line);
    if (kv.size() == 2 && SameNoCase(kv[0], "Type")) return kv[1];
  }
  return {};
}

// "Server %s$Password for user "%s"" with host and user put in as text.
void PasswordTexts(const std::string& host, const std::string& user, std::string* caption, std::string* prompt) {
  std::string text(AdminText(kTextPasswordPrompt));
  for (const std::string* value : {&host, &user}) {
    const std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, *value);
  }
  // The first dollar sign parts caption from prompt: host "ftp1" and user "bob" give the caption
  // "Server ftp1" and the prompt "Password for user "bob"". Without one the whole text is the
  // caption. The prompt is cut to 200 characters.
  const std::size_t dollar = text.find('$');
  *caption = text.substr(0, dollar);
  *prompt = dollar == std::string::npos ? "" : text.substr(dollar + 1, 200);
}

}  // namespace

// localStart_ gets two callbacks: a test that the local server has reached state 3, and a receiver
// for the blocks held until then. The receiver hands them straight to Connection, because they
// passed the checks of Submit before they were held.
RSetupCache::RSetupCache(plat::HWND window, std::string adminIniPath, RLocalServer& localServer)
    : window_(window),
      adminIni_(std::move(adminIniPath)),
      local_(localServer),
      clock_([] { return static_cast<std::int64_t>(std::time(nullptr)); }),
      localStart_([this] { return GetLocalServerState() == 3; },
                  [this](std::int32_t server, std::vector<std::unique_ptr<FTPCommandBlock>> held) {
                    // The node may have gone meanwhile.
                    RServerPayload* sp = GetServerPayload(server);
                    if (sp == nullptr) return;
                    for (auto& block : held) Connection(*sp, server).Submit(std::move(block));
                  }) {
  // OnTimer adds this same constant to the elapsed count, so interval and step must stay equal.
  Start(kCacheTickMs);
}

RSetupCache::~RSetupCache() {
  // The messages live in the tree, so they are written here, before the members are destroyed.
  WriteMessagesFile();
  Stop();
}

// Follows the settings file: "/opt/velto/VeltoAdmin.ini" puts the file in "/opt/velto/". When the
// settings are kept outside the program folder, so is this file. A path without a slash gives the
// bare name, relative to the working directory.
std::string RSetupCache::ProgramFolderFile(const char* name) const {
  const std::size_t slash = adminIni_.rfind('/');
  return (slash == std::string::npos ? std::string() : adminIni_.substr(0, slash + 1)) + name;
}

// The message is queued and handled later, so a pointer passed along must still be valid then.
// That is why the status messages point at the member status_ and not at a local copy; the window
// sees its values as they are when it looks.
void RSetupCache::Post(plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam) const {
  plat::PostMessage(window_, message, wParam, lParam);
}

// --- The tree ----------------------------------------------------------------

std::int64_t RSetupCache::PayloadExpiry(std::int32_t id, bool* local) const {
  // Data of the local server goes stale after 10 seconds, that of a remote one after 600. At time
  // 1000 the result is 1010 or 1600. The optional out parameter spares callers a second walk up
  // the tree.
  const bool underLocal = IsUnderLocalServer(id);
  if (local != nullptr) *local = underLocal;
  return Now() + (underLocal ? 10 : 600);
}

// The settings node appears only for admin levels 1, 3 and 4. The result is the domain's own id,
// not that of a new node. The users and groups nodes start without children; those are fetched
// when RequestChildren is called for them.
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

// Returns the new node's id, or 0 when the parent is gone or the code is unknown. The admin level
// comes from the connection above the parent and is 0 without one, in which case no settings nodes
// are made.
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
    // Not a node of its own: the code stands for the fixed set of nodes under a domain that exists
    // already.
    case kNodeDomainSubNodes: return AddDomainSubNodes(parent, level, true);
    case kNodeServer:
    case kNodeLocalServer:
      id = tree_.CreateNode(parent, code, name, false);
      if (withPayload) payload = std::make_unique<RServerPayload>(code, name);
      break;
    case kNodeUser:
      id = tree_.CreateNode(parent, code, name, false);
      // State 1 marks an enabled account and 0 a disabled one; replies correct it later.
      tree_.SetNodeState(id, 1);
      if (withPayload) {
        auto u = std::make_unique<RUserSetupPayload>(code, name);
        // The node must exist by now, since PayloadExpiry walks up from its id to learn whether
        // the server is the local one.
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
      // Settings and activity become siblings of the domains node, made ahead of it, and only for
      // levels 1 and 4. Level 3 gets settings under a domain but none for the server.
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
      // Both this id and the payload must be in place before ReadMessagesFile, because the Take
      // for messages finds its payload through messagesNode_ and drops the message when there is
      // none.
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

// Lets a list be applied again without doubling nodes: a child of the same type and exactly the
// same name is reused and keeps its payload and children. The type is compared too, as children of
// different types may share a name.
std::int32_t RSetupCache::ListedNode(std::int32_t parent, std::uint8_t code, const std::string& name) {
  NamedIds children;
  tree_.GetChildren(parent, &children);
  for (const auto& [childName, id] : children)
    if (childName == name && tree_.GetNodeType(id) == code) return id;
  return AddNode(parent, code, name, false);
}

void RSetupCache::RemoveNode(std::int32_t id) {
  const std::uint8_t type = tree_.GetNodeType(id);
  // The name has to be read while the node still exists. The flag true in the next call deletes
  // the node itself along with its children; RequestChildren passes false to keep it.
  if (type == kNodeServer || type == kNodeLocalServer) (void)RemoveServer(adminIni_, tree_.GetNodeName(id));
  tree_.DeleteChildren(id, true);
}

// --- Connections ---------------------------------------------------------------

RServerPayload* RSetupCache::GetServerPayload(std::int32_t id) const {
  // Null when no server lies above the node, and also when the server's payload has not been
  // loaded yet. Server nodes from ReloadServerList start without one, so Submit loads it first.
  const std::int32_t server = tree_.GetServerNode(id);
  return server < 0 ? nullptr : dynamic_cast<RServerPayload*>(tree_.GetPayload(server));
}

// Null until a connection has been made. The queries below turn that into false, level 0 or
// kNoConnectionState, so they can be asked about a node at any time.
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
  // For a server node RequestPayload reads the settings file and stores the payload before it
  // returns, so the lookup on the next line finds it.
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
  // Asked once per connection, not per request: while a connection exists the question is skipped.
  // Cancelling the prompt drops the request without a message. The password typed stays in the
  // entry in memory, and SaveServer leaves it out of the file while savePassword is off.
  if (!sp->entry.savePassword && !sp->connection) {
    std::string caption, prompt, password;
    PasswordTexts(sp->entry.host, sp->entry.user, &caption, &prompt);
    if (!prompt_ || !prompt_(caption, prompt, &password)) return;
    sp->entry.password = password;
  }
  // The local server is started for its domain list; what is asked of it
  // meanwhile waits, in order, until it is up (the window goes on).
  if (type == kReqGetDomainList && IsUnderLocalServer(id) && !local_.IsDaemonRunning() && !localStart_.Holds(server)) {
    StartLocalServer();
    localStart_.Begin(server);
  }
  auto block = std::make_unique<FTPCommandBlock>();
  // The id leads the reply back to its node, and Expand travels with it so that the Take methods
  // can pass it on to the window.
  block->NodeID = id;
  block->Type = type;
  block->Expand = expand;
  if (lines != nullptr) block->Lines = *lines;
  // Asked again because the lines above may just have begun the wait. The request that started the
  // server is then held as well, ahead of those that follow.
  if (localStart_.Holds(server)) localStart_.Hold(std::move(block));
  else Connection(*sp, server).Submit(std::move(block));
}

// Makes the connection on first use and hands it the entry at that moment only. A later change of
// host, port or password takes effect here with the next connection, not with one that exists.
ClientFTP& RSetupCache::Connection(RServerPayload& sp, std::int32_t server) {
  if (!sp.connection) {
    // Made after a start, so the local server's port and password are
    // those it runs on, not those of when the entry was read.
    if (sp.type == kNodeLocalServer) RefreshLocalEntry(adminIni_, local_, &sp.entry);
    sp.connection = std::make_unique<ClientFTP>(window_, kMsgConnectState, kMsgReply, kMsgSocket, server);
    sp.connection->SetServer(sp.entry.host, sp.entry.port, sp.entry.useSSL, sp.entry.user, sp.entry.password);
  }
  return *sp.connection;
}

void RSetupCache::ConnectServer(std::int32_t id, bool connect) {
  // Disconnecting is asked only of a live connection, since Submit would otherwise open one just
  // to close it.
  if (connect) Submit(id, kReqConnect, nullptr, 0);
  else if (IsConnected(id)) Submit(id, kReqDisconnect, nullptr, 0);
}

// Address and port come from the domain's payload, and without a loaded payload no scope is added.
// Callers put these lines ahead of their own.
void RSetupCache::AddDomainScope(std::vector<std::string>& lines, std::int32_t id) const {
  const auto* d = tree_.PayloadAs<RDomainPayload>(tree_.FindAbove(id, kNodeDomain), kNodeDomain);
  if (d == nullptr) return;
  lines.push_back("IP=" + d->IP);
  lines.push_back("PortNo=" + std::to_string(d->PortNo));
}

// Adds the lines a request type needs to those the caller gave, then submits them. The vector is
// taken by value because it is extended here. Types not named in the switch go out with the
// caller's lines unchanged.
void RSetupCache::SendNodeRequest(std::int32_t id, std::uint8_t type, std::vector<std::string> lines) {
  const RNode* node = tree_.Find(id);
  if (node == nullptr) return;
  switch (type) {
    case kReqGetDomainLog: {
      AddDomainScope(lines, id);
      // This ID is the node's own: the notification that answers carries it as its target, by
      // which Take finds the activity node again.
      lines.push_back("ID=" + std::to_string(id));
      if (auto* a = dynamic_cast<RActivityPayload*>(node->payload.get())) {
        if (a->reset) lines.push_back("Reset=1");
        if (a->restart) lines.push_back("Restart=1");
        // A restart is asked for once, so the flag is cleared as soon as it has been put into a
        // request, while reset stays set.
        a->restart = false;
      }
      break;
    }
    case kReqGetUserSpyLog: lines.push_back("ID=" + std::to_string(id)); break;
    case kReqGetUserInfo:
      // A server activity node sends no scope, so only a domain's activity limits the request to
      // one address and port.
      if (node->type == kNodeDomainActivity) AddDomainScope(lines, id);
      break;
    case kReqDomainOnline:
    case kReqDomainOffline:
    case kReqOdbcReload:
      // Here ID is the number the server gave the domain, not a node id as in the log requests.
      if (auto* d = dynamic_cast<RDomainPayload*>(node->payload.get())) lines.push_back("ID=" + std::to_string(d->DomainID));
      break;
    default: break;
  }
  Submit(id, type, &lines, 0);
}

void RSetupCache::RequestChildren(std::int32_t id, std::uint8_t expand) {
  const RNode* node = tree_.Find(id);
  if (node == nullptr) return;
  // An expiry of 0 means the children do not go stale. Children that are loaded and still current
  // are announced at once, without asking the server.
  if (node->childrenLoaded && (node->childrenExpiry == 0 || node->childrenExpiry > Now())) {
    Post(kMsgChildrenReady, expand, id);
    return;
  }
  const std::uint8_t type = node->type;
  const std::string name = node->name;
  // The old children go before the request is sent, so the node stays empty until the reply. For a
  // domain this also tells its Take that children were asked for, as that checks whether any are
  // loaded.
  tree_.DeleteChildren(id, false);
  std::vector<std::string> lines;
  switch (type) {
    // The list of servers comes from the settings file and is rebuilt at once; the cases below
    // wait for a server's reply.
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
    // An expiry of 0 or less means the payload stays good. The value 1, given to domains that came
    // from a list, is long past and forces a fetch on first use.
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
      // The local server's payload takes the constant name and not the text shown in the tree,
      // because LoadServer recognises the local server by that constant.
      auto p = std::make_unique<RServerPayload>(type, type == kNodeLocalServer ? kLocalServerName : name);
      (void)LoadServer(adminIni_, local_, p->name, &p->entry);
      (void)tree_.SetPayload(id, std::move(p));
      Post(kMsgPayloadReady, 0, id);
      return;
    }
    case kNodeServerSettings: Submit(id, kReqGetServerSetup, nullptr, expand); return;
    case kNodeServerActivity: Submit(id, kReqGetUserInfo, nullptr, expand); return;
    case kNodeDomain:
      // Named by domain name alone, with no address and port: the payload that would supply them
      // may be what is being fetched.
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
      // The node still has the old name here while the payload may hold a new one. Removing the
      // old entry first keeps a rename from leaving two, and clears a Password or UseSSL key that
      // SaveServer would now leave out.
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
        // Copied before submitting, because the payload may be gone or replaced once Submit
        // returns. The disabled flag of a user is copied for the same reason.
        const bool encrypt = p->EncryptPasswords;
        SubmitScoped(id, kReqSetDomainSetup, DomainSetupLines(*p));
        SpreadEncryptPasswords(tree_, id, encrypt);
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
  // A local server has returned above and keeps the name shown, as its payload is named by the
  // internal constant. For the others a name edited in the payload now becomes the name of the
  // node.
  node = tree_.Find(id);
  if (node != nullptr && node->payload) node->name = node->payload->name;
}

// Puts the domain's address and port in front of the payload's lines, which do not say which
// domain an account or setup belongs to.
void RSetupCache::SubmitScoped(std::int32_t id, std::uint8_t type, const std::vector<std::string>& lines) {
  std::vector<std::string> all;
  AddDomainScope(all, id);
  all.insert(all.end(), lines.begin(), lines.end());
  Submit(id, type, &all, 0);
}

// Only asks the server to delete; the node itself is not touched here. A domain is named by
// address and port, so without a loaded payload nothing is sent. An account is named within its
// domain's scope.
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

// The copy is not added to the tree here. Its node appears when the reply arrives as
// RCopiedAccounts, under the names the server reports.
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
  // A positive id addresses one server. Otherwise the text goes to the remote servers and the
  // first local one. Targets without a connection are passed over in the loop below, since sending
  // would make Submit open one.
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

// Moves the status display to the server above the given node. Picking another node under the same
// server returns early and keeps the figures shown. With target 5, a user under server 5 changes
// nothing, while a node under server 8 blanks the display and, if 8 is connected, asks for its
// figures. An id of 0 or less that is not the present target is stored as it is, which stops the
// polling.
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
  // The normal case: connected and not overdue. A new poll needs a target, polling switched on and
  // no poll still open, so a slow server is not sent a second one before the limit.
  if (status_.elapsed <= kPollGiveUpMs && connected) {
    if (status_.elapsed > kPollAfterMs && status_.target > 0 && !status_.pollPending && statusPolling_) {
      Submit(status_.target, kReqGetStatusInfo, nullptr, 0);
      status_.pollPending = true;
      status_.elapsed = 0;
    }
    return;
  }
  // Reached when the reply is overdue or the connection is gone. While connected and polling the
  // request is repeated, and the elapsed count is left to run on until a reply resets it.
  if (connected && statusPolling_) {
    Submit(status_.target, kReqGetStatusInfo, nullptr, 0);
    status_.pollPending = true;
  }
  // The flag makes the loss of status known to the window once and not again on each tick.
  if (!status_.noStatus) {
    status_.noStatus = true;
    Post(kMsgStatus, 0, reinterpret_cast<plat::LPARAM>(&status_));
  }
}

// --- Replies ------------------------------------------------------------------------

void RSetupCache::RouteReply(std::unique_ptr<FTPCommandBlock> block) {
  if (!block) return;
  // Three ranges count: 505 says the object is gone, 200 to 499 answer a request and are parsed by
  // its type, and 900 upwards are notifications parsed by their Type line. Other codes, such as
  // 500 or 530, leave the tree as it is.
  if (block->Code == 505) {
    HandleNotFound(*block);
  } else if (block->Code >= 200 && block->Code <= 499) {
    const RRequestRow* row = FindRequestRow(block->Type);
    // A request type may have no parser, in which case its reply changes nothing here.
    if (row != nullptr && row->parse != nullptr) Apply(*block, row->parse(*block));
  } else if (block->Code >= 900) {
    if (const RNotificationRow* row = FindNotificationRow(TypeOf(*block))) Apply(*block, row->parse(*block));
  }
}

// Decides what a 505 removes. For a user or group node it is that account. For a domain or its
// settings, groups or users node it is the whole domain, as that is what the request was scoped
// to. Other node types, activity among them, are left alone.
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
  // The node has been deleted by now, so the id only tells the window which one went.
  Post(kMsgChildrenReady, 0, doomed);
}

// Stores a parsed setup payload in its node. The type check drops a reply whose node has gone or
// is of another kind. The parser does not know the node, so name, expiry and the local flag are
// filled in here before the payload is handed over.
template <typename P>
void RSetupCache::Take(const FTPCommandBlock& block, std::unique_ptr<P>& fresh) {
  const RNode* node = tree_.Find(block.NodeID);
  if (!fresh || node == nullptr || node->type != fresh->type) return;
  if (tree_.GetServerNode(block.NodeID) < 0) {
    // No server above: the node keeps a payload with the defaults, untold.
    auto blank = std::make_unique<P>(node->type, node->name);
    blank->expiry = Now() + 600;
    (void)tree_.SetPayload(block.NodeID, std::move(blank));
    return;
  }
  fresh->name = node->name;
  fresh->expiry = PayloadExpiry(block.NodeID, &fresh->local);
  // Only users show their Disable flag as node state through this reply; groups do not.
  if constexpr (std::is_same_v<P, RUserSetupPayload>) tree_.SetNodeState(block.NodeID, fresh->Disable ? 0 : 1);
  (void)tree_.SetPayload(block.NodeID, std::move(fresh));
  Post(kMsgPayloadReady, 0, block.NodeID);
}

// Chosen over the template for domains, because the same request serves two purposes. If the
// children are loaded, the payload was wanted and is announced. If not, RequestChildren had
// cleared them or they never existed, so the nodes below the domain are built and the children are
// announced with the request's Expand.
void RSetupCache::Take(const FTPCommandBlock& block, std::unique_ptr<RDomainPayload>& fresh) {
  const RNode* node = tree_.Find(block.NodeID);
  if (!fresh || node == nullptr || node->type != kNodeDomain) return;
  fresh->name = node->name;
  fresh->expiry = PayloadExpiry(block.NodeID);
  (void)tree_.SetPayload(block.NodeID, std::move(fresh));
  if (tree_.HasChildrenLoaded(block.NodeID)) {
    Post(kMsgPayloadReady, 0, block.NodeID);
    return;
  }
  AddNode(block.NodeID, kNodeDomainSubNodes, "", false);
  tree_.SetChildrenExpiry(block.NodeID, Now() + 3600);
  Post(kMsgChildrenReady, block.Expand, block.NodeID);
}

// A list asked for at a server node goes under a domains node, made here if needed, while one
// asked for at the domains node goes directly under it. Domains "a" and "b" for server 3 thus
// become children of the domains node below 3. Domains already in the tree are reused, but their
// payloads are replaced by stale ones.
void RSetupCache::Take(const FTPCommandBlock& block, RDomainList& list) {
  const std::uint8_t type = tree_.GetNodeType(block.NodeID);
  if (type != kNodeServer && type != kNodeLocalServer && type != kNodeDomains) return;
  tree_.SetChildrenExpiry(block.NodeID, Now() + (type == kNodeLocalServer ? 1800 : 3600));
  // "No domains specified" still makes the domains node of a server.
  const bool addDomains = (list.code == 200 || list.code == 400) && type != kNodeDomains;
  std::int32_t target = block.NodeID;
  if (addDomains) target = ListedNode(block.NodeID, kNodeDomains, std::string(AdminText(kTextDomains)));
  for (std::unique_ptr<RDomainPayload>& d : list.domains) {
    const std::int32_t id = ListedNode(target, kNodeDomain, d->name);
    d->expiry = 1;  // already past: the first request fetches the whole domain
    (void)tree_.SetPayload(id, std::move(d));
  }
  if (addDomains || list.code == 200) Post(kMsgChildrenReady, block.Expand, block.NodeID);
  Post(kMsgShowPage, 0, 0);
}

void RSetupCache::Take(const FTPCommandBlock& block, RAccountList& list) {
  if (tree_.GetNodeType(block.NodeID) != (list.groups ? kNodeGroups : kNodeUsers)) return;
  tree_.SetChildrenExpiry(block.NodeID, Now() + (IsUnderLocalServer(block.NodeID) ? 1800 : 3600));
  // An empty answer adds no child, so the node is marked as loaded by hand; RequestChildren tests
  // that flag before it spares the server a request.
  if (list.code == 400) {
    tree_.Find(block.NodeID)->childrenLoaded = true;
    Post(kMsgChildrenReady, 0, block.NodeID);
    return;
  }
  if (list.code != 200) return;
  for (const RAccountListEntry& a : list.accounts) {
    const std::int32_t id = ListedNode(block.NodeID, list.groups ? kNodeGroup : kNodeUser, a.name);
    // A disabled account gets state 0 whether user or group, but only users are set back to 1 when
    // enabled.
    if (!a.enabled) tree_.SetNodeState(id, 0);
    else if (!list.groups) tree_.SetNodeState(id, 1);
  }
  Post(kMsgChildrenReady, block.Expand, block.NodeID);
}

void RSetupCache::Take(const FTPCommandBlock& block, RCopiedAccounts& copied) {
  const std::uint8_t type = copied.group ? kNodeGroup : kNodeUser;
  if (tree_.GetNodeType(block.NodeID) != type) return;
  std::int32_t added = 0;
  // The copies become siblings of the account they were made from. With several names the last
  // node added is the one announced, and none is when no node could be made.
  for (const std::string& name : copied.names) added = AddNode(tree_.GetParent(block.NodeID), type, name, false);
  if (added != 0) Post(kMsgNodeChanged, 1, added);
}

void RSetupCache::Take(const FTPCommandBlock& block, RSavedAccount& saved) {
  if (tree_.GetNodeType(block.NodeID) != (saved.group ? kNodeGroup : kNodeUser)) return;
  auto* user = tree_.PayloadAs<RUserSetupPayload>(block.NodeID, kNodeUser);
  // The server now holds the figures the save carried: a later save of
  // another field leaves them alone again.
  if (user != nullptr) KeepFiguresAsStored(*user);
  // An empty name means the save brought no new one. Otherwise payload and node are renamed
  // together, since later requests take the account's name from the node and the save lines from
  // the payload.
  if (!saved.name.empty()) {
    if (RPayload* p = tree_.GetPayload(block.NodeID)) {
      p->name = saved.name;
      if (user != nullptr) user->Group = std::move(saved.groups);
    }
    tree_.Find(block.NodeID)->name = saved.name;
  }
  Post(kMsgNodeChanged, 0, block.NodeID);
  Post(kMsgRefresh, 0, 0);
}

void RSetupCache::Take(const FTPCommandBlock& block, RDomainIds& ids) {
  auto* d = tree_.PayloadAs<RDomainPayload>(block.NodeID, kNodeDomain);
  if (d == nullptr) return;
  // With several ids the last one stays. DomainID is what online, offline and reload requests send
  // and what state notes are matched by.
  for (const std::int32_t id : ids.ids) {
    d->DomainID = id;
    Post(kMsgNodeChanged, 0, block.NodeID);
    Post(kMsgChildrenReady, 0, block.NodeID);
  }
}

void RSetupCache::Take(const FTPCommandBlock& block, RStatusFigures& figures) {
  status_.pollPending = false;
  status_.elapsed = 0;
  status_.noStatus = false;
  // A failed reply or a vanished node sets the target to -1, for which there is no connection, so
  // polling ends until SetStatusTarget picks a server again.
  if (tree_.Find(block.NodeID) == nullptr || !figures.ok) {
    status_.target = -1;
    status_.noStatus = true;
  } else {
    std::copy(figures.figures.begin(), figures.figures.end(), std::begin(status_.figures));
  }
  Post(kMsgStatus, 0, reinterpret_cast<plat::LPARAM>(&status_));
}

void RSetupCache::Take(const FTPCommandBlock& block, RStartupLog& log) {
  if (!IsActivityNode(tree_.GetNodeType(block.NodeID))) return;
  ActivityPayloadOf(tree_, block.NodeID).startupLog = std::move(log.lines);
  // For activity nodes the first argument tells which part changed: 1 the sessions, 2 the startup
  // log, 3 the domain log, 4 the blocked rows.
  Post(kMsgPayloadReady, 2, block.NodeID);
}

void RSetupCache::Take(const FTPCommandBlock& block, RSessionRows& rows) {
  if (!IsActivityNode(tree_.GetNodeType(block.NodeID))) return;
  RActivityPayload& p = ActivityPayloadOf(tree_, block.NodeID);
  // Cleared before the check for a server, so a node without one ends up with an empty list and
  // not with old sessions.
  p.sessions.clear();
  if (tree_.GetServerNode(block.NodeID) < 0) return;
  p.local = IsUnderLocalServer(block.NodeID);
  p.sessions = std::move(rows.rows);
  Post(kMsgPayloadReady, 1, block.NodeID);
}

void RSetupCache::Take(const FTPCommandBlock& block, RBlockedRows& rows) {
  if (tree_.GetNodeType(block.NodeID) != kNodeServerActivity) return;
  // Must be read before ActivityPayloadOf, after which the node has a payload. The local flag is
  // set only for a payload that is new here.
  const bool fresh = !tree_.HasPayload(block.NodeID);
  RActivityPayload& p = ActivityPayloadOf(tree_, block.NodeID);
  if (fresh) {
    if (tree_.GetServerNode(block.NodeID) < 0) return;
    p.local = IsUnderLocalServer(block.NodeID);
  }
  // The old rows go in with the new ones so that names already resolved need not be looked up
  // again.
  p.blocked = KeepResolvedNames(std::move(rows.rows), p.blocked);
  Post(kMsgPayloadReady, 4, block.NodeID);
}

// Adds the cache report to settings already loaded. It does not create a payload, as that would
// hold default settings that look like the server's.
void RSetupCache::Take(const FTPCommandBlock& block, RDirCacheInfo& info) {
  auto* p = tree_.PayloadAs<RServerSetupPayload>(block.NodeID, kNodeServerSettings);
  if (p == nullptr) return;
  p->cacheEntries = std::move(info.entries);
  p->DirCacheHitRate = info.hitRate;
  Post(kMsgPayloadReady, 1, block.NodeID);
}

// The notification names its node itself, so the block's id is not used.
void RSetupCache::Take(const FTPCommandBlock&, RDomainLogNote& note) {
  if (note.target <= 0 || tree_.GetNodeType(note.target) != kNodeDomainActivity) return;
  ActivityPayloadOf(tree_, note.target).AddDomainLog(note.lines, note.restart);
  Post(kMsgPayloadReady, 3, note.target);
  // Asks for the next part only after this one is stored, and the exchange goes on until a note
  // arrives without the flag.
  if (note.again) SendNodeRequest(note.target, kReqGetDomainLog, {});
}

void RSetupCache::Take(const FTPCommandBlock&, RSpyLogNote& note) {
  if (note.target <= 0 || !IsActivityNode(tree_.GetNodeType(note.target))) return;
  // Looked up without creating anything: lines for a node without a payload, or for a session no
  // spy is open for, are dropped.
  auto* p = dynamic_cast<RActivityPayload*>(tree_.GetPayload(note.target));
  if (p == nullptr) return;
  const auto spy = std::find_if(p->spies.begin(), p->spies.end(), [&](const RSpy& s) { return s.session == note.session; });
  if (spy != p->spies.end()) spy->Add(note.lines, note.files);
}

// Serves live messages and those ReadMessagesFile restores. One without a node id keeps the server
// name it came with.
void RSetupCache::Take(const FTPCommandBlock&, RSysopMes& message) {
  auto* payload = tree_.PayloadAs<RSysMesPayload>(messagesNode_, kNodeMessages);
  if (payload == nullptr) return;
  // A message from a connection names the server by its tree name.
  if (message.node > 0) message.server = tree_.GetNodeName(message.node);
  payload->Add(std::move(message));
}

void RSetupCache::Take(const FTPCommandBlock& block, RDomainStatNote& note) {
  const std::uint8_t type = tree_.GetNodeType(block.NodeID);
  if (type != kNodeServer && type != kNodeLocalServer) return;
  const std::int32_t domains = tree_.FirstChildOfType(block.NodeID, kNodeDomains);
  if (domains == 0) return;
  NamedIds children;
  tree_.GetChildren(domains, &children);
  for (const auto& [name, child] : children) {
    auto* d = tree_.PayloadAs<RDomainPayload>(child, kNodeDomain);
    // Matched by the server's number for the domain, as the note names no tree node. Domains
    // without a payload are skipped, and the search ends at the first match.
    if (d == nullptr || d->DomainID != note.domainId) continue;
    d->offline = !note.online;
    break;
  }
  Post(kMsgRepaintTree, 0, 0);
}

// Stores the state without telling the window; Submit sets it back to 0 when it replaces a dead
// connection.
void RSetupCache::Take(const FTPCommandBlock& block, RServerStateNote& note) {
  const std::uint8_t type = tree_.GetNodeType(block.NodeID);
  if (type != kNodeServer && type != kNodeLocalServer) return;
  if (auto* server = dynamic_cast<RServerPayload*>(tree_.GetPayload(block.NodeID))) server->serverState = note.state;
}

// The change is taken by value so that a Take can move its contents into the tree. The overload is
// picked by type at compile time, so a new kind of change does not build until it has a Take.
void RSetupCache::Apply(const FTPCommandBlock& block, RReplyChange change) {
  std::visit([&](auto& kind) { Take(block, kind); }, change);
}

// --- Server list ----------------------------------------------------------------------

void RSetupCache::ReloadServerList(std::int32_t root) {
  if (tree_.GetNodeType(root) != kNodeServersRoot) return;
  // Server payloads own their connections, so rebuilding the list also closes those that were
  // open.
  tree_.DeleteChildren(root, false);
  // Added without payloads; the entry behind a name is read when it is first needed.
  for (const std::string& name : ReadServerList(adminIni_)) AddNode(root, kNodeServer, name, false);
  if (HasLocalDaemon()) AddNode(root, kNodeLocalServer, std::string(AdminText(kTextLocalServer)), false);
  Post(kMsgChildrenReady, 1, root);
}

bool RSetupCache::IsFirstTime() const {
  // A missing key counts as the first time, so a new settings file needs no entry for it.
  return plat::GetPrivateProfileInt("GLOBAL", "FirstTime", 1, adminIni_.c_str()) != 0;
}

bool RSetupCache::SetFirstTime(bool due) {
  return plat::WritePrivateProfileString("GLOBAL", "FirstTime", due ? "1" : "0", adminIni_.c_str());
}

// --- Local server ---------------------------------------------------------------------

bool RSetupCache::HasLocalDaemon() const { return local_.HasLocalDaemon(); }
int RSetupCache::GetLocalServerState() const { return local_.GetLocalServerState(); }
bool RSetupCache::StartLocalServer() { return local_.Start(); }

// --- Messages file ---------------------------------------------------------------------

void RSetupCache::WriteMessagesFile() const {
  const auto* p = tree_.PayloadAs<RSysMesPayload>(messagesNode_, kNodeMessages);
  // Without a messages payload the file is left as it is. An empty list, in contrast, deletes it,
  // so that cleared messages do not return at the next start.
  if (p == nullptr) return;
  const std::string path = ProgramFolderFile("VeltoMessages.txt");
  if (p->messages.empty()) (void)plat::DeletePrivateFile(path);
  else (void)plat::WritePrivateFile(path, MessagesFileText(*p));
}

void RSetupCache::ReadMessagesFile() {
  std::string text;
  // A file that cannot be read leaves the list empty without an error. Blocks that do not parse as
  // a message are skipped and the rest are still taken.
  if (!plat::ReadPrivateFile(ProgramFolderFile("VeltoMessages.txt"), &text)) return;
  for (const FTPCommandBlock& block : MessagesFileBlocks(text))
    if (std::optional<RSysopMes> message = ParseSysopMessage(block)) Take(block, *message);
}
