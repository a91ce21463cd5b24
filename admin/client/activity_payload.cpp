#include "admin/client/activity_payload.h"

#include <algorithm>

#include "admin/client/admin_codecs.h"
#include "admin/client/domain_payload.h"
#include "admin/client/server_list.h"
#include "admin/client/setup_cache.h"

namespace {

using KeyValues = std::vector<std::vector<std::string>>;

// The block's lines split at their first '=', lines without a value left out.
KeyValues Pairs(const FTPCommandBlock& block) {
  KeyValues pairs;
  for (const std::string& line : block.Lines) {
    std::vector<std::string> kv = SplitKeyValue(line);
    if (kv.size() >= 2) pairs.push_back(std::move(kv));
  }
  return pairs;
}

bool IsActivityNode(std::uint8_t type) { return type == kNodeServerActivity || type == kNodeDomainActivity; }

// Sets the local flag from the server above; false when there is none.
bool MarkLocal(RSetupCache& cache, std::int32_t node, RActivityPayload& p) {
  const std::int32_t server = cache.tree().GetServerNode(node);
  if (server < 0) return false;
  p.local = cache.tree().GetNodeType(server) == kNodeLocalServer;
  return true;
}

// Drops the oldest lines past limit and moves the shown count down with them.
void TrimOldest(std::vector<std::string>& lines, std::int32_t& shown, std::size_t limit) {
  if (lines.size() <= limit) return;
  const std::size_t extra = lines.size() - limit;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(extra));
  shown = std::max<std::int32_t>(0, shown - static_cast<std::int32_t>(extra));
}

}  // namespace

RActivityPayload& ActivityPayloadOf(RSetupCache& cache, std::int32_t node) {
  RNodeTree& tree = cache.tree();
  if (auto* p = dynamic_cast<RActivityPayload*>(tree.GetPayload(node))) return *p;
  auto owned = std::make_unique<RActivityPayload>(tree.GetNodeType(node), tree.GetNodeName(node));
  RActivityPayload& p = *owned;
  (void)tree.SetPayload(node, std::move(owned));
  return p;
}

void ParseStatusInfo(RSetupCache& cache, const FTPCommandBlock& block) {
  StatusPollRecord& s = cache.status();
  s.pollPending = false;
  s.elapsed = 0;
  s.noStatus = false;
  if (cache.tree().Find(block.NodeID) == nullptr || block.Code != 200) {
    s.target = -1;
    s.noStatus = true;
  } else {
    static constexpr const char* kFigures[] = {"", "", "StatMaxSockets", "StatMaxUsers", "StatCurSockets",
                                               "StatAnonUsers", "StatTotalUsers", "StatTransfers"};
    std::fill(std::begin(s.figures), std::end(s.figures), 0);
    for (const auto& kv : Pairs(block)) {
      if (SameNoCase(kv[0], "StatBandwidth")) {
        s.figures[0] = ReadDecimal(kv[1]);
        const std::size_t bar = kv[1].find('|');
        s.figures[1] = bar == std::string::npos ? -1 : ReadDecimal(std::string_view(kv[1]).substr(bar + 1));
        continue;
      }
      for (int i = 2; i < 8; ++i)
        if (SameNoCase(kv[0], kFigures[i])) s.figures[i] = ReadDecimal(kv[1]);
    }
  }
  cache.Post(kMsgStatus, 0, reinterpret_cast<plat::LPARAM>(&s));
}

void ParseSessionLog(RSetupCache& cache, const FTPCommandBlock& block) {
  if (!IsActivityNode(cache.tree().GetNodeType(block.NodeID)) || block.Code != 200) return;
  RActivityPayload& p = ActivityPayloadOf(cache, block.NodeID);
  p.startupLog.clear();
  for (const auto& kv : Pairs(block))
    if (SameNoCase(kv[0], "Line")) p.startupLog.push_back(kv[1]);
  cache.Post(kMsgPayloadReady, 2, block.NodeID);
}

void ParseUserInfo(RSetupCache& cache, const FTPCommandBlock& block) {
  if (!IsActivityNode(cache.tree().GetNodeType(block.NodeID)) || block.Code != 200) return;
  RActivityPayload& p = ActivityPayloadOf(cache, block.NodeID);
  p.sessions.clear();
  if (!MarkLocal(cache, block.NodeID, p)) return;
  for (const auto& kv : Pairs(block))
    if (SameNoCase(kv[0], "Info")) p.sessions.push_back(kv[1]);
  cache.Post(kMsgPayloadReady, 1, block.NodeID);
}

