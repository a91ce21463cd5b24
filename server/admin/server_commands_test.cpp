#include "server/admin/server_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/admin/admin_test_support.h"

namespace {

using L = MaintenanceLevel;
using Lines = std::vector<std::string>;

// The replies are compared whole, so a changed code, wording or extra line fails the tests.
const Lines kOk = {"220 Server command OK"};
const Lines kSyntax = {"501 Syntax error in command or parameters"};
const Lines kDenied = {"550 Access denied"};

class ServerCommandTest : public AdminTest {
 protected:
  // Puts the command word before the given pairs and sends them as the caller, a System
  // administrator unless a test names another.
  Lines Command(const Lines& pairs, RAdminCaller caller = Caller(L::System)) {
    Lines request{"SERVERCOMMAND"};
    request.insert(request.end(), pairs.begin(), pairs.end());
    return Ask(std::move(caller), request);
  }
};

// Fills the three flags these commands change; the rest of RRunState keeps its defaults, so whole
// states can be compared.
RRunState State(bool users, bool transfers, bool offline) {
  RRunState s;
  s.stopWhenNoUsers = users;
  s.stopWhenNoTransfers = transfers;
  s.serverOffline = offline;
  return s;
}

TEST_F(ServerCommandTest, RunStateWordsMoveTheFlags) {
  struct Case {
    const char* word;
    RRunState before;
    RRunState after;
  };
  // The starting flags are chosen so that a missed change shows. StopWaitUsers starts with the
  // transfer flag set and must clear it, and Offline starts with a stop pending and must keep it.
  // The last two rows repeat words in another letter case.
  const Case cases[] = {
      {"StopWaitUsers", State(false, true, false), State(true, false, false)},
      {"StopWaitXfers", State(true, false, true), State(false, true, true)},
      {"Online", State(true, true, true), State(false, false, false)},
      {"Offline", State(true, false, false), State(true, false, true)},
      {"offline", State(false, false, false), State(false, false, true)},
      {"ONLINE", State(false, false, true), State(false, false, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    server_.state = c.before;
    EXPECT_EQ(Command({std::string("Command=") + c.word}), kOk);
    EXPECT_EQ(server_.state, c.after);
    // Run state words go through SetRunState, which leaves no entry in calls; an entry here would
    // mean that a direct action ran as well.
    EXPECT_TRUE(server_.calls.empty());
  }
  // Online leaves the clock's offline state alone.
  server_.state = State(false, false, true);
  // clockOffline is set by hand because no word of this command changes it. The check fails if
  // Carry builds a fresh state instead of altering a copy of the current one.
  server_.state.clockOffline = true;
  EXPECT_EQ(Command({"Command=Online"}), kOk);
  EXPECT_TRUE(server_.state.clockOffline);
}

TEST_F(ServerCommandTest, ActionsReachTheServer) {
  struct Case {
    Lines pairs;
    Lines calls;
  };
  // An empty calls list with an OK reply stands for a request that is valid but has nothing to act
  // on, such as BlockIP without an address. Time=99999999999 does not fit 32 bits and must still
  // end at the cap, 10 * 366 * 24 * 60 = 5270400 minutes.
  const Case cases[] = {
      {{"Command=StopNow"}, {"StopServer"}},
      {{"Command=BlockIP", "IP=192.0.2.7"}, {"BlockIP 192.0.2.7 15"}},
      {{"Command=BlockIP", "IP=192.0.2.7", "Time=0"}, {"BlockIP 192.0.2.7 15"}},
      {{"Command=BlockIP", "IP=192.0.2.7", "Time=-5"}, {"BlockIP 192.0.2.7 15"}},
      {{"Command=BlockIP", "IP=192.0.2.7", "Time=60"}, {"BlockIP 192.0.2.7 60"}},
      {{"Command=BlockIP", "IP=192.0.2.7", "Time=99999999999"},
       {"BlockIP 192.0.2.7 " + std::to_string(kMaxBlockMinutes)}},
      {{"Command=BlockIP"}, {}},
      {{"Command=UnBlockIP", "IP=10.0.0.1"}, {"UnblockIP 10.0.0.1"}},
      {{"Command=UnBlockIP"}, {}},
      {{"Command=FlushBlockIP"}, {"ClearBlockedIPs"}},
      {{"Command=StopXfer", "ID=12"}, {"AbortSessionTransfer 12"}},
      {{"Command=DomainOnline", "ID=4"}, {"SetDomainOnline 4 on"}},
      {{"Command=DomainOffline", "ID=4"}, {"SetDomainOnline 4 off"}},
      {{"Command=ODBCReload", "ID=2"}, {"ReloadOdbcAccounts"}},
      // The later of two keys wins; a word that names nothing leaves the
      // earlier one.
      {{"Command=StopNow", "Command=Restart"}, {"StopServer"}},
      {{"Command=FlushBlockIP", "Command=StopNow"}, {"StopServer"}},
      {{"ID=1", "Command=StopXfer", "ID=3"}, {"AbortSessionTransfer 3"}},
      {{"command=stopnow", "Other=1", "junk"}, {"StopServer"}},
  };
  for (const Case& c : cases) {
    // The trace shows the first pair and, where there is one, the second, so each row needs at
    // least one pair.
    SCOPED_TRACE(c.pairs.front() + (c.pairs.size() > 1 ? " " + c.pairs[1] : ""));
    server_.calls.clear();
    EXPECT_EQ(Command(c.pairs), kOk);
    EXPECT_EQ(server_.calls, c.calls);
    // The actions in this table go straight to the server, so the run state must still be the
    // default one.
    EXPECT_EQ(server_.state, RRunState{});
  }
}

TEST_F(ServerCommandTest, RefusalsChangeNothing) {
  struct Case {
    const char* what;
    Lines pairs;
    RAdminCaller caller;
    Lines reply;
  };
  // Rows whose caller is not System expect a denial even where the ID is missing as well, which
  // pins the order of the checks: unknown word, rights, ID, address. The address rows cover too
  // many parts, a part above 255, a leading blank and overlong text. Level 6 is cast in to show
  // that a level without a name gets no rights.
  const Case cases[] = {
      {"no command", {}, Caller(L::System), kSyntax},
      {"unknown word", {"Command=Restart"}, Caller(L::System), kSyntax},
      {"command with a blank", {"Command=StopNow "}, Caller(L::System), kSyntax},
      {"StopXfer without ID", {"Command=StopXfer"}, Caller(L::System), kSyntax},
      {"DomainOnline with ID 0", {"Command=DomainOnline", "ID=0"}, Caller(L::System), kSyntax},
      {"ODBCReload with ID -1", {"Command=ODBCReload", "ID=-1"}, Caller(L::System), kSyntax},
      {"BlockIP with no address", {"Command=BlockIP", "IP=not.an.address"}, Caller(L::System), kSyntax},
      {"BlockIP with a long text", {"Command=BlockIP", "IP=" + std::string(300, '1')}, Caller(L::System), kSyntax},
      {"BlockIP with a fifth part", {"Command=BlockIP", "IP=1.2.3.4.5"}, Caller(L::System), kSyntax},
      {"BlockIP above 255", {"Command=BlockIP", "IP=1.2.3.256"}, Caller(L::System), kSyntax},
      {"UnBlockIP with a blank", {"Command=UnBlockIP", "IP= 1.2.3.4"}, Caller(L::System), kSyntax},
      {"StopNow from Domain", {"Command=stopnow"}, Caller(L::Domain, 3), kDenied},
      {"StopXfer without ID from Domain", {"Command=StopXfer"}, Caller(L::Domain, 3), kDenied},
      {"other domain offline", {"Command=DomainOffline", "ID=4"}, Caller(L::Domain, 3), kDenied},
      {"own domain, no ID", {"Command=DomainOffline"}, Caller(L::Domain, 3), kDenied},
      {"BlockIP from ReadOnly", {"Command=BlockIP", "IP=1.2.3.4"}, Caller(L::ReadOnly), kDenied},
      {"Online from Group", {"Command=Online"}, Caller(L::Group, 3), kDenied},
      {"own domain from Group", {"Command=DomainOffline", "ID=3"}, Caller(L::Group, 3), kDenied},
      {"own domain from ReadOnly", {"Command=DomainOffline", "ID=3"}, Caller(L::ReadOnly, 3), kDenied},
      {"unknown level", {"Command=Online"}, Caller(static_cast<L>(6)), kDenied},
  };
  // Two flags start set, so that a refused request which resets the state or takes the server
  // online would show up in the comparison.
  server_.state = State(true, false, true);
  const RRunState before = server_.state;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Command(c.pairs, c.caller), c.reply);
    EXPECT_EQ(server_.state, before);
    // calls is not cleared between the cases, so a call that slipped through would fail its own
    // case and the ones after it.
    EXPECT_TRUE(server_.calls.empty());
  }
}

// The caller's domain and the ID are both 3, the one match that lets a Domain administrator
// through. Exactly one call per word shows that the action ran and ran once.
TEST_F(ServerCommandTest, DomainAdministratorsActOnTheirOwnDomain) {
  for (const char* word : {"DomainOffline", "DomainOnline", "ODBCReload"}) {
    SCOPED_TRACE(word);
    server_.calls.clear();
    EXPECT_EQ(Command({std::string("Command=") + word, "ID=3"}, Caller(L::Domain, 3)), kOk);
    EXPECT_EQ(server_.calls.size(), 1u);
  }
  // ODBCReload is the last word of the loop, so its call is the one left in calls. The entry
  // carries no domain ID, although the request had to give one.
  EXPECT_EQ(server_.calls.back(), "ReloadOdbcAccounts") << "every ODBC domain is reloaded";
}

// One client is kept through the whole test, since a notice depends on what that client was last
// told. Each Update gets a later time, and a push is expected when the status shown changes, not
// after each command.
TEST_F(ServerCommandTest, StatusNotificationFollowsTheRunState) {
  RManagerClient& client = Client(Caller(L::System));
  output_.pushes.clear();
  EXPECT_EQ(client.ProcessCommand({"SERVERCOMMAND", "Command=StopWaitUsers"}), kOk);
  client.Update(kNow);
  EXPECT_EQ(output_.pushes, (std::vector<Lines>{{"900-Type=Status", "900 Server=StopPending"}}));
  EXPECT_EQ(client.ProcessCommand({"SERVERCOMMAND", "Command=Offline"}), kOk);
  client.Update(kNow + 2);
  // Offline leaves the pending stop in place, so the status has not moved on from StopPending and
  // no second notice is due.
  EXPECT_EQ(output_.pushes.size(), 1u) << "still stop pending or offline";
  EXPECT_EQ(client.ProcessCommand({"SERVERCOMMAND", "Command=Online"}), kOk);
  client.Update(kNow + 4);
  // Online clears the pending stop and the offline flag together, so the next notice goes straight
  // from StopPending to Online.
  EXPECT_EQ(output_.pushes.back(), (Lines{"900-Type=Status", "900 Server=Online"}));
}

}  // namespace
