// SERVERCOMMAND: the administrator acts on the running server. The
// Command key names the action, in this order of comparison (letter case
// ignored): StopNow, StopWaitUsers, StopWaitXfers, Online, Offline,
// UnBlockIP, BlockIP, FlushBlockIP, StopXfer, DomainOnline, DomainOffline,
// ODBCReload. Time (minutes for BlockIP, 15 when absent or below 1), ID
// (a session number for StopXfer, a domain ID for the domain actions) and
// IP (a client address) go with it.
//
// Only System administrators may use it, except that a Domain
// administrator may switch its own domain on and off and reload the ODBC
// accounts with its own domain's ID. Every input is checked before
// anything happens; then the answer is "220 Server command OK", whether or
// not the action found anything to act on. After StopNow's answer the
// administrator's connection closes.
//
// A handler of the command table; server thread only.
#pragma once

#include <cstdint>

#include "server/admin/admin_commands.h"

// A block lasts at most ten years; longer asks are held there.
inline constexpr std::int32_t kMaxBlockMinutes = 10 * 366 * 24 * 60;

void ServerCommand(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                   RAdminReply& reply);
