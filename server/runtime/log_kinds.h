// The log kinds: which per-domain switch lets a kind through to the screen
// and to the file, and the category printed at the head of its lines.
//
// Plain data, any thread.
#pragma once

// One switch per kind family; each domain holds a screen and a file switch
// for every entry (LogSystemMes / LogFileSystemMes and so on).
enum LogSwitch : int {
  kLogSystem,
  kLogSecurity,
  kLogGets,
  kLogPuts,
  kLogIpNames,
  kLogFtpCommands,
  kLogFtpReplies,
  kLogWinSock,
  kLogAccessDll,
  kLogMaintenance,
  kLogOdbc,
  kLogSwitchCount
};

// The kinds callers pass to LogMessage.
enum LogKind : int {
  kLogKindSystem = 2,
  kLogKindSecurity = 3,
  kLogKindCommand = 4,
  kLogKindReply = 5,
  kLogKindIpName = 6,
  kLogKindUpload = 7,
  kLogKindDownload = 9,
  kLogKindStartUp = 18,  // the start-up log only
  kLogKindSocketTrace = 21,
  kLogKindAccessDll = 22,
  kLogKindMaintenance = 49,
  kLogKindOdbc = 50,
};

constexpr int kLogCategoryMaintenance = 9;

struct LogKindInfo {
  LogSwitch logSwitch;
  int category;
};

// Only the low byte of a kind counts, read as a signed byte (0x112 acts as
// 18). Null for kinds that log nothing, and for the start-up kind, which
// has no switch.
const LogKindInfo* FindLogKind(int kind);
// The low byte as the signed value the table is keyed by.
int LogKindByte(int kind);