void ParseBanInfo(RSetupCache& cache, const FTPCommandBlock& block) {
  if (cache.tree().GetNodeType(block.NodeID) != kNodeServerActivity || block.Code != 200) return;
  const bool fresh = !cache.tree().HasPayload(block.NodeID);
  RActivityPayload& p = ActivityPayloadOf(cache, block.NodeID);
  if (fresh && !MarkLocal(cache, block.NodeID, p)) return;
  std::vector<std::string> list;
  for (const auto& kv : Pairs(block))
    if (SameNoCase(kv[0], "Info")) list.push_back(kv[1]);
  // A resolved name survives a reload while its address stays blocked.
  for (std::string& entry : list) {
    const std::vector<std::string> fields = SplitBarFields(entry);
    if (fields.size() != 3) continue;
    for (const std::string& old : p.blocked) {
      const std::vector<std::string> before = SplitBarFields(old);
      if (before.size() > 3 && before[0] == fields[0]) {
        entry += "|" + before[3];
        break;
      }
    }
  }
  p.blocked = std::move(list);
  cache.Post(kMsgPayloadReady, 4, block.NodeID);
}

void OnDomainLog(RSetupCache& cache, const FTPCommandBlock& block) {
  if (block.Code != 900) return;
  std::vector<std::string> lines;
  std::int32_t target = 0;
  bool again = false, restart = false;
  for (const auto& kv : Pairs(block)) {
    if (SameNoCase(kv[0], "Line")) lines.push_back(kv[1]);
    else if (SameNoCase(kv[0], "ID")) target = ReadDecimal(kv[1]);
    else if (SameNoCase(kv[0], "Reset")) again = kv[1] == "1";
    else if (SameNoCase(kv[0], "Restart")) restart = kv[1] == "1";
  }
  if (target <= 0 || cache.tree().GetNodeType(target) != kNodeDomainActivity) return;
  RActivityPayload& p = ActivityPayloadOf(cache, target);
  if (restart) {
    p.domainLog.clear();
    p.shownCount = 0;
    p.restarted = true;
  }
  p.domainLog.insert(p.domainLog.end(), lines.begin(), lines.end());
  TrimOldest(p.domainLog, p.shownCount, RActivityPayload::kMaxDomainLog);
  cache.Post(kMsgPayloadReady, 3, target);
  if (again) cache.SendNodeRequest(target, kReqGetDomainLog, {});
}

void OnSpyLog(RSetupCache& cache, const FTPCommandBlock& block) {
  if (block.Code != 900) return;
  std::vector<std::string> lines, files;
  std::int32_t target = 0;
  std::string session;
  for (const auto& kv : Pairs(block)) {
    if (SameNoCase(kv[0], "Line")) lines.push_back(kv[1]);
    else if (SameNoCase(kv[0], "File")) files.push_back(kv[1]);
    else if (SameNoCase(kv[0], "ID")) target = ReadDecimal(kv[1]);
    else if (SameNoCase(kv[0], "User")) session = kv[1];
  }
  if (target <= 0 || !IsActivityNode(cache.tree().GetNodeType(target))) return;
  auto* p = dynamic_cast<RActivityPayload*>(cache.tree().GetPayload(target));
  if (p == nullptr) return;
  auto spy = std::find_if(p->spies.begin(), p->spies.end(), [&](const RSpy& s) { return s.session == session; });
  if (spy == p->spies.end()) return;
  spy->transfers.insert(spy->transfers.end(), files.begin(), files.end());
  spy->logLines.insert(spy->logLines.end(), lines.begin(), lines.end());
  TrimOldest(spy->logLines, spy->shownLines, RActivityPayload::kMaxSpyLines);
  TrimOldest(spy->transfers, spy->shownFiles, RActivityPayload::kMaxSpyLines);
}

