// The dispatch table of the FTP commands: which handler a command line
// reaches, given the session's pending state and login.
//
// Lines are matched by prefix, letter case ignored, row by row in a fixed
// order; a line that only begins with a verb ("NOOPX") is served as that
// verb. Commands before the login barrier run in any state; the barrier
// answers 530 to everything below it until the session is logged in.
//
// Free functions over constant data; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Every command the session serves, one entry each. The verb names the
// FtpCommand value, the name CommandName prints and the session's handler
// (RFTPSComInterp::Cmd<verb>), so a new command is one entry here, its
// dispatch rows below the barrier or above it, and its handler. A command
// listed with H instead of X can be held by a hook library before it acts;
// the session's Finish<verb> is its second half, run when the library
// answers. Aliases (XPWD, XCWD, P@SW, ...) are rows in command_table.cpp,
// not commands.
#define VELTO_FTP_COMMANDS(X, H)                                                                               \
  /* Before the barrier. */                                                                                    \
  H(STOR) H(RETR) X(PORT) X(PASV) X(NOOP) X(STAT) X(SYST) X(REIN) X(QUIT) X(FEAT) X(HELP) X(USER) X(PASS)       \
  X(OPEN) X(AUTH) X(OPTS) X(PBSZ) X(PROT) X(CLNT) X(SSCN) H(RNTO)                                              \
  /* Logged in. */                                                                                             \
  X(ACCT) X(CDUP) X(SMNT) X(ABOR) X(PWD) X(CCC) X(MDTM) H(SITE) H(DELE) X(REST) X(SIZE) X(RNFR) X(ALLO)        \
  H(APPE) H(STOU) X(LIST) X(NLST) X(MODE) X(STRU) X(TYPE) X(XCRC) H(CWD) H(RMD) H(MKD)

// For a list user that treats both kinds alike.
#define VELTO_FTP_COMMANDS_ALL(X) VELTO_FTP_COMMANDS(X, X)

enum class FtpCommand : std::uint8_t {
  NotLoggedIn,  // the login barrier: 530
  Unknown,
#define VELTO_FTP_COMMAND_VALUE(verb) verb,
  VELTO_FTP_COMMANDS_ALL(VELTO_FTP_COMMAND_VALUE)
#undef VELTO_FTP_COMMAND_VALUE
};

// Pending states the table reads and changes.
inline constexpr std::uint8_t kPendingRename = 3;    // after RNFR
inline constexpr std::uint8_t kPendingRestart = 15;  // after REST

struct RDispatchState {
  std::uint8_t pending = 0;  // changed by the match: 15 and 3 end here
  bool loggedIn = false;
  bool maintenanceOnly = false;
};

struct RDispatchMatch {
  FtpCommand command = FtpCommand::Unknown;
  // Where the handler's view of the line starts: 1 for XCWD, XRMD and
  // XMKD, which are served as CWD, RMD and MKD.
  std::size_t offset = 0;
  // The line reached a command that ends a pending REST: the restart
  // offset goes back to 0.
  bool restartCleared = false;
};

// Matches line (already cut for dispatch) and updates state.pending the way
// the match does: a pending REST ends at every command (STOR, RETR, PORT
// and PASV keep its offset), a pending RNFR at every command below the
// informational ones other than RNTO.
RDispatchMatch MatchCommand(std::string_view line, RDispatchState& state);

// The verb of a command, for tests and messages.
const char* CommandName(FtpCommand command);
