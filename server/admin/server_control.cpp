/*
 * Derives one status word from the run flags, a pending stop taking precedence over either offline
 * flag.
 */
#include "server/admin/server_control.h"

std::string_view ServerStatusWord(const RRunState& state) {
  if (state.stopWhenNoUsers || state.stopWhenNoTransfers) return "StopPending";
  if (state.serverOffline || state.clockOffline) return "Offline";
  return "Online";
}

bool StopPendingOrOffline(const RRunState& state) { return ServerStatusWord(state) != "Online"; }
