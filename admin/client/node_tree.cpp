/*
 * Keeps a tree as a flat map of nodes that refer to each other by id: each node names its parent
 * and lists its children in order of creation. Every access goes through an id lookup, and an
 * unknown id gives a neutral answer instead of an error. Children and payloads also carry expiry
 * times, so a caller can tell what has to be fetched again.
 */
#include "admin/client/node_tree.h"

#include <algorithm>

namespace {

// Gives GetNodeName something that outlives the call to refer to when the id is unknown.
const std::string& EmptyName() {
  static const std::string empty;
  return empty;
}

// Treats the local server and other servers as one kind, so that their names are compared with
// each other.
std::uint8_t ServerKind(std::uint8_t type) { return type == kNodeLocalServer ? std::uint8_t{kNodeServer} : type; }

}  // namespace

// Parent 0 makes a node without a parent; any other unknown parent gives 0 and uses up no id. The
// parent is updated before the new node goes into the map, so its pointer is not used after the
// map has grown.
std::int32_t RNodeTree::CreateNode(std::int32_t parent, std::uint8_t type, std::string name, bool listNode) {
  if (parent != 0) {
    RNode* p = Find(parent);
    if (p == nullptr) return 0;
    p->children.push_back(counter_);
    p->childrenLoaded = true;
  }
  RNode& n = nodes_[counter_];
  n.id = counter_;
  n.parent = parent;
  n.type = type;
  n.name = std::move(name);
  n.listNode = listNode;
  return counter_++;
}

// Removes everything below the node and, with unlink, the node itself. Without unlink the node
// stays, marked as not loaded.
void RNodeTree::DeleteChildren(std::int32_t id, bool unlink) {
  RNode* node = Find(id);
  if (node == nullptr) return;
  std::vector<std::int32_t> doomed;
  // Children are pushed in reverse so the first is popped first: with children A and B, and C
  // under A, the order is A, C, B.
  std::vector<std::int32_t> stack(node->children.rbegin(), node->children.rend());
  while (!stack.empty()) {
    const std::int32_t child = stack.back();
    stack.pop_back();
    doomed.push_back(child);
    if (const RNode* c = Find(child)) stack.insert(stack.end(), c->children.rbegin(), c->children.rend());
  }
  // The list is emptied before any payload is destroyed, so code run by a payload's end finds no
  // children here.
  node->children.clear();
  node->childrenLoaded = false;
  // Erasing destroys payloads, and a server payload closes its connection.
  for (std::int32_t d : doomed) nodes_.erase(d);
  if (!unlink) return;
  // Looked up afresh, because destroying the payloads ran other code since the first lookup.
  node = Find(id);
  if (node == nullptr) return;
  if (RNode* p = Find(node->parent)) {
    std::erase(p->children, id);
    // A parent that loses its last child counts as not loaded, so AreChildrenExpired reports true
    // for it.
    if (p->children.empty()) p->childrenLoaded = false;
  }
  nodes_.erase(id);
}

