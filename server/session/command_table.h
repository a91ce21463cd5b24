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

enum class FtpCommand : std::uint8_t {
  NotLoggedIn,  // the login barrier: 530
  Unknown,
  // Before the barrier.
  STOR, RETR, PORT, PASV, NOOP, STAT, SYST, REIN, QUIT, FEAT, HELP, USER, PASS, OPEN, AUTH, OPTS,
  PBSZ, PROT, CLNT, SSCN, RNTO,
  // Logged in.
  ACCT, CDUP, SMNT, ABOR, PWD, CCC, MDTM, SITE, DELE, REST, SIZE, RNFR, ALLO, APPE, STOU, LIST,
  NLST, MODE, STRU, TYPE, XCRC, CWD, RMD, MKD,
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
