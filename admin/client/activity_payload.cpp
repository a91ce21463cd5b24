/*
 * Turns the blocks an administration server sends into plain records, keeps the logs and messages
 * built from them within their caps, and converts messages to and from their file text. Each
 * parser checks the block's code first, 200 for a reply and 900 for a notification, and then reads
 * the key=value lines through Pairs. Text read from the messages file takes the same path:
 * MessagesFileBlocks gives its blocks code 900, so ParseSysopMessage accepts them like messages
 * that have just arrived.
 */
#include "admin/client/activity_payload.h"

#include <algorithm>

#include "admin/client/admin_codecs.h"

namespace {

using KeyValues = std::vector<std::vector<std::string>>;

// The block's lines split at their first '=', lines without a value left out.
KeyValues Pairs(const FTPCommandBlock& block) {
  KeyValues pairs;
  for (const std::string& line : block.Lines) {
    std::vector<std::string> kv = SplitKeyValue(line);
    // Callers read kv[1] without a check of their own, so a shorter result must not get through
    // here.
    if (kv.size() >= 2) pairs.push_back(std::move(kv));
  }
  return pairs;
}

// The values of every line with the key, in order.
std::vector<std::string> ValuesOf(const FTPCommandBlock& block, std::string_view key) {
  std::vector<std::string> values;
  for (auto& kv : Pairs(block))
    if (SameNoCase(kv[0], key)) values.push_back(std::move(kv[1]));
  return values;
}

// Appends more and drops the oldest lines past limit, moving the shown
// count down with them.
void AppendCapped(std::vector<std::string>& lines, std::int32_t& shown, const std::vector<std::string>& more,
                  std::size_t limit) {
  // Example with limit 2000: 1990 lines, all shown, get 30 more. The oldest 20 go and shown drops
  // from 1990 to 1970, so it still points at the first line not yet shown. If more lines are
  // dropped than were shown, the count stops at 0.
  lines.insert(lines.end(), more.begin(), more.end());
  if (lines.size() <= limit) return;
  const std::size_t extra = lines.size() - limit;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(extra));
  shown = std::max<std::int32_t>(0, shown - static_cast<std::int32_t>(extra));
}

}  // namespace

void RSpy::Add(const std::vector<std::string>& lines, const std::vector<std::string>& files) {
  AppendCapped(logLines, shownLines, lines, RActivityPayload::kMaxSpyLines);
  AppendCapped(transfers, shownFiles, files, RActivityPayload::kMaxSpyLines);
}

void RActivityPayload::AddDomainLog(const std::vector<std::string>& lines, bool restartLog) {
  // The old log must go before the append, or the lines that came with the restart would be lost
  // too. The restarted flag stays set until a user of the payload clears it.
  if (restartLog) {
    domainLog.clear();
    shownCount = 0;
    restarted = true;
  }
  AppendCapped(domainLog, shownCount, lines, kMaxDomainLog);
}

void RSysMesPayload::Add(RSysopMes message) {
  // Room is made before the append, so the list never passes the cap through this method; one
  // removal is enough because one message is added per call.
  if (messages.size() >= kMaxMessages) messages.erase(messages.begin());
  messages.push_back(std::move(message));
}

RActivityPayload& ActivityPayloadOf(RNodeTree& tree, std::int32_t node) {
  // The cast gives null both for a node without a payload and for one holding another payload
  // class, so both get a new one.
  if (auto* p = dynamic_cast<RActivityPayload*>(tree.GetPayload(node))) return *p;
  auto owned = std::make_unique<RActivityPayload>(tree.GetNodeType(node), tree.GetNodeName(node));
  RActivityPayload& p = *owned;
  (void)tree.SetPayload(node, std::move(owned));
  return p;
}

RStatusFigures ParseStatusInfo(const FTPCommandBlock& reply) {
  RStatusFigures s;
  s.ok = reply.Code == 200;
  if (!s.ok) return s;
  // A name's position here is its index in figures, so StatCurSockets fills figures[4]. The first
  // two places belong to StatBandwidth and are never compared, as the loop below starts at 2.
  static constexpr const char* kFigures[] = {"", "", "StatMaxSockets", "StatMaxUsers", "StatCurSockets",
                                             "StatAnonUsers", "StatTotalUsers", "StatTransfers"};
  for (const auto& kv : Pairs(reply)) {
    if (SameNoCase(kv[0], "StatBandwidth")) {
      s.figures[0] = ReadDecimal(kv[1]);
      const std::size_t bar = kv[1].find('|');
      // For "120|500" the second figure is read from "500"; without a bar it becomes -1, which
      // tells a missing number from a real 0.
      s.figures[1] = bar == std::string::npos ? -1 : ReadDecimal(std::string_view(kv[1]).substr(bar + 1));
      continue;
    }
    for (std::size_t i = 2; i < s.figures.size(); ++i)
      if (SameNoCase(kv[0], kFigures[i])) s.figures[i] = ReadDecimal(kv[1]);
  }
  return s;
}

std::optional<RStartupLog> ParseSessionLog(const FTPCommandBlock& reply) {
  // A 200 reply without any Line still gives a record, an empty one, so callers can tell an empty
  // log from a refused request.
  if (reply.Code != 200) return std::nullopt;
  return RStartupLog{ValuesOf(reply, "Line")};
}

std::optional<RSessionRows> ParseUserInfo(const FTPCommandBlock& reply) {
  if (reply.Code != 200) return std::nullopt;
  return RSessionRows{ValuesOf(reply, "Info")};
}

