// The server-wide reports: GETSTATUSINFO (eight figures of the running
// server, for every level), GETDIRCACHEINFO (the listing cache's hit ratio
// and its live slots, for System and ReadOnly administrators),
// DIRCACHEFLUSH (empties the listing cache; System only) and GETSESSIONLOG
// (the start-up log beside the program, for System and ReadOnly
// administrators). None of them reads a key of the request.
//
//   GETSTATUSINFO    -> 200-StatBandwidth=<in>|<out> ... 200-StatAnonUsers=<n>, 200 StatPendingCloses=<n>
//   GETDIRCACHEINFO  -> 200-CacheHitRatio=<n>, 200-CacheEntry=<hits>|<idle>|<lines>|<path>|<user>|<domain> ...
//   DIRCACHEFLUSH    -> 200 Dir listing cache flushed
//   GETSESSIONLOG    -> 200-Line=<text> ... 200 Logfile=<path>
//
// The start-up log is read on the server thread, so only its newest part
// is sent: at most kSessionLogBytes of the file's end and kSessionLogLines
// lines.
//
// Handlers of the command table; server thread only.
#pragma once

#include <cstddef>

#include "server/admin/admin_commands.h"

inline constexpr std::size_t kSessionLogBytes = 512 * 1024;
inline constexpr std::size_t kSessionLogLines = 10000;
// A log line is sent in pieces of at most this many characters.
inline constexpr std::size_t kSessionLogPiece = 2047;

void GetStatusInfo(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                   RAdminReply& reply);
void GetDirCacheInfo(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                     RAdminReply& reply);
void DirCacheFlush(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                   RAdminReply& reply);
void GetSessionLog(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                   RAdminReply& reply);