void OnSysopMessage(RSetupCache& cache, const FTPCommandBlock& block) {
  if (block.Code != 900) return;
  RSysopMes m;
  std::string domain;
  for (const auto& kv : Pairs(block)) {
    if (SameNoCase(kv[0], "User")) m.user = kv[1];
    else if (SameNoCase(kv[0], "Line")) m.line = kv[1];
    else if (SameNoCase(kv[0], "Server")) m.server = kv[1];
    else if (SameNoCase(kv[0], "UserID")) m.session = ReadDecimal(kv[1]);
    else if (SameNoCase(kv[0], "Time")) m.time = ReadDecimal64(kv[1]);
    else if (SameNoCase(kv[0], "Domain")) domain = kv[1];
  }
  auto* payload = cache.tree().PayloadAs<RSysMesPayload>(cache.messages_node(), kNodeMessages);
  if (payload == nullptr) return;
  const std::vector<std::string> fields = SplitBarFields(domain);
  if (fields.size() > 2) {
    m.domainAddress = fields[0];
    m.domainPort = ReadDecimal(fields[1]);
    m.domainName = fields[2];
  }
  m.node = block.NodeID;
  if (m.node > 0) m.server = cache.tree().GetNodeName(m.node);
  if (!m.user.empty()) {
    for (char& c : m.user) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (m.user[0] >= 'a' && m.user[0] <= 'z') m.user[0] = static_cast<char>(m.user[0] - 'a' + 'A');
  }
  // Bounded: a user who sends message after message cannot grow it forever.
  constexpr std::size_t kMaxKept = 1000;
  if (payload->messages.size() >= kMaxKept) payload->messages.erase(payload->messages.begin());
  payload->messages.push_back(std::move(m));
}

void OnDomainStat(RSetupCache& cache, const FTPCommandBlock& block) {
  const std::uint8_t type = cache.tree().GetNodeType(block.NodeID);
  if (block.Code != 900 || (type != kNodeServer && type != kNodeLocalServer)) return;
  std::int32_t id = -1;
  bool online = true;
  for (const auto& kv : Pairs(block)) {
    if (SameNoCase(kv[0], "ID")) id = ReadDecimal(kv[1]);
    else if (SameNoCase(kv[0], "Online")) online = kv[1] == "1";
  }
  const std::int32_t domains = cache.tree().FirstChildOfType(block.NodeID, kNodeDomains);
  if (domains == 0) return;
  NamedIds children;
  cache.tree().GetChildren(domains, &children);
  for (const auto& [name, child] : children) {
    auto* d = cache.tree().PayloadAs<RDomainPayload>(child, kNodeDomain);
    if (d == nullptr || d->DomainID != id) continue;
    d->offline = !online;
    break;
  }
  cache.Post(kMsgRepaintTree, 0, 0);
}

void OnServerStatus(RSetupCache& cache, const FTPCommandBlock& block) {
  const std::uint8_t type = cache.tree().GetNodeType(block.NodeID);
  if (block.Code != 900 || (type != kNodeServer && type != kNodeLocalServer)) return;
  auto* server = dynamic_cast<RServerPayload*>(cache.tree().GetPayload(block.NodeID));
  if (server == nullptr) return;
  for (const auto& kv : Pairs(block)) {
    if (!SameNoCase(kv[0], "Server")) continue;
    if (SameNoCase(kv[1], "Online")) server->serverState = 0;
    else if (SameNoCase(kv[1], "Offline")) server->serverState = 1;
    else if (SameNoCase(kv[1], "StopPending")) server->serverState = 2;
  }
}

std::string MessagesFileText(const RSysMesPayload& payload) {
  // A value cannot end its line early and start a forged block.
  auto clean = [](std::string v) {
    for (char& c : v)
      if (c == '\r' || c == '\n' || c == '\0') c = ' ';
    return v;
  };
  std::string text;
  for (std::size_t i = 0; i < payload.messages.size(); ++i) {
    const RSysopMes& m = payload.messages[i];
    if (i > 0) text += "\r\n";
    text += "User=" + clean(m.user) + "\r\nUserID=" + std::to_string(m.session) + "\r\nTime=" +
            std::to_string(m.time) + "\r\nLine=" + clean(m.line) + "\r\nServer=" + clean(m.server) +
            "\r\nDomain=" + clean(m.domainAddress) + "|" + std::to_string(m.domainPort) + "|" +
            clean(m.domainName) + "\r\n";
  }
  return text;
}

std::vector<FTPCommandBlock> MessagesFileBlocks(const std::string& text) {
  std::vector<std::string> lines;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      current += c;
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    lines.push_back(std::move(current));
    current.clear();
  }
  if (!current.empty()) lines.push_back(std::move(current));
  std::vector<FTPCommandBlock> blocks;
  for (std::size_t at = 0; at < lines.size();) {
    FTPCommandBlock b;
    b.Code = 900;
    while (at < lines.size()) {
      b.Lines.push_back(TrimText(lines[at++]));
      if (b.Lines.back().empty()) break;
    }
    blocks.push_back(std::move(b));
  }
  return blocks;
}
