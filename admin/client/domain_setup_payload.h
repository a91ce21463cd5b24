// RDomainSetupPayload: a domain's own settings (reply texts, behaviour and
// logging switches, limits, message files, passive address, rule lists),
// with its GETDOMAINSETUP reader and SETDOMAINSETUP writer.
// Owner: the domain settings node. Thread rule: the user-interface thread;
// the reader and writer are pure and run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "admin/client/command_block.h"
#include "admin/client/node_tree.h"

class RDomainSetupPayload : public RPayload {
 public:
  using RPayload::RPayload;
  bool local = false;
  std::string IPPassive, SignOnFile, SignOffFile, DirChangeMesFile, DirChangeMesFile2, Logfile, LogIPDontLog;
  std::string ReplyHello, ReplyHelp, ReplyNoAnon, ReplyNoCredit, ReplySYST, ReplyTooMany, ReplyDown, ReplyOffline;
  bool NLSTListDirs = false, AutoHomedir = true, EncryptPasswords = true, URLDecode = false, MDTMCanChange = true,
       MDTMPastOnly = false, EnablePassive = true, Logging = false;
  bool LogSystemMes = true, LogSecurityMes = true, LogGETs = true, LogPUTs = true, LogIPNames = false,
       LogFTPCommands = false, LogFTPReplies = false, LogWinSock = false, LogAccessDLL = false,
       LogMaintenance = false, LogODBC = false;
  bool LogFileSystemMes = true, LogFileSecurityMes = true, LogFileGETs = true, LogFilePUTs = true,
       LogFileIPNames = false, LogFileFTPCommands = false, LogFileFTPReplies = false, LogFileWinSock = false,
       LogFileAccessDLL = false, LogFileMaintenance = false, LogFileODBC = false;
  std::int32_t rotation = 0;  // 0 None, 1 Dayly, 2 Weekly, 3 Monthly, 4 Yearly
  std::int32_t MaxNrUsers = -1;
  std::int32_t CacheTTL = -1;
  std::vector<std::string> RatioFree, IPAccess, VirPath, Link;
};

// The payload a 200 reply to GETDOMAINSETUP describes; null for another
// code.
std::unique_ptr<RDomainSetupPayload> ParseDomainSetup(const FTPCommandBlock& reply);
// The lines of SETDOMAINSETUP after the scope lines.
std::vector<std::string> DomainSetupLines(const RDomainSetupPayload& payload);
// Carries the payload's EncryptPasswords into the loaded account payloads
// of its domain.
void SpreadEncryptPasswords(RNodeTree& tree, std::int32_t settingsNode, bool encrypt);
