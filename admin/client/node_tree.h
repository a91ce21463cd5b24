// RNode, RPayload, RNodeType, RNodeTree: the tree of servers, domains,
// users and groups that the settings cache holds, each node with an
// optional cached payload.
//
// Nodes are named by ID only; IDs start at 1 and are never reused, so an
// ID whose node is gone finds nothing and every query on it answers its
// neutral value. Nothing keeps a node pointer across a call that may change
// the tree. The tree owns the nodes, each node its payload.
// Owner: RSetupCache. Thread rule: the user-interface thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

enum RNodeType : std::uint8_t {
  kNodeServersRoot = 1,
  kNodeServer = 2,
  kNodeLocalServer = 3,
  kNodeServerSettings = 4,
  kNodeServerActivity = 6,
  kNodeDomains = 7,
  kNodeDomain = 8,
  kNodeDomainSettings = 9,
  kNodeDomainActivity = 10,
  kNodeGroups = 11,
  kNodeGroup = 12,
  kNodeUsers = 13,
  kNodeUser = 14,
  kNodeDomainSubNodes = 15,  // an AddNode code only: a domain's sub-nodes
  kNodeWizard = 16,
  kNodeMessages = 17,
};

// Base of every cached payload. Valid while expiry is 0 or less, or now is
// before it (seconds since 1970).
struct RPayload {
  RPayload(std::uint8_t nodeType, std::string nodeName) : name(std::move(nodeName)), type(nodeType) {}
  virtual ~RPayload() = default;
  std::string name;
  std::uint8_t type;
  std::int64_t expiry = 0;
};

struct RNode {
  std::int32_t id = 0;
  std::int32_t parent = 0;
  std::int32_t state = 0;  // user nodes: 1 enabled, 0 disabled
  std::uint8_t type = 0;
  std::string name;
  bool listNode = false;
  bool childrenLoaded = false;
  std::int64_t childrenExpiry = 0;  // 0 never
  std::unique_ptr<RPayload> payload;
  std::vector<std::int32_t> children;
};

// (name, id) of a child.
using NamedIds = std::vector<std::pair<std::string, std::int32_t>>;

class RNodeTree {
 public:
  // A bare node under parent (0: a top node); 0 when the parent is unknown.
  std::int32_t CreateNode(std::int32_t parent, std::uint8_t type, std::string name, bool listNode);
  // Deletes every descendant, with unlink also the node itself.
  void DeleteChildren(std::int32_t id, bool unlink);

  // The node, or null; valid until the tree changes.
  RNode* Find(std::int32_t id);
  const RNode* Find(std::int32_t id) const;

  // Stores the payload; an unknown ID leaves it with the caller (returned).
  std::unique_ptr<RPayload> SetPayload(std::int32_t id, std::unique_ptr<RPayload> payload);
  void ClearPayload(std::int32_t id);
  void SetNodeState(std::int32_t id, std::int32_t state);
  void SetChildrenExpiry(std::int32_t id, std::int64_t expiry);

  std::uint8_t GetNodeType(std::int32_t id) const;
  const std::string& GetNodeName(std::int32_t id) const;
  std::int32_t GetParent(std::int32_t id) const;
  std::int32_t GetNodeEnabled(std::int32_t id) const;
  bool IsListNode(std::int32_t id) const;
  bool HasPayload(std::int32_t id) const;
  RPayload* GetPayload(std::int32_t id) const;
  bool IsPayloadExpired(std::int32_t id, std::int64_t now) const;
  bool HasChildrenLoaded(std::int32_t id) const;
  bool AreChildrenExpired(std::int32_t id, std::int64_t now) const;
  // Adds (name, id) per live child in order; returns the number of child IDs.
  std::size_t GetChildren(std::int32_t id, NamedIds* out) const;
  // Every other child of the parent of the same type (server and local
  // server counting as one).
  void GetSiblingNames(std::int32_t id, NamedIds* out) const;
  std::size_t CollectNodesOfType(std::uint8_t type, std::vector<std::int32_t>* out) const;
  // The nearest server or local server node at or above id; -1 at the
  // servers root or a missing parent.
  std::int32_t GetServerNode(std::int32_t id) const;
  // The nearest node of the type at or above id; 0 when there is none.
  std::int32_t FindAbove(std::int32_t id, std::uint8_t type) const;
  // The first child of the type; 0 when there is none.
  std::int32_t FirstChildOfType(std::int32_t id, std::uint8_t type) const;

  template <typename T>
  T* PayloadAs(std::int32_t id, std::uint8_t type) const {
    const RNode* n = Find(id);
    return n != nullptr && n->type == type ? dynamic_cast<T*>(n->payload.get()) : nullptr;
  }

 private:
  std::map<std::int32_t, RNode> nodes_;
  std::int32_t counter_ = 1;
};
