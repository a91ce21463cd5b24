/*
 * Finds the command for a line by asking a fixed series of stages: the rows for a pending REST,
 * the open rows, a pending rename, the login and maintenance checks, and last the login rows. The
 * first stage that answers ends the search, so login and maintenance are consulted only for lines
 * the earlier stages left over. The caller's pending state is changed on the way, which makes the
 * order of the stages part of the result.
 */
#include "server/session/command_table.h"

#include <iterator>

#include "server/session/command_intake.h"

namespace {

// MatchCommand copies offset for login rows only; a nonzero offset in either of the other tables
// would have no effect.
struct Row {
  const char* verb;
  FtpCommand command;
  std::size_t offset;
};

// Served in every state and before login, in this order.
constexpr Row kOpenRows[] = {
    {"NOOP", FtpCommand::NOOP, 0}, {"STAT", FtpCommand::STAT, 0}, {"SYST", FtpCommand::SYST, 0},
    {"REIN", FtpCommand::REIN, 0}, {"QUIT", FtpCommand::QUIT, 0}, {"FEAT", FtpCommand::FEAT, 0},
    {"HELP", FtpCommand::HELP, 0}, {"USER", FtpCommand::USER, 0}, {"PASS", FtpCommand::PASS, 0},
    {"OPEN", FtpCommand::OPEN, 0}, {"AUTH", FtpCommand::AUTH, 0}, {"OPTS", FtpCommand::OPTS, 0},
    {"PBSZ", FtpCommand::PBSZ, 0}, {"PROT", FtpCommand::PROT, 0}, {"CLNT", FtpCommand::CLNT, 0},
    {"SSCN", FtpCommand::SSCN, 0},
};

// Served only to a logged-in session, in this order.
constexpr Row kLoginRows[] = {
    {"ACCT", FtpCommand::ACCT, 0}, {"CDUP", FtpCommand::CDUP, 0}, {"XCUP", FtpCommand::CDUP, 0},
    {"SMNT", FtpCommand::SMNT, 0}, {"PASV", FtpCommand::PASV, 0}, {"P@SW", FtpCommand::PASV, 0},
    {"ABOR", FtpCommand::ABOR, 0}, {"PWD", FtpCommand::PWD, 0},   {"XPWD", FtpCommand::PWD, 0},
    {"CCC", FtpCommand::CCC, 0},   {"MDTM", FtpCommand::MDTM, 0}, {"SITE", FtpCommand::SITE, 0},
    {"DELE", FtpCommand::DELE, 0}, {"REST", FtpCommand::REST, 0}, {"SIZE", FtpCommand::SIZE, 0},
    {"RNTO", FtpCommand::RNTO, 0}, {"RNFR", FtpCommand::RNFR, 0}, {"ALLO", FtpCommand::ALLO, 0},
    {"STOR", FtpCommand::STOR, 0}, {"APPE", FtpCommand::APPE, 0}, {"STOU", FtpCommand::STOU, 0},
    {"RETR", FtpCommand::RETR, 0}, {"LIST", FtpCommand::LIST, 0}, {"NLST", FtpCommand::NLST, 0},
    {"MODE", FtpCommand::MODE, 0}, {"STRU", FtpCommand::STRU, 0}, {"PORT", FtpCommand::PORT, 0},
    {"TYPE", FtpCommand::TYPE, 0}, {"XCRC", FtpCommand::XCRC, 0}, {"CWD", FtpCommand::CWD, 0},
    {"RMD", FtpCommand::RMD, 0},   {"MKD", FtpCommand::MKD, 0},   {"XCWD", FtpCommand::CWD, 1},
    {"XRMD", FtpCommand::RMD, 1},  {"XMKD", FtpCommand::MKD, 1},
};

// A pending REST leaves its offset to these four.
constexpr Row kRestartRows[] = {
    {"STOR", FtpCommand::STOR, 0}, {"RETR", FtpCommand::RETR, 0},
    {"PORT", FtpCommand::PORT, 0}, {"PASV", FtpCommand::PASV, 0},
};

// The first matching row wins, so a verb that begins with another row's verb must stand above it
// to be reached. The result points into a constant table and stays valid; nullptr means that no
// row matched.
template <std::size_t N>
const Row* FindRow(std::string_view line, const Row (&rows)[N]) {
  for (const Row& row : rows)
    if (StartsWithNoCase(line, row.verb)) return &row;
  return nullptr;
}

}  // namespace

RDispatchMatch MatchCommand(std::string_view line, RDispatchState& state) {
  RDispatchMatch match;
  if (state.pending == kPendingRestart) {
    // The state is cleared before the lookup, so REST lasts for one line whether or not a row
    // matches.
    state.pending = 0;
    if (const Row* row = FindRow(line, kRestartRows)) {
      match.command = row->command;
      return match;
    }
    // The line is still matched below: NOOP after REST returns NOOP with this flag set.
    match.restartCleared = true;
  }
  // This lookup stands before the rename check, so NOOP between RNFR and RNTO leaves pending at 3.
  if (const Row* row = FindRow(line, kOpenRows)) {
    match.command = row->command;
    return match;
  }
  if (state.pending == kPendingRename) {
    // RNTO leaves pending at 3 for the caller; any other line that gets here ends the rename, even
    // if the login check then refuses it.
    if (StartsWithNoCase(line, "RNTO")) {
      match.command = FtpCommand::RNTO;
      return match;
    }
    state.pending = 0;
  }
  if (!state.loggedIn) {
    match.command = FtpCommand::NotLoggedIn;
    return match;
  }
  // A line that passes still needs a row below, where it matches SITE.
  if (state.maintenanceOnly && !StartsWithNoCase(line, "SITE MAINTENANCE")) {
    match.command = FtpCommand::Unknown;
    return match;
  }
  // Without a matching row the defaults stand: Unknown, offset 0.
  if (const Row* row = FindRow(line, kLoginRows)) {
    match.command = row->command;
    match.offset = row->offset;
  }
  return match;
}

const char* CommandName(FtpCommand command) {
  // The names are indexed by enum value: the first two stand for NotLoggedIn and Unknown, and the
  // rest come from the same list as the enum. A value added outside that list needs its name at
  // the same position here.
  static constexpr const char* kNames[] = {
      "(not logged in)",
      "(unknown)",
#define VELTO_FTP_COMMAND_NAME(verb) #verb,
      VELTO_FTP_COMMANDS_ALL(VELTO_FTP_COMMAND_NAME)
#undef VELTO_FTP_COMMAND_NAME
  };
  const auto index = static_cast<std::size_t>(command);
  return index < std::size(kNames) ? kNames[index] : "?";
}
