#include "admin/client/list_replies.h"

#include "admin/client/admin_codecs.h"
#include "admin/client/domain_payload.h"
#include "admin/client/setup_cache.h"
#include "admin/client/user_setup_payload.h"

void ParseDomainList(RSetupCache& cache, const FTPCommandBlock& block) {
  RNodeTree& tree = cache.tree();
  const std::uint8_t type = tree.GetNodeType(block.NodeID);
  if (type != kNodeServer && type != kNodeLocalServer && type != kNodeDomains) return;
  tree.SetChildrenExpiry(block.NodeID, cache.Now() + (type == kNodeLocalServer ? 1800 : 3600));
  const bool addDomains = (block.Code == 200 || block.Code == 400) && type != kNodeDomains;
  const bool readLines = block.Code == 200;
  std::int32_t target = block.NodeID;
  if (addDomains) target = cache.AddNode(block.NodeID, kNodeDomains, "", false);
  if (readLines) {
    for (const std::string& line : block.Lines) {
      const std::vector<std::string> f = SplitKeyFields(line);
      if (f.size() < 7 || !SameNoCase(f[0], "Domain")) continue;
      const std::int32_t id = cache.AddNode(target, kNodeDomain, f[1], true);
      auto* d = tree.PayloadAs<RDomainPayload>(id, kNodeDomain);
      if (d == nullptr) continue;
      d->IP = f[2];
      d->PortNo = ReadDecimal(f[3]);
      d->DomainID = ReadDecimal(f[4]);
      d->NoUsers = ReadDecimal(f[5]);
      d->NoGroups = ReadDecimal(f[6]);
      if (f.size() > 7) {
        const std::int32_t storage = ReadDecimal(f[7]);
        if (storage >= 1 && storage <= 3) d->storage = static_cast<std::uint8_t>(storage - 1);
      }
      if (f.size() > 8) {
        const std::int32_t ssl = ReadDecimal(f[8]);
        if (ssl >= 0 && ssl <= 2) d->sslOption = static_cast<std::uint8_t>(ssl);
      }
      if (f.size() > 9) d->offline = f[9] == "0";
    }
  }
  if (addDomains || readLines) cache.Post(kMsgChildrenReady, block.Expand, block.NodeID);
  cache.Post(kMsgShowPage, 0, 0);
}

void ParseAccountList(RSetupCache& cache, const FTPCommandBlock& block) {
  RNodeTree& tree = cache.tree();
  const bool groups = block.Type == kReqGetGroupList;
  if (tree.GetNodeType(block.NodeID) != (groups ? kNodeGroups : kNodeUsers)) return;
  tree.SetChildrenExpiry(block.NodeID, cache.Now() + (cache.IsUnderLocalServer(block.NodeID) ? 1800 : 3600));
  if (block.Code == 400) {
    tree.Find(block.NodeID)->childrenLoaded = true;
    cache.Post(kMsgChildrenReady, 0, block.NodeID);
    return;
  }
  if (block.Code != 200) return;
  for (const std::string& line : block.Lines) {
    const std::vector<std::string> f = SplitKeyFields(line);
    if (f.size() < 2) continue;
    if (!groups && SameNoCase(f[0], "User")) {
      const std::int32_t id = cache.AddNode(block.NodeID, kNodeUser, f[1], false);
      if (f.size() > 2 && f[2] == "0") tree.SetNodeState(id, 0);
    } else if (groups && SameNoCase(f[0], "Group")) {
      cache.AddNode(block.NodeID, kNodeGroup, f[1], false);
    }
  }
  cache.Post(kMsgChildrenReady, block.Expand, block.NodeID);
}

void ParseCopyReply(RSetupCache& cache, const FTPCommandBlock& block) {
  const bool group = block.Type == kReqCopyGroup;
  const std::uint8_t type = group ? kNodeGroup : kNodeUser;
  RNodeTree& tree = cache.tree();
  if (tree.GetNodeType(block.NodeID) != type || block.Code != 200) return;
  std::int32_t added = 0;
  for (const std::string& line : block.Lines) {
    const std::vector<std::string> f = SplitKeyFields(line);
    if (f.size() >= 2 && SameNoCase(f[0], group ? "Group" : "User"))
      added = cache.AddNode(tree.GetParent(block.NodeID), type, f[1], false);
  }
  if (added != 0) cache.Post(kMsgNodeChanged, 1, added);
}

void ParseSaveReply(RSetupCache& cache, const FTPCommandBlock& block) {
  const bool group = block.Type == kReqSetGroupSetup;
  RNodeTree& tree = cache.tree();
  if (tree.GetNodeType(block.NodeID) != (group ? kNodeGroup : kNodeUser) || block.Code != 200) return;
  std::string saved;
  std::vector<std::string> groups;
  for (const std::string& line : block.Lines) {
    const std::vector<std::string> kv = SplitKeyValue(line);
    if (kv.size() < 2) continue;
    if (SameNoCase(kv[0], group ? "Group" : "User")) saved = kv[1];
    else if (!group && SameNoCase(kv[0], "Group")) groups.push_back(kv[1]);
  }
  if (!saved.empty()) {
    if (RPayload* p = tree.GetPayload(block.NodeID)) {
      p->name = saved;
      if (auto* user = dynamic_cast<RUserSetupPayload*>(p)) user->Group = groups;
    }
    tree.Find(block.NodeID)->name = saved;
  }
  cache.Post(kMsgNodeChanged, 0, block.NodeID);
  cache.Post(kMsgRefresh, 0, 0);
}

void ParseDomainIDReply(RSetupCache& cache, const FTPCommandBlock& block) {
  auto* d = cache.tree().PayloadAs<RDomainPayload>(block.NodeID, kNodeDomain);
  if (cache.tree().GetNodeType(block.NodeID) != kNodeDomain) return;
  for (const std::string& line : block.Lines) {
    const std::vector<std::string> f = SplitKeyFields(line);
    if (f.size() < 2 || !SameNoCase(f[0], "DomainID") || d == nullptr) continue;
    d->DomainID = ReadDecimal(f[1]);
    cache.Post(kMsgNodeChanged, 0, block.NodeID);
    cache.Post(kMsgChildrenReady, 0, block.NodeID);
  }
}
