// RActivityPayload, RSpy, RSysopMes, RSysMesPayload: what the activity
// pages and the messages window show, and the handlers that fill it from
// the server: the replies to GETSTATUSINFO, GETSESSIONLOG, GETUSERINFO and
// GETBANINFO and the Status, DomainStat, DomainLog, SpyLog and SysopMessage
// notifications. Also the messages file VeltoMessages.txt.
// Owner: the activity and messages nodes. Thread rule: the user-interface
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "admin/client/command_block.h"
#include "admin/client/node_tree.h"

class RSetupCache;

struct RSpy {
  std::string session;  // matched against SpyLog's User value
  std::string user;
  std::int32_t shownLines = 0;
  std::int32_t shownFiles = 0;
  std::vector<std::string> logLines;  // at most kMaxSpyLines
  std::vector<std::string> transfers;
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
  using RPayload::RPayload;
  std::vector<RSysopMes> messages;
};

RActivityPayload& ActivityPayloadOf(RSetupCache& cache, std::int32_t node);

void ParseStatusInfo(RSetupCache& cache, const FTPCommandBlock& block);
void ParseSessionLog(RSetupCache& cache, const FTPCommandBlock& block);
void ParseUserInfo(RSetupCache& cache, const FTPCommandBlock& block);
void ParseBanInfo(RSetupCache& cache, const FTPCommandBlock& block);
void OnDomainLog(RSetupCache& cache, const FTPCommandBlock& block);
void OnServerStatus(RSetupCache& cache, const FTPCommandBlock& block);
void OnSpyLog(RSetupCache& cache, const FTPCommandBlock& block);
void OnSysopMessage(RSetupCache& cache, const FTPCommandBlock& block);
void OnDomainStat(RSetupCache& cache, const FTPCommandBlock& block);

// The messages file: six lines a message, an empty line between two.
std::string MessagesFileText(const RSysMesPayload& payload);
// The blocks the file holds, each handed to OnSysopMessage.
std::vector<FTPCommandBlock> MessagesFileBlocks(const std::string& text);
