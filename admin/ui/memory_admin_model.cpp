/*
 * Keeps the administration tree in memory and acts as the model behind the windows without any
 * server. Nodes live in nodes_ under their ids, each holding its parent, its children and perhaps
 * a payload, while connections_ holds the connection state under the server node's id. What the
 * user interface asks for is written as text into requests and is answered at once only where the
 * data is already held. Otherwise the answer comes when someone calls one of the Deliver or Set
 * methods, which change the tree and post the message a window waits for.
 */
#include "admin/ui/memory_admin_model.h"

#include <strings.h>

#include <algorithm>

#include "admin/client/admin_texts.h"
#include "admin/client/domain_payload.h"
#include "admin/client/server_setup_payload.h"
#include "admin/client/user_setup_payload.h"
#include "admin/client/wizard_payload.h"

namespace adminui {
namespace {

// Both types keep their payload in the node's server member rather than in payload, so code that
// reads a payload has to ask this first.
bool IsServer(std::uint8_t type) { return type == kNodeServer || type == kNodeLocalServer; }

// A fresh payload of the kinds the setup pages edit, as the cache makes it.
std::unique_ptr<RPayload> FreshPayload(std::uint8_t type, const std::string& name) {
  // Users and groups are not made here but in DeliverPayload, which also tells them whether they
  // lie under the local server. For any other type the null means that there is nothing to make.
  switch (type) {
    case kNodeServerSettings: return std::make_unique<RServerSetupPayload>(type, name);
    case kNodeDomain: return std::make_unique<RDomainPayload>(type, name);
    case kNodeWizard: return std::make_unique<RMWizPayload>(type, name);
    default: return nullptr;
  }
}

}  // namespace

RMemoryAdminModel::RMemoryAdminModel(Poster post, RLocalControl& local, bool hasLocalServer)
    : post_(std::move(post)), local_(local), hasLocalServer_(hasLocalServer) {}

// Null for an unknown id. RequestChildren and DeliverChildren keep such pointers while AddNode
// inserts, so nodes_ has to be a container whose elements stay put on insertion.
const RMemoryAdminModel::Node* RMemoryAdminModel::Find(std::int32_t node) const {
  const auto it = nodes_.find(node);
  return it == nodes_.end() ? nullptr : &it->second;
}

RMemoryAdminModel::Node* RMemoryAdminModel::Find(std::int32_t node) {
  const auto it = nodes_.find(node);
  return it == nodes_.end() ? nullptr : &it->second;
}

// Appends one entry such as "connect 9 1". Callers with more to say add it to requests.back()
// afterwards, so nothing else may be recorded in between.
void RMemoryAdminModel::Record(const std::string& what, std::int64_t a, std::int64_t b) {
  requests.push_back(what + ' ' + std::to_string(a) + ' ' + std::to_string(b));
}

std::int32_t RMemoryAdminModel::AddNode(std::int32_t parent, std::uint8_t type, const std::string& name,
                                        bool withPayload) {
  // Parent 0 makes a top node; any other parent must exist already, or nothing is added and 0 is
  // returned.
  if (parent != 0 && !Find(parent)) return 0;
  const std::int32_t id = next_++;
  Node& n = nodes_[id];
  n.parent = parent;
  n.type = type;
  n.name = type == kNodeServersRoot ? std::string(AdminText(kTextServersRoot)) : name;
  if (parent != 0) Find(parent)->children.push_back(id);
  if (IsServer(type) && withPayload) {
    n.hasPayload = true;
    n.server = std::make_unique<RServerPayload>(type, name);
  }
  // Marked as having a payload although no object is made, so HasPayload says yes while GetPayload
  // gives null.
  if (type == kNodeMessages) n.hasPayload = true;
  // The new node must be in nodes_ by now, since each nested call looks it up as its parent. A
  // server therefore takes four ids and a domain five, the node itself first.
  if (IsServer(type)) {
    AddNode(id, kNodeServerSettings, "Settings", false);
    AddNode(id, kNodeServerActivity, "Activity", false);
    AddNode(id, kNodeDomains, "Domains", false);
    // The sub-nodes are known; the domain list below them is not.
    Find(id)->childrenLoaded = false;
  } else if (type == kNodeDomain) {
    AddNode(id, kNodeDomainSettings, "Settings", false);
    AddNode(id, kNodeDomainActivity, "Activity", false);
    AddNode(id, kNodeUsers, "Users", false);
    AddNode(id, kNodeGroups, "Groups", false);
    // All four sub-nodes are known, so RequestChildren can answer for a domain without a delivery.
    Find(id)->childrenLoaded = true;
    Find(id)->hasPayload = withPayload;
    if (withPayload) Find(id)->payload = FreshPayload(type, name);
  } else if (type == kNodeWizard) {
    n.hasPayload = withPayload;
    if (withPayload) n.payload = FreshPayload(type, name);
  } else if ((type == kNodeUser || type == kNodeGroup) && withPayload) {
    // The parent is already set, which DeliverPayload needs to climb to the server. It also posts
    // the payload message, so adding an account this way is seen like a delivery.
    DeliverPayload(id, nullptr);
  }
  return id;
}

// Takes out the whole subtree, children first, with any connection state kept under those ids. The
// parent's list is left alone, so the caller has to remove the id there or clear the list.
void RMemoryAdminModel::Drop(std::int32_t node) {
  Node* n = Find(node);
  if (!n) return;
  for (std::int32_t child : std::vector<std::int32_t>(n->children)) Drop(child);
  connections_.erase(node);
  nodes_.erase(node);
}

void RMemoryAdminModel::RemoveNode(std::int32_t node) {
  // Recorded before the lookup, so a request for an unknown node shows up too.
  Record("remove", node, 0);
  const Node* n = Find(node);
  if (!n) return;
  // Must come before Drop, which destroys the node that n points to and with it the parent's id.
  if (Node* parent = Find(n->parent)) std::erase(parent->children, node);
  Drop(node);
}

std::uint8_t RMemoryAdminModel::GetNodeType(std::int32_t node) const {
  const Node* n = Find(node);
  return n ? n->type : std::uint8_t{0};
}

std::int32_t RMemoryAdminModel::GetParent(std::int32_t node) const {
  const Node* n = Find(node);
  return n ? n->parent : 0;
}

std::string RMemoryAdminModel::GetNodeName(std::int32_t node) const {
  const Node* n = Find(node);
  if (!n) return {};
  // A server's name comes straight from its payload, so an edit shows at once; other nodes show
  // their old name until SaveNode. The local server has a fixed text, whatever its payload is
  // called.
  if (n->server) return n->type == kNodeLocalServer ? std::string(AdminText(kTextLocalServer)) : n->server->name;
  return n->name;
}

int RMemoryAdminModel::GetNodeEnabled(std::int32_t node) const {
  const Node* n = Find(node);
  return n ? n->enabled : 0;
}

std::vector<NodeRef> RMemoryAdminModel::GetChildren(std::int32_t node) const {
  std::vector<NodeRef> out;
  if (const Node* n = Find(node))
    for (std::int32_t child : n->children) out.push_back({GetNodeName(child), child});
  return out;
}

std::vector<NodeRef> RMemoryAdminModel::GetSiblingNames(std::int32_t node) const {
  std::vector<NodeRef> out;
  const Node* n = Find(node);
  if (!n) return out;
  // Treats the local server and the listed ones as one kind, so they count as siblings of each
  // other although their types differ.
  const auto kind = [](std::uint8_t t) { return IsServer(t) ? static_cast<std::uint8_t>(kNodeServer) : t; };
  for (const NodeRef& sibling : GetChildren(n->parent))
    if (sibling.id != node && kind(GetNodeType(sibling.id)) == kind(n->type)) out.push_back(sibling);
  return out;
}

bool RMemoryAdminModel::HasChildrenLoaded(std::int32_t node) const {
  const Node* n = Find(node);
  return n && n->childrenLoaded;
}

bool RMemoryAdminModel::AreChildrenExpired(std::int32_t node) const {
  const Node* n = Find(node);
  // Unknown nodes and those never loaded count as expired too, so a caller that checks this asks
  // for the children in each of these cases.
  return !n || !n->childrenLoaded || n->childrenExpired;
}

bool RMemoryAdminModel::HasPayload(std::int32_t node) const {
  const Node* n = Find(node);
  return n && n->hasPayload;
}

// Payloads have no age here: one is expired exactly when it is not held.
bool RMemoryAdminModel::IsPayloadExpired(std::int32_t node) const { return !HasPayload(node); }

bool RMemoryAdminModel::IsListNode(std::int32_t node) const {
  switch (GetNodeType(node)) {
    case kNodeServersRoot:
    case kNodeDomains:
    case kNodeUsers:
    case kNodeGroups: return true;
    default: return false;
  }
}

std::int32_t RMemoryAdminModel::GetServerNode(std::int32_t node) const {
  // Starts with the node itself, so a server is its own server node. The id moves up together with
  // the pointer, and -1 comes back when the top is reached without meeting one.
  for (const Node* n = Find(node); n; node = n->parent, n = Find(node))
    if (IsServer(n->type)) return node;
  return -1;
}

bool RMemoryAdminModel::IsUnderLocalServer(std::int32_t node) const {
  return GetNodeType(GetServerNode(node)) == kNodeLocalServer;
}

bool RMemoryAdminModel::IsDomainOffline(std::int32_t node) const {
  const Node* n = Find(node);
  return n && n->offline;
}

int RMemoryAdminModel::DomainUserCount(std::int32_t domain) const {
  const Node* n = Find(domain);
  return n ? n->users : 0;
}

int RMemoryAdminModel::DomainGroupCount(std::int32_t domain) const {
  const Node* n = Find(domain);
  return n ? n->groups : 0;
}

void RMemoryAdminModel::ClearPayload(std::int32_t node) {
  Node* n = Find(node);
  if (!n) return;
  // The local server's entry is read again from its settings file.
  if (n->type == kNodeLocalServer) n->server->entry.port = localSettingsPort;
  // A server keeps its payload. For other nodes only the mark goes, not the object: GetPayload
  // gives null from now on, but DeliverPayload without a payload argument brings the same object
  // back, edits included.
  if (!IsServer(n->type)) n->hasPayload = false;
}

void RMemoryAdminModel::DeleteChildren(std::int32_t node) {
  Node* n = Find(node);
  if (!n) return;
  // A server keeps its fixed sub-nodes; what goes is what its replies
  // brought (the domains below them).
  if (IsServer(n->type)) {
    // The fixed sub-nodes keep their ids, so a selection on one of them stays good. Only the
    // domains go, and the domains node is marked as not loaded.
    for (std::int32_t child : n->children) {
      if (GetNodeType(child) != kNodeDomains) continue;
      for (std::int32_t domain : std::vector<std::int32_t>(Find(child)->children)) Drop(domain);
      Find(child)->children.clear();
      Find(child)->childrenLoaded = false;
    }
  } else {
    for (std::int32_t child : std::vector<std::int32_t>(n->children)) Drop(child);
    n->children.clear();
  }
  // Makes the next RequestChildren treat the list as missing, which for a server that is not
  // connected means a connect request.
  n->childrenLoaded = false;
}

RServerPayload* RMemoryAdminModel::GetServerPayload(std::int32_t node) {
  // Any node below a server leads to that server's payload. Outside a server the id is -1, which
  // is not found, and the result is null.
  Node* n = Find(GetServerNode(node));
  return n ? n->server.get() : nullptr;
}

RPayload* RMemoryAdminModel::GetPayload(std::int32_t node) {
  Node* n = Find(node);
  if (!n || !n->hasPayload) return nullptr;
  return IsServer(n->type) ? static_cast<RPayload*>(n->server.get()) : n->payload.get();
}

void RMemoryAdminModel::RequestChildren(std::int32_t node, int expand) {
  Record("children", node, expand);
  Node* n = Find(node);
  if (!n) return;
  // Data already held is answered straight away with the caller's expand. The cases below rebuild
  // the server list or ask for a connection; for any other node the request is only recorded and
  // waits for DeliverChildren.
  if (n->childrenLoaded && !n->childrenExpired) {
    post_(kMsgChildrenReady, expand, node);
    return;
  }
  if (n->type == kNodeServersRoot) {
    // The list is built anew, so servers get new ids and whatever hung below the old ones is gone,
    // connection states included.
    for (std::int32_t child : std::vector<std::int32_t>(n->children)) Drop(child);
    n->children.clear();
    for (const ListedServer& server : serverList_) {
      const std::int32_t id = AddNode(node, kNodeServer, server.name, true);
      Find(id)->server->entry = server.entry;
    }
    if (hasLocalServer_) {
      const std::int32_t id = AddNode(node, kNodeLocalServer, std::string(AdminText(kTextLocalServer)), true);
      RServerPayload& p = *Find(id)->server;
      // This is the payload's own name; the tree shows the fixed text from GetNodeName instead.
      p.name = kLocalServerName;
      p.entry = Listed("", "127.0.0.1", "LocalAdministrator", kDefaultLocalPort).entry;
      p.entry.useSSL = false;
    }
    n->childrenLoaded = true;
    post_(kMsgChildrenReady, 1, node);
    return;
  }
  // For server 7 with expand 1 this leaves "children 7 1" and then "connect 7 1" in requests.
  // Nothing is connected until SetConnectState is called.
  if (IsServer(n->type) && !IsConnected(node)) ConnectServer(node, true);
}

void RMemoryAdminModel::RequestPayload(std::int32_t node, int part) {
  Record("payload", node, part);
  // A payload not held is only recorded as asked for; the message then comes from one of the
  // deliveries.
  if (HasPayload(node) && !IsPayloadExpired(node)) post_(kMsgPayloadReady, part, node);
}

void RMemoryAdminModel::DeliverChildren(std::int32_t node,
                                        const std::vector<std::pair<std::uint8_t, std::string>>& children,
                                        int expand) {
  Node* n = Find(node);
  if (!n) return;
  // A server's reply lists its domains below its domains node.
  std::int32_t target = node;
  if (IsServer(n->type))
    for (std::int32_t child : n->children)
      if (GetNodeType(child) == kNodeDomains) target = child;
  Node* t = Find(target);
  // Below a server the new list replaces the old domains. For any other node the names are added
  // to the children already there.
  if (target != node) {
    for (std::int32_t child : std::vector<std::int32_t>(t->children)) Drop(child);
    t->children.clear();
  }
  // Domains come with a fresh payload, other children as names only.
  for (const auto& [type, name] : children) AddNode(target, type, name, type == kNodeDomain);
  t->childrenLoaded = true;
  t->childrenExpired = false;
  // Both the server and its domains node end up marked as loaded, but the message names the node
  // the caller asked about.
  n = Find(node);
  n->childrenLoaded = true;
  n->childrenExpired = false;
  post_(kMsgChildrenReady, expand, node);
}

void RMemoryAdminModel::DeliverPayload(std::int32_t node) {
  if (Node* n = Find(node)) {
    n->hasPayload = true;
    // An object that is already there is kept, so a test can fill a payload first and announce it
    // afterwards.
    if (!n->payload && !IsServer(n->type)) n->payload = FreshPayload(n->type, n->name);
    post_(kMsgPayloadReady, 0, node);
  }
}

RActivityPayload& RMemoryAdminModel::Activity(std::int32_t node) {
  Node& n = nodes_.at(node);
  // Replaced only when it is not an activity payload yet, so figures put in through an earlier
  // call stay and references to it remain good. An unknown node throws here, unlike in the other
  // methods, because a reference has to be returned.
  if (!dynamic_cast<RActivityPayload*>(n.payload.get())) n.payload = std::make_unique<RActivityPayload>(n.type, n.name);
  n.hasPayload = true;
  return static_cast<RActivityPayload&>(*n.payload);
}

void RMemoryAdminModel::DeliverActivity(std::int32_t node, int part) {
  static_cast<void>(Activity(node));
  post_(kMsgPayloadReady, part, node);
}

void RMemoryAdminModel::DeliverPayload(std::int32_t node, std::unique_ptr<RPayload> payload) {
  Node* n = Find(node);
  if (!n) return;
  // Null: the fresh payload of a new account or group, as AddNode makes it.
  if (!payload && n->type == kNodeUser) payload = std::make_unique<RUserSetupPayload>(n->type, n->name);
  if (!payload && n->type == kNodeGroup) payload = std::make_unique<RGroupSetupPayload>(n->type, n->name);
  if (!payload) return;
  // The place in the tree decides, whatever the caller had set. This has to happen before the
  // payload is moved into the node.
  if (auto* user = dynamic_cast<RUserSetupPayload*>(payload.get())) user->local = IsUnderLocalServer(node);
  if (auto* group = dynamic_cast<RGroupSetupPayload*>(payload.get())) group->local = IsUnderLocalServer(node);
  // Destroys the node's former payload, so pointers taken from GetPayload earlier end here.
  n->payload = std::move(payload);
  n->hasPayload = true;
  // An empty poster is skipped, so AddNode can give an account its payload with nobody listening.
  if (post_) post_(kMsgPayloadReady, 0, node);
}

// "delete 9 bob", "copy 9 bob|Copy of bob".
void RMemoryAdminModel::DeleteNode(std::int32_t node) {
  // Only recorded: the node stays in the tree until RemoveNode or a new delivery takes it out.
  requests.push_back("delete " + std::to_string(node) + ' ' + GetNodeName(node));
}

void RMemoryAdminModel::CopyNodeItem(std::int32_t node, const std::string& newName) {
  requests.push_back("copy " + std::to_string(node) + ' ' + GetNodeName(node) + '|' + newName);
}

void RMemoryAdminModel::ExpireChildren(std::int32_t node) {
  // The children stay listed and usable; only the next request for them is no longer answered from
  // what is held.
  if (Node* n = Find(node)) n->childrenExpired = true;
}

void RMemoryAdminModel::SetConnectState(std::int32_t server, int state, int adminLevel) {
  // The id must be the server node's own, as the readers below look it up through GetServerNode.
  Connection& c = connections_[server];
  c.state = state;
  // Logging in sets the level, closing sets it to 0 and other states leave it. After a login with
  // level 1, a state in between still reads as level 1.
  c.level = state == kConnLoggedIn ? adminLevel : c.level;
  if (state == kConnClosed) c.level = 0;
  post_(kMsgConnectState, state, server);
}

void RMemoryAdminModel::SetStatus(const StatusFigures& figures) {
  status_ = figures;
  post_(kMsgStatus, 0, 0);
}

void RMemoryAdminModel::DeliverWizardStored(std::int32_t wizard, RWizardStored stored) {
  // The message carries only numbers, so the outcome itself is kept in told_ and what Keep returns
  // travels in its place.
  post_(kMsgWizardStored, told_.wizards.Keep(std::move(stored)), wizard);
}

void RMemoryAdminModel::DeliverSaveRefused(RSaveRefusal refusal) {
  // Read before the move, because the order in which call arguments are evaluated is not fixed and
  // the refusal could already be empty.
  const std::int32_t reload = refusal.reload;
  post_(kMsgSaveRefused, told_.refusals.Keep(std::move(refusal)), reload);
}

void RMemoryAdminModel::SetNodeEnabled(std::int32_t node, int enabled) {
  if (Node* n = Find(node)) n->enabled = enabled;
}

void RMemoryAdminModel::SetDomainCounts(std::int32_t domain, int users, int groups, bool offline) {
  // These figures are set by hand and are not counted from the child nodes, so the two may differ.
  if (Node* n = Find(domain)) {
    n->users = users;
    n->groups = groups;
    n->offline = offline;
  }
}

void RMemoryAdminModel::SaveNode(std::int32_t node) {
  Record("save", node, 0);
  // Users and groups: the lines the cache would send, and the node takes
  // the payload's name as the cache's save does.
  std::vector<std::string> lines;
  // The cast of a null payload gives null, so a node without one is recorded as a plain "save"
  // with no lines.
  if (const auto* user = dynamic_cast<const RUserSetupPayload*>(GetPayload(node))) lines = UserSetupLines(*user);
  if (const auto* group = dynamic_cast<const RGroupSetupPayload*>(GetPayload(node))) lines = GroupSetupLines(*group);
  for (const std::string& line : lines) requests.back() += ' ' + line;
  // The wizard node keeps its own name. Servers are not touched either, as their payload member is
  // empty and their name is read from the server payload.
  if (Node* n = Find(node); n && n->payload && n->hasPayload && n->type != kNodeWizard) n->name = n->payload->name;
}

void RMemoryAdminModel::SendNodeRequest(std::int32_t node, std::uint8_t type, std::vector<std::string> lines) {
  Record("request", node, type);
  for (const std::string& line : lines) requests.back() += ' ' + line;
}

void RMemoryAdminModel::ConnectServer(std::int32_t node, bool connect) {
  // Records the server's id even when a node below it was given, and leaves the connection state
  // as it is.
  Record("connect", GetServerNode(node), connect ? 1 : 0);
}

void RMemoryAdminModel::SendUserMessage(std::int32_t serverNode, std::int32_t session, const std::string& text) {
  // As the cache does: an empty text sends nothing.
  if (text.find_first_not_of(" \t") == std::string::npos) return;
  Record("message", serverNode, session);
  requests.back() += ' ' + text;
}

void RMemoryAdminModel::SetStatusTarget(std::int32_t node) {
  const std::int32_t target = GetServerNode(node);
  // Moving about below one server keeps its figures. Going to another server, or out of all of
  // them (-1), clears them and posts, so old figures do not stay on show.
  if (target == statusTarget_) return;
  statusTarget_ = target;
  status_ = StatusFigures{};
  post_(kMsgStatus, 0, 0);
}

bool RMemoryAdminModel::IsConnected(std::int32_t node) const {
  const auto it = connections_.find(GetServerNode(node));
  // Connected is a range of states, not a single one; a server with no recorded state is not
  // connected.
  return it != connections_.end() && it->second.state >= kConnConnected && it->second.state <= 10;
}

bool RMemoryAdminModel::IsLoggedIn(std::int32_t node) const {
  const auto it = connections_.find(GetServerNode(node));
  // Goes by the level, not the state, so a server logged in with level 0 does not count.
  return it != connections_.end() && it->second.level > 0;
}

int RMemoryAdminModel::GetConnectState(std::int32_t node) const {
  const auto it = connections_.find(GetServerNode(node));
  // A server whose state was never set reads as kConnNone, one that was closed as kConnClosed.
  return it == connections_.end() ? kConnNone : it->second.state;
}

int RMemoryAdminModel::GetAdminLevel(std::int32_t node) const {
  const auto it = connections_.find(GetServerNode(node));
  return it == connections_.end() ? 0 : it->second.level;
}

}  // namespace adminui