RNode* RNodeTree::Find(std::int32_t id) {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

const RNode* RNodeTree::Find(std::int32_t id) const {
  auto it = nodes_.find(id);
  return it == nodes_.end() ? nullptr : &it->second;
}

// Returns null once the node has taken the payload, destroying the one it had; for an unknown id
// the caller gets its payload back.
std::unique_ptr<RPayload> RNodeTree::SetPayload(std::int32_t id, std::unique_ptr<RPayload> payload) {
  RNode* n = Find(id);
  if (n == nullptr) return payload;
  n->payload = std::move(payload);
  return nullptr;
}

void RNodeTree::ClearPayload(std::int32_t id) {
  if (RNode* n = Find(id)) n->payload.reset();
}

void RNodeTree::SetNodeState(std::int32_t id, std::int32_t state) {
  if (RNode* n = Find(id)) n->state = state;
}

void RNodeTree::SetChildrenExpiry(std::int32_t id, std::int64_t expiry) {
  if (RNode* n = Find(id)) n->childrenExpiry = expiry;
}

std::uint8_t RNodeTree::GetNodeType(std::int32_t id) const {
  const RNode* n = Find(id);
  return n ? n->type : 0;
}

const std::string& RNodeTree::GetNodeName(std::int32_t id) const {
  const RNode* n = Find(id);
  return n ? n->name : EmptyName();
}

std::int32_t RNodeTree::GetParent(std::int32_t id) const {
  const RNode* n = Find(id);
  return n ? n->parent : 0;
}

// Returns the number stored by SetNodeState as it is, not reduced to yes or no.
std::int32_t RNodeTree::GetNodeEnabled(std::int32_t id) const {
  const RNode* n = Find(id);
  return n ? n->state : 0;
}

bool RNodeTree::IsListNode(std::int32_t id) const {
  const RNode* n = Find(id);
  return n && n->listNode;
}

bool RNodeTree::HasPayload(std::int32_t id) const { return GetPayload(id) != nullptr; }

RPayload* RNodeTree::GetPayload(std::int32_t id) const {
  const RNode* n = Find(id);
  return n ? n->payload.get() : nullptr;
}

// A missing payload counts as expired, and an expiry of 0 or less never runs out. With expiry 5000
// the result is false at 4999 and true at 5000.
bool RNodeTree::IsPayloadExpired(std::int32_t id, std::int64_t now) const {
  const RPayload* p = GetPayload(id);
  return p == nullptr || (p->expiry > 0 && now >= p->expiry);
}

bool RNodeTree::HasChildrenLoaded(std::int32_t id) const {
  const RNode* n = Find(id);
  return n && n->childrenLoaded;
}

bool RNodeTree::AreChildrenExpired(std::int32_t id, std::int64_t now) const {
  const RNode* n = Find(id);
  return n == nullptr || !n->childrenLoaded || (n->childrenExpiry > 0 && now >= n->childrenExpiry);
}

// Appends to out without clearing it, unlike CollectNodesOfType.
std::size_t RNodeTree::GetChildren(std::int32_t id, NamedIds* out) const {
  const RNode* n = Find(id);
  if (n == nullptr) return 0;
  for (std::int32_t c : n->children)
    if (const RNode* child = Find(c)) out->emplace_back(child->name, c);
  return n->children.size();
}

void RNodeTree::GetSiblingNames(std::int32_t id, NamedIds* out) const {
  const RNode* n = Find(id);
  if (n == nullptr) return;
  const RNode* p = Find(n->parent);
  if (p == nullptr) return;
  for (std::int32_t c : p->children) {
    const RNode* sibling = Find(c);
    if (sibling != nullptr && c != id && ServerKind(sibling->type) == ServerKind(n->type))
      out->emplace_back(sibling->name, c);
  }
}

std::size_t RNodeTree::CollectNodesOfType(std::uint8_t type, std::vector<std::int32_t>* out) const {
  out->clear();
  for (const auto& [id, node] : nodes_)
    if (node.type == type) out->push_back(id);
  return out->size();
}

// The search starts at the node itself, so a server's id gives itself back. Not found is -1 here,
// where FindAbove returns 0.
std::int32_t RNodeTree::GetServerNode(std::int32_t id) const {
  for (const RNode* n = Find(id); n != nullptr; n = Find(n->parent)) {
    if (n->type == kNodeServer || n->type == kNodeLocalServer) return n->id;
    if (n->type == kNodeServersRoot) break;
  }
  return -1;
}

// Also starts at the node itself, not at its parent.
std::int32_t RNodeTree::FindAbove(std::int32_t id, std::uint8_t type) const {
  for (const RNode* n = Find(id); n != nullptr; n = Find(n->parent))
    if (n->type == type) return n->id;
  return 0;
}

// Looks at direct children only, in list order.
std::int32_t RNodeTree::FirstChildOfType(std::int32_t id, std::uint8_t type) const {
  const RNode* n = Find(id);
  if (n == nullptr) return 0;
  for (std::int32_t c : n->children)
    if (GetNodeType(c) == type) return c;
  return 0;
}
