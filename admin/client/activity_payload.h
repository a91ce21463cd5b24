// RActivityPayload, RSpy, RSysopMes, RSysMesPayload: what the activity
// pages and the messages window show, with the caps that keep them
// bounded; and the records and parsers of what fills them: the replies to
// GETSTATUSINFO, GETSESSIONLOG, GETUSERINFO and GETBANINFO and the Status,
// DomainStat, DomainLog, SpyLog and SysopMessage notifications. Also the
// messages file VeltoMessages.txt.
// Owner: the activity and messages nodes. Thread rule: the user-interface
// thread; the parsers are pure and run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "admin/client/command_block.h"
#include "admin/client/node_tree.h"

struct RSpy {
  std::string session;  // matched against SpyLog's User value
  std::string user;
  std::int32_t shownLines = 0;
  std::int32_t shownFiles = 0;
  std::vector<std::string> logLines;   // at most kMaxSpyLines
  std::vector<std::string> transfers;  // at most kMaxSpyLines

  // Appends, dropping the oldest past the cap.
  void Add(const std::vector<std::string>& lines, const std::vector<std::string>& files);
};

class RActivityPayload : public RPayload {
 public:
  static constexpr std::size_t kMaxDomainLog = 2000;
  static constexpr std::size_t kMaxSpyLines = 500;
  using RPayload::RPayload;
  bool local = false;
  bool reset = true;      // the next GETDOMAINLOG carries Reset=1
  bool restart = true;    // the next GETDOMAINLOG carries Restart=1 (once)
  bool restarted = false; // a DomainLog announced a restart
  std::int32_t shownCount = 0;
  std::string filter;
  std::vector<std::string> sessions, startupLog, domainLog, blocked;
  std::vector<RSpy> spies;

  // Appends to the domain log (emptied first on a restart), dropping the
  // oldest past the cap.
  void AddDomainLog(const std::vector<std::string>& lines, bool restart);
};

struct RSysopMes {
  std::string line, user, domainAddress, domainName, server;
  std::int32_t domainPort = 0;
  std::int32_t session = 0;
  std::int32_t node = 0;  // 0: read from the messages file
  std::int64_t time = 0;
};

class RSysMesPayload : public RPayload {
 public:
  // A user who sends message after message cannot grow it forever.
  static constexpr std::size_t kMaxMessages = 1000;
  using RPayload::RPayload;
  std::vector<RSysopMes> messages;

  // Keeps the newest kMaxMessages.
  void Add(RSysopMes message);
};

// The node's activity payload, made when it has none.
RActivityPayload& ActivityPayloadOf(RNodeTree& tree, std::int32_t node);

// GETSTATUSINFO: StatBandwidth (two numbers), StatMaxSockets, StatMaxUsers,
// StatCurSockets, StatAnonUsers, StatTotalUsers, StatTransfers; ok only
// for code 200.
struct RStatusFigures {
  bool ok = false;
  std::array<std::int32_t, 8> figures{};
};
// The Line values of GETSESSIONLOG, the Info rows of GETUSERINFO and of
// GETBANINFO.
struct RStartupLog {
  std::vector<std::string> lines;
};
struct RSessionRows {
  std::vector<std::string> rows;
};
struct RBlockedRows {
  std::vector<std::string> rows;
};

struct RDomainLogNote {
  std::int32_t target = 0;  // the activity node that asked
  std::vector<std::string> lines;
  bool again = false;    // Reset=1: ask for more at once
  bool restart = false;  // Restart=1: the log starts over
};
struct RSpyLogNote {
  std::int32_t target = 0;
  std::string session;
  std::vector<std::string> lines, files;
};
struct RDomainStatNote {
  std::int32_t domainId = -1;
  bool online = true;
};
struct RServerStateNote {
  std::int32_t state = 0;  // 0 online, 1 offline, 2 stop pending
};

RStatusFigures ParseStatusInfo(const FTPCommandBlock& reply);
// Nothing for a code other than 200.
std::optional<RStartupLog> ParseSessionLog(const FTPCommandBlock& reply);
std::optional<RSessionRows> ParseUserInfo(const FTPCommandBlock& reply);
std::optional<RBlockedRows> ParseBanInfo(const FTPCommandBlock& reply);
// Notifications; nothing for a code other than 900. A message's user name
// reads capitalised; its node is the block's.
std::optional<RDomainLogNote> ParseDomainLog(const FTPCommandBlock& note);
std::optional<RSpyLogNote> ParseSpyLog(const FTPCommandBlock& note);
std::optional<RSysopMes> ParseSysopMessage(const FTPCommandBlock& note);
std::optional<RDomainStatNote> ParseDomainStat(const FTPCommandBlock& note);
// Nothing also when no Server value names a known state.
std::optional<RServerStateNote> ParseServerStatus(const FTPCommandBlock& note);

// The blocked list of a reload: a name resolved for an address still
// blocked stays with it (as a fourth field).
std::vector<std::string> KeepResolvedNames(std::vector<std::string> fresh, const std::vector<std::string>& old);

// The messages file: six lines a message, an empty line between two.
std::string MessagesFileText(const RSysMesPayload& payload);
// The blocks the file holds, each read with ParseSysopMessage.
std::vector<FTPCommandBlock> MessagesFileBlocks(const std::string& text);
