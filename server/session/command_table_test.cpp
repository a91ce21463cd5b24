#include "server/session/command_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* line;
  std::uint8_t pending;
  bool loggedIn;
  bool maintenanceOnly;
  FtpCommand expected;
  std::size_t offset;
  std::uint8_t pendingAfter;
  bool restartCleared;
};

TEST(CommandTable, LinesReachTheirHandlers) {
  using C = FtpCommand;
  const Case cases[] = {
      // Prefix matching, any case.
      {"NOOP", 0, false, false, C::NOOP, 0, 0, false},
      {"noopx", 0, false, false, C::NOOP, 0, 0, false},
      {"PWDX", 0, true, false, C::PWD, 0, 0, false},
      {"xpwd", 0, true, false, C::PWD, 0, 0, false},
      {"NOO", 0, true, false, C::Unknown, 0, 0, false},
      {"HELLO", 0, true, false, C::Unknown, 0, 0, false},
      // The login barrier.
      {"PWD", 0, false, false, C::NotLoggedIn, 0, 0, false},
      {"FEAT", 0, false, false, C::FEAT, 0, 0, false},
      {"AUTH TLS", 0, false, false, C::AUTH, 0, 0, false},
      {"SYST", 0, false, false, C::SYST, 0, 0, false},
      {"USER bob", 0, false, false, C::USER, 0, 0, false},
      {"HELLO", 0, false, false, C::NotLoggedIn, 0, 0, false},
      // X forms are served as the plain verbs from the second character.
      {"XCWD /pub", 0, true, false, C::CWD, 1, 0, false},
      {"XRMD a", 0, true, false, C::RMD, 1, 0, false},
      {"XMKD a", 0, true, false, C::MKD, 1, 0, false},
      {"XCUP", 0, true, false, C::CDUP, 0, 0, false},
      {"P@SW", 0, true, false, C::PASV, 0, 0, false},
      // After REST: four commands keep the offset, others clear it.
      {"STOR f", 15, true, false, C::STOR, 0, 0, false},
      {"PASV", 15, true, false, C::PASV, 0, 0, false},
      {"NOOP", 15, true, false, C::NOOP, 0, 0, true},
      {"LIST", 15, true, false, C::LIST, 0, 0, true},
      // After RNFR: informational commands keep it, others end it.
      {"NOOP", 3, true, false, C::NOOP, 0, 3, false},
      {"RNTO b", 3, true, false, C::RNTO, 0, 3, false},
      {"PWD", 3, true, false, C::PWD, 0, 0, false},
      {"RNTO b", 0, true, false, C::RNTO, 0, 0, false},
      // Other pending states are left to the handlers.
      {"PASS x", 2, false, false, C::PASS, 0, 2, false},
      {"CWD /", 2, false, false, C::NotLoggedIn, 0, 2, false},
      // Maintenance-only sessions reach SITE MAINTENANCE and the open rows.
      {"SITE MAINTENANCE", 0, true, true, C::SITE, 0, 0, false},
      {"site maintenance", 0, true, true, C::SITE, 0, 0, false},
      {"SITE MSG hi", 0, true, true, C::Unknown, 0, 0, false},
      {"PWD", 0, true, true, C::Unknown, 0, 0, false},
      {"NOOP", 0, true, true, C::NOOP, 0, 0, false},
      {"SITE MAINTENANCE", 0, false, true, C::NotLoggedIn, 0, 0, false},
  };
  for (const Case& c : cases) {
    RDispatchState state{c.pending, c.loggedIn, c.maintenanceOnly};
    const RDispatchMatch match = MatchCommand(c.line, state);
    SCOPED_TRACE(testing::Message() << c.line << " pending " << int(c.pending) << " loggedIn " << c.loggedIn);
    EXPECT_STREQ(CommandName(match.command), CommandName(c.expected));
    EXPECT_EQ(match.offset, c.offset);
    EXPECT_EQ(state.pending, c.pendingAfter);
    EXPECT_EQ(match.restartCleared, c.restartCleared);
  }
}

// Every listed command is reached by its own verb once logged in: a
// command listed without a dispatch row would never run.
TEST(CommandTable, EveryListedCommandHasARow) {
  constexpr FtpCommand kListed[] = {
#define VELTO_FTP_COMMAND_LISTED(verb) FtpCommand::verb,
      VELTO_FTP_COMMANDS_ALL(VELTO_FTP_COMMAND_LISTED)
#undef VELTO_FTP_COMMAND_LISTED
  };
  for (FtpCommand command : kListed) {
    RDispatchState state{0, true, false};
    const std::string line = std::string(CommandName(command)) + " x";
    EXPECT_STREQ(CommandName(MatchCommand(line, state).command), CommandName(command)) << line;
  }
}

}  // namespace
