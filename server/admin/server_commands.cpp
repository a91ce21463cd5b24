/*
 * Turns one administrator request into one action on the running server. ReadArgs gathers the keys
 * and finds the action's row in kActions, and the row's flags then steer the checks in
 * ServerCommand. Carry runs after the last check has passed, so a refused request leaves the
 * server as it was. Refusals leave as exceptions, and the success reply is written last.
 */
#include "server/admin/server_commands.h"

#include <array>
#include <string>

#include "server/admin/admin_error.h"
#include "server/admin/admin_reply.h"
#include "server/admin/admin_request.h"
#include "server/admin/manager_client.h"
#include "server/admin/server_control.h"

namespace {

enum class Action {
  kNone,
  kStopNow,
  kStopWaitUsers,
  kStopWaitXfers,
  kOnline,
  kOffline,
  kUnBlockIP,
  kBlockIP,
  kFlushBlockIP,
  kStopXfer,
  kDomainOnline,
  kDomainOffline,
  kODBCReload,
};

// The flags are the whole policy of an action: ServerCommand and MayUse read them and do not look
// at the action itself, so a new row must set them with care.
struct ActionRow {
  const char* word;
  Action action;
  bool ownDomain;  // a Domain administrator may use it with its own domain's ID
  bool needsId;    // ID must be above 0
  bool takesIp;
};

constexpr auto kActions = std::to_array<ActionRow>({
    {"StopNow", Action::kStopNow, false, false, false},
    {"StopWaitUsers", Action::kStopWaitUsers, false, false, false},
    {"StopWaitXfers", Action::kStopWaitXfers, false, false, false},
    {"Online", Action::kOnline, false, false, false},
    {"Offline", Action::kOffline, false, false, false},
    {"UnBlockIP", Action::kUnBlockIP, false, false, true},
    {"BlockIP", Action::kBlockIP, false, false, true},
    {"FlushBlockIP", Action::kFlushBlockIP, false, false, false},
    {"StopXfer", Action::kStopXfer, false, true, false},
    {"DomainOnline", Action::kDomainOnline, true, true, false},
    {"DomainOffline", Action::kDomainOffline, true, true, false},
    {"ODBCReload", Action::kODBCReload, true, true, false},
});

constexpr std::int32_t kDefaultBlockMinutes = 15;

struct Args {
  const ActionRow* row = nullptr;
  std::int32_t time = kDefaultBlockMinutes;
  std::int32_t id = 0;
  std::string ip;
};

// Reads the pairs in order, so a later Time, ID or IP replaces an earlier one. row stays null when
// no Command value names an action, and ServerCommand refuses that.
Args ReadArgs(const RAdminRequest& request) {
  Args args;
  for (const RAdminPair& pair : request.pairs()) {
    if (KeyIs(pair.key, "Command")) {
      // A word that names no action leaves an earlier one standing.
      for (const ActionRow& row : kActions) {
        if (!KeyIs(pair.value, row.word)) continue;
        args.row = &row;
        break;
      }
    } else if (KeyIs(pair.key, "Time")) {
      args.time = AdminInt32(pair.value);
    } else if (KeyIs(pair.key, "ID")) {
      args.id = AdminInt32(pair.value);
    } else if (KeyIs(pair.key, "IP")) {
      args.ip = pair.value;
    }
  }
  // Time is put in range whatever the action, so 0 and -5 both become 15 and Carry can pass it on
  // unchecked.
  if (args.time < 1) args.time = kDefaultBlockMinutes;
  if (args.time > kMaxBlockMinutes) args.time = kMaxBlockMinutes;
  return args;
}

// A Domain administrator who sends no ID is refused too: id stays 0, which does not equal a
// domainId such as 3.
bool MayUse(const ActionRow& row, const Args& args, const RAdminCaller& caller) {
  if (caller.level == MaintenanceLevel::System) return true;
  return caller.level == MaintenanceLevel::Domain && row.ownDomain && args.id == caller.domainId;
}

// Works on a copy of the run state. Cases that change flags break and reach SetRunState at the
// end, while cases that call the server directly return before it. Flags a case does not name keep
// their values.
void Carry(Action action, const Args& args, RServerControl& server) {
  RRunState state = server.runState();
  switch (action) {
    case Action::kStopNow:
      server.StopServer();
      return;
    case Action::kStopWaitUsers:
      state.stopWhenNoUsers = true;
      state.stopWhenNoTransfers = false;
      break;
    case Action::kStopWaitXfers:
      state.stopWhenNoUsers = false;
      state.stopWhenNoTransfers = true;
      break;
    case Action::kOnline:
      state.stopWhenNoUsers = state.stopWhenNoTransfers = state.serverOffline = false;
      break;
    case Action::kOffline:
      state.serverOffline = true;
      break;
    case Action::kUnBlockIP:
      if (!args.ip.empty()) server.UnblockIP(args.ip);
      return;
    case Action::kBlockIP:
      if (!args.ip.empty()) server.BlockIP(args.ip, args.time);
      return;
    case Action::kFlushBlockIP:
      server.ClearBlockedIPs();
      return;
    case Action::kStopXfer:
      // The row's needsId has already refused IDs below 1, so the cast cannot turn a negative
      // number into a large session number.
      server.AbortSessionTransfer(static_cast<std::uint32_t>(args.id));
      return;
    case Action::kDomainOnline:
    case Action::kDomainOffline:
      server.SetDomainOnline(args.id, action == Action::kDomainOnline);
      return;
    case Action::kODBCReload:
      server.ReloadOdbcAccounts();
      return;
    case Action::kNone:
      return;
  }
  server.SetRunState(state);
}

}  // namespace

void ServerCommand(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                   RAdminReply& reply) {
  const Args args = ReadArgs(request);
  if (args.row == nullptr) throw RFTPException(kAdminSyntaxError);
  const ActionRow& row = *args.row;
  // Rights come before the ID check, so a Domain administrator who sends StopXfer without an ID is
  // told of denied access, not of a syntax error.
  if (!MayUse(row, args, caller)) throw RFTPException(kAdminAccessDenied);
  if (row.needsId && args.id < 1) throw RFTPException(kAdminSyntaxError);
  // No address at all does nothing; a malformed one could never match the
  // block list, and its text would sit in it.
  if (row.takesIp && !args.ip.empty() && !IsDottedQuad(args.ip)) throw RFTPException(kAdminSyntaxError);
  Carry(row.action, args, client.server());
  // The connection is marked to end before the reply is written, so the administrator still gets
  // the 220 line.
  if (row.action == Action::kStopNow) client.EndAfterReply();
  reply.End(220, "Server command OK");
}
