/*
 * Maps a log kind to its switch and category through a fixed table, searched by the kind's low
 * byte.
 */
#include "server/runtime/log_kinds.h"

#include <cstdint>

// The cast brings in the sign: 0x1FF is cut to 0xFF and becomes -1, which matches no row.
int LogKindByte(int kind) { return static_cast<std::int8_t>(kind & 0xff); }

const LogKindInfo* FindLogKind(int kind) {
  struct Row {
    int kind;
    LogKindInfo info;
  };
  // Static, so the pointer handed out stays valid after the call.
  static constexpr Row kRows[] = {
      {kLogKindSystem, {kLogSystem, 1}},
      {kLogKindSecurity, {kLogSecurity, 5}},
      {kLogKindCommand, {kLogFtpCommands, 2}},
      {kLogKindReply, {kLogFtpReplies, 6}},
      {kLogKindIpName, {kLogIpNames, 5}},
      {kLogKindUpload, {kLogPuts, 4}},
      {kLogKindDownload, {kLogGets, 3}},
      {kLogKindSocketTrace, {kLogWinSock, 7}},
      {kLogKindAccessDll, {kLogAccessDll, 8}},
      {kLogKindMaintenance, {kLogMaintenance, kLogCategoryMaintenance}},
      {kLogKindOdbc, {kLogOdbc, 7}},
  };
  const int byte = LogKindByte(kind);
  for (const Row& row : kRows) {
    if (row.kind == byte) return &row.info;
  }
  return nullptr;
}