std::optional<RBlockedRows> ParseBanInfo(const FTPCommandBlock& reply) {
  if (reply.Code != 200) return std::nullopt;
  return RBlockedRows{ValuesOf(reply, "Info")};
}

std::vector<std::string> KeepResolvedNames(std::vector<std::string> fresh, const std::vector<std::string>& old) {
  for (std::string& entry : fresh) {
    const std::vector<std::string> fields = SplitBarFields(entry);
    // Only an entry of exactly three fields takes a name, which keeps the name in fourth place.
    if (fields.size() != 3) continue;
    for (const std::string& before : old) {
      const std::vector<std::string> was = SplitBarFields(before);
      // The first field is the match. With "A|x|y" fresh and "A|p|q|host" old, the entry becomes
      // "A|x|y|host"; old entries without a fourth field are passed over and the search goes on.
      if (was.size() > 3 && was[0] == fields[0]) {
        entry += "|" + was[3];
        break;
      }
    }
  }
  return fresh;
}

std::optional<RDomainLogNote> ParseDomainLog(const FTPCommandBlock& note) {
  if (note.Code != 900) return std::nullopt;
  RDomainLogNote n;
  for (auto& kv : Pairs(note)) {
    // Line may repeat and its values collect in order; for the other keys the last one wins.
    if (SameNoCase(kv[0], "Line")) n.lines.push_back(std::move(kv[1]));
    else if (SameNoCase(kv[0], "ID")) n.target = ReadDecimal(kv[1]);
    else if (SameNoCase(kv[0], "Reset")) n.again = kv[1] == "1";
    else if (SameNoCase(kv[0], "Restart")) n.restart = kv[1] == "1";
  }
  return n;
}

std::optional<RSpyLogNote> ParseSpyLog(const FTPCommandBlock& note) {
  if (note.Code != 900) return std::nullopt;
  RSpyLogNote n;
  for (auto& kv : Pairs(note)) {
    if (SameNoCase(kv[0], "Line")) n.lines.push_back(std::move(kv[1]));
    else if (SameNoCase(kv[0], "File")) n.files.push_back(std::move(kv[1]));
    else if (SameNoCase(kv[0], "ID")) n.target = ReadDecimal(kv[1]);
    else if (SameNoCase(kv[0], "User")) n.session = std::move(kv[1]);
  }
  return n;
}

std::optional<RSysopMes> ParseSysopMessage(const FTPCommandBlock& note) {
  if (note.Code != 900) return std::nullopt;
  RSysopMes m;
  std::string domain;
  for (const auto& kv : Pairs(note)) {
    if (SameNoCase(kv[0], "User")) m.user = kv[1];
    else if (SameNoCase(kv[0], "Line")) m.line = kv[1];
    else if (SameNoCase(kv[0], "Server")) m.server = kv[1];
    else if (SameNoCase(kv[0], "UserID")) m.session = ReadDecimal(kv[1]);
    else if (SameNoCase(kv[0], "Time")) m.time = ReadDecimal64(kv[1]);
    else if (SameNoCase(kv[0], "Domain")) domain = kv[1];
  }
  const std::vector<std::string> fields = SplitBarFields(domain);
  // The domain is taken as address, port and name together; with fewer than three fields all three
  // keep their defaults.
  if (fields.size() > 2) {
    m.domainAddress = fields[0];
    m.domainPort = ReadDecimal(fields[1]);
    m.domainName = fields[2];
  }
  m.node = note.NodeID;
  if (!m.user.empty()) {
    // Lowers everything first, then raises the first letter: "jOHN" becomes "John". Only ASCII
    // letters change, so the bytes of UTF-8 names stay whole.
    for (char& c : m.user) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (m.user[0] >= 'a' && m.user[0] <= 'z') m.user[0] = static_cast<char>(m.user[0] - 'a' + 'A');
  }
  return m;
}

std::optional<RDomainStatNote> ParseDomainStat(const FTPCommandBlock& note) {
  if (note.Code != 900) return std::nullopt;
  RDomainStatNote n;
  for (const auto& kv : Pairs(note)) {
    if (SameNoCase(kv[0], "ID")) n.domainId = ReadDecimal(kv[1]);
    else if (SameNoCase(kv[0], "Online")) n.online = kv[1] == "1";
  }
  return n;
}

std::optional<RServerStateNote> ParseServerStatus(const FTPCommandBlock& note) {
  if (note.Code != 900) return std::nullopt;
  std::optional<RServerStateNote> n;
  static constexpr const char* kStates[] = {"Online", "Offline", "StopPending"};
  for (const auto& kv : Pairs(note)) {
    if (!SameNoCase(kv[0], "Server")) continue;
    // The index in kStates is the state number, so "StopPending" gives 2.
    for (std::int32_t i = 0; i < 3; ++i)
      if (SameNoCase(kv[1], kStates[i])) n = RServerStateNote{i};
  }
  return n;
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
    // Each message already ends its last line, so this extra line end makes the empty line at
    // which MessagesFileBlocks splits.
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
    // A CR LF pair counts as one line end; counted as two it would add an empty line and split
    // every message.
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
      // The empty line ends the block and stays in it, where Pairs later ignores it.
      b.Lines.push_back(TrimText(lines[at++]));
      if (b.Lines.back().empty()) break;
    }
    blocks.push_back(std::move(b));
  }
  return blocks;
}
