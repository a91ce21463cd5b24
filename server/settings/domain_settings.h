// The settings of one domain: switches, message files, reply overrides,
// logging, limits, rule lists, dynamic address and the ODBC mapping.
//
// A plain value record copied between the store, the security layer, the
// sessions and the administration commands. Defaults are what a missing
// [Domain<ID>] section reads as for a settings-file domain; the reply
// overrides start empty and are filled from the reply catalogue on read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/settings/odbc_domain_val.h"

struct RDomainSettings {
  std::int32_t DomainID = 0;  // set by the hub; the key of its settings cache
  std::string IP;
  std::string IPPassive;
  std::string SignOn;
  std::string SignOff;
  std::string DirChangeMesFile;
  std::string DirChangeMesFile2;
  std::string LogIPDontLog;  // '|'-separated address patterns, no blanks
  std::string Logfile;
  std::string DynIPName;

  bool EncryptPasswords = true;
  bool NLSTListDirs = false;
  bool AutoHomedir = true;
  bool URLDecode = false;
  bool DynDNSEnable = false;
  bool MDTMCanChange = true;
  bool MDTMPastOnly = false;
  bool EnablePassive = true;
  bool Logging = false;
  bool LogSystemMes = true;
  bool LogSecurityMes = true;
  bool LogGETs = true;
  bool LogPUTs = true;
  bool LogIPNames = false;
  bool LogFTPCommands = false;
  bool LogFTPReplies = false;
  bool LogWinSock = false;
  bool LogAccessDLL = false;
  bool LogMaintenance = false;
  bool LogODBC = false;
  bool LogFileSystemMes = true;
  bool LogFileSecurityMes = true;
  bool LogFileGETs = true;
  bool LogFilePUTs = true;
  bool LogFileIPNames = false;
  bool LogFileFTPCommands = false;
  bool LogFileFTPReplies = false;
  bool LogFileWinSock = false;
  bool LogFileAccessDLL = false;
  bool LogFileMaintenance = false;
  bool LogFileODBC = false;

  std::int32_t MaxNrUsers = -1;    // -1 = no limit
  std::int32_t CacheTTL = 36000;   // seconds; at least 15
  std::uint8_t LogFileRotation = 0;  // 0 none, 1 day, 2 week, 3 month, 4 year

  std::vector<std::string> RatioFree;
  std::vector<std::string> IPAccess;  // "A|pattern" or "D|pattern"
  std::vector<std::string> VirPath;
  std::vector<std::string> Link;

  // Whole reply lines, code and blank included.
  std::string ReplyHello;
  std::string ReplyHelp;
  std::string ReplyNoAnon;
  std::string ReplyNoCredit;
  std::string ReplySYST;
  std::string ReplyTooMany;
  std::string ReplyDown;
  std::string ReplyOffline;

  RODBCDomainVal ODBC;

  bool operator==(const RDomainSettings&) const = default;
};
