/*
 * Sends whole requests through Ask, as a given caller, and compares the reply lines exactly. The
 * server is a fake that holds the sessions a test adds and records the calls made to it, so the
 * tests also see what was done and in which order. Accounts are kept through hub_ and loaded again
 * to check bans and disabling. Most tests are tables of cases run in one loop, with SCOPED_TRACE
 * naming the failing case.
 */
#include "server/admin/session_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/admin/admin_test_support.h"
#include "server/admin/server_commands.h"

namespace {

using L = MaintenanceLevel;
using Lines = std::vector<std::string>;

// Domain 1 (0.0.0.0:21) holds bob and ann (group staff), eve (guests),
// the Group administrator admin (staff) and the System administrator
// root; domain 4 (10.0.0.1:21) holds carl.
class SessionCommandsTest : public AdminTest {
 protected:
  // The base class comes first, because Account needs hub_. Group names differ in case between the
  // accounts (STAFF, staff, Staff), so the Group cases pass only if names are compared without
  // regard to case.
  void SetUp() override {
    AdminTest::SetUp();
    Account("bob", 1, {"STAFF"});
    Account("ann", 1, {"staff"});
    Account("eve", 1, {"guests"});
    Account("admin", 1, {"ops", "Staff"}, L::Group);
    Account("root", 1, {"staff"}, L::System);
    Account("carl", 4, {"staff"});
  }
  // A failed ASSERT_TRUE returns from this helper only; SetUp goes on with the next account.
  void Account(const std::string& name, int domainId, Lines groups, L level = L::None) {
    RUserSettings u = User(name);
    u.Group = std::move(groups);
    u.Maintenance = level;
    if (name == "bob") {
      // SaveUser creates; bob of the fixture exists already.
      ASSERT_TRUE(hub_->SaveUser(u, "bob", domainId));
    } else {
      ASSERT_TRUE(hub_->SaveUser(u, "", domainId));
    }
  }
  // EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns a value; after
  // a failure the caller gets a default account.
  RUserSettings Load(const std::string& name, int domainId) {
    RUserSettings u;
    EXPECT_TRUE(hub_->LoadUser(u, name, domainId)) << name;
    return u;
  }
  // The session numbers in GETUSERINFO's reply.
  static std::string Numbers(const Lines& reply) {
    std::string out;
    for (const std::string& line : reply) {
      // Skips the four characters of "200-" or "200 ". A line that is no Info line is returned
      // whole, so one string can hold either the numbers or an error reply.
      if (line.compare(4, 5, "Info=") != 0) return line;
      std::size_t field = 0;
      std::size_t at = 0;
      // Each round moves past one '|'; after twenty of them the position is at the 21st field, the
      // session number.
      for (; field < 20; ++field) at = line.find('|', at) + 1;
      out += line.substr(at, line.find('|', at) - at) + " ";
    }
    return out;
  }
};

TEST_F(SessionCommandsTest, SessionListShowsWhatTheLevelMaySee) {
  // Written in capitals while the account is bob: the Group administrator must still find the
  // shared group.
  server_.AddSession(1, 1, "BOB");
  server_.AddSession(2, 1, "eve");
  server_.AddSession(3, 4, "carl");
  server_.AddSession(4, 0, "LocalAdministrator");
  server_.AddSession(5, 1, "");
  server_.AddSession(6, 1, "ann");
  server_.AddSession(7, 2, "x");
  // Session 7, the last one added, is in the list but its details can't be had, as if it ended in
  // between; no case may show it.
  server_.endedBeforeDetails.insert(server_.sessions.back().summary.SocketID);
  const std::string local = LocalPortKey();

  struct Case {
    RAdminCaller caller;
    Lines keys;
    std::string numbers;  // or the one reply line
  };
  const Case cases[] = {
      {Caller(L::System), {}, "1 2 3 5 6 "},
      {Caller(L::ReadOnly, 2), {}, "1 2 3 5 6 "},
      {Caller(L::Domain, 1), {}, "1 2 5 6 "},
      {Caller(L::Domain, 4), {}, "3 "},
      {Caller(L::Group, 1, "ADMIN"), {}, "1 6 "},
      {Caller(L::Group, 1, "eve"), {}, "2 "},
      {Caller(L::Group, 1, "nobody"), {}, "200 No users"},
      {Caller(L::Group, 2, "admin"), {}, "200 No users"},
      {Caller(static_cast<L>(6), 1), {}, "550 Access denied"},
      {Caller(L::System), {"IP=10.0.0.1", "PortNo=21"}, "3 "},
      {Caller(L::System), {"IP=10.0.0.1", "PortNo= +21x"}, "3 "},
      {Caller(L::Domain, 1), {"IP=10.0.0.1", "PortNo=21"}, "200 No users"},
      {Caller(L::System), {"IP=10.0.0.1"}, "1 2 3 5 6 "},
      {Caller(L::System), {"IP=10.0.0.1", "PortNo=-21"}, "1 2 3 5 6 "},
      {Caller(L::System), {"IP=127.0.0.1", local}, "1 2 3 5 6 "},
      {Caller(L::System), {"IP=10.0.0.2", "PortNo=21"}, "505 Domain not found"},
      {Caller(L::Domain, 1), {"IP=010.0.0.1", "PortNo=21"}, "505 Domain not found"},
      {Caller(L::Group, 1, "admin"), {"IP=10.0.0.1", "PortNo=22"}, "505 Domain not found"},
  };
  for (const Case& c : cases) {
    Lines request = {"GETUSERINFO"};
    request.insert(request.end(), c.keys.begin(), c.keys.end());
    SCOPED_TRACE(std::to_string(static_cast<int>(c.caller.level)) + " " + c.caller.userName + " " +
                 (c.keys.empty() ? "" : c.keys[0]));
    const Lines reply = Ask(c.caller, request);
    EXPECT_EQ(Numbers(reply), c.numbers);
    // A space after the code marks the last line of a reply; a '-' there would announce another.
    EXPECT_EQ(reply.back()[3], ' ');
  }
}

// Gives every field a value of its own, so that two swapped fields show up in the comparison.
TEST_F(SessionCommandsTest, SessionLineCarriesEveryFieldAndNoFreeTextBreaksIt) {
  FakeSession& s = server_.AddSession(42, 1, "bo|b");
  RClientInfoStr& d = s.details;
  d.UserName = "bo|b";
  d.LocalIP = "10.0.0.1";
  d.LocalPort = 21;
  d.State = 5;
  d.ClientIP = "192.168.1.9";
  d.ClientName = "host|name";
  // The '|' must become '!' and the CR and LF a space each, hence the two spaces before
  // "200-Info=forged" in the expected line; it stays one line.
  d.LastCommand = "RETR a|b\r\n200-Info=forged";
  d.CurrentDir = "C:\\ftp|x";
  d.TransferFile = "C:\\ftp|x\\f\nile";
  d.ConnectTime = 1700000000;
  // Together with UploadSpeed -1 below, this checks that negative counts are shown as 0.
  d.ConnectedSeconds = -5;
  d.Idle = 7;
  // Larger than 32 bits can hold, as CurrentSpeed below is larger than a signed 32-bit number:
  // both must come out unshortened.
  d.BytesUploaded = 5000000000LL;
  d.BytesDownloaded = 12;
  d.TransferBytes = 3;
  d.CurrentSpeed = 4000000000u;
  d.UploadSpeed = -1;
  d.DownloadSpeed = 99;
  d.PercentDone = 45;
  d.FilesUploaded = 2;
  d.FilesDownloaded = 3;
  d.QuotaOn = true;
  // 1.5, 100 and -0.25 have exact binary values, so their six decimals can be compared as text.
  d.QuotaUsed = 1.5f;
  d.QuotaMax = 100;
  d.RatioKind = 2;
  d.RatioCredit = -0.25f;
  d.TLS = true;
  d.CipherBits = 256;
  d.TLSReused = false;
  d.Cipher = "TLS_AES|256";
  d.ClientSoftware = "lftp|4";
  EXPECT_EQ(Ask(Caller(L::System), {"GETUSERINFO"}),
            Lines{"200 Info=bo!b|10.0.0.1:21|2|192.168.1.9|host!name|RETR a!b  200-Info=forged|C:\\ftp!x|"
                  "C:\\ftp!x\\f ile|1700000000|0|7|5000000000|12|4000000000|0|99|3|45|2|3|42|1|1.500000|"
                  "100.000000|2|-0.250000|1|256|0|TLS_AES!256|lftp!4"});
}

// Covers the seven states with a code of their own and, with 0, 11 and 13, the default on both
// sides of them.
TEST_F(SessionCommandsTest, ActivityCodeOfEachState) {
  const std::pair<int, const char*> states[] = {{0, "0"}, {4, "1"}, {5, "2"}, {6, "3"}, {7, "4"},
                                               {8, "5"}, {9, "6"}, {10, "7"}, {11, "0"}, {13, "0"}};
  for (const auto& [state, code] : states) {
    SCOPED_TRACE(state);
    server_.sessions.clear();
    server_.AddSession(1, 1, "bob").details.State = static_cast<std::uint8_t>(state);
    const Lines reply = Ask(Caller(L::System), {"GETUSERINFO"});
    ASSERT_EQ(reply.size(), 1u);
    // The 18 characters are "200 Info=", "bob|", ":0|", the one-digit code and a '|'. ":0" is the
    // empty local address and port 0 of a session whose details were not filled in.
    EXPECT_EQ(reply[0].substr(0, 18), std::string("200 Info=bob|:0|") + code + "|");
  }
}

// ---- KICKUSER

struct KickCase {
  const char* what;
  RAdminCaller caller;
  Lines keys;
  // Not owned: most rows point into the string ok of the test, which must outlive the table.
  const char* reply;
  // What the fake server must have recorded, in order; an empty list means the request touched
  // neither the block list nor a session.
  Lines calls;
};

TEST_F(SessionCommandsTest, KickTestsEverythingFirstThenActs) {
  const std::string ok = "200 User session kicked OK";
  const std::string never = std::to_string(kMaxBlockMinutes);
  // The fake's socket IDs are the session number plus 100, so "EndSession 101" and "KickSession 1"
  // concern the same session. ID=99 has no session: a plain kick or a block answers 200, but a ban
  // gets 505 because the domain would come from the session. A block is recorded ahead of the end
  // of the session. The ReadOnly case with ID=99 is refused even though there is no session for
  // the scope to test.
  const KickCase cases[] = {
      {"no ID", Caller(L::System), {}, "501 Syntax error in command or parameters", {}},
      {"ID 0", Caller(L::System), {"ID=0", "Type=Block", "IPMask=1.2.3.4"}, "501 Syntax error in command or parameters", {}},
      {"negative ID", Caller(L::System), {"ID=-3"}, "501 Syntax error in command or parameters", {}},
      {"ID without digits", Caller(L::System), {"ID=abc"}, "501 Syntax error in command or parameters", {}},
      {"no such session", Caller(L::System), {"ID=99"}, ok.c_str(), {}},
      {"no such session, block", Caller(L::Domain, 4), {"ID=99", "Type=block", "IPMask=1.2.3.4", "Time=30"},
       ok.c_str(), {"BlockIP 1.2.3.4 30"}},
      {"no such session, ban", Caller(L::System), {"ID=99", "Type=BanIP", "IPMask=1.*"}, "505 Domain not found", {}},
      {"ReadOnly", Caller(L::ReadOnly), {"ID=1"}, "550 Access denied", {}},
      {"ReadOnly may not block either", Caller(L::ReadOnly), {"ID=99", "Type=Block", "IPMask=1.2.3.4"},
       "550 Access denied", {}},
      {"plain kick", Caller(L::System), {"ID=1"}, ok.c_str(), {"EndSession 101"}},
      {"with a note", Caller(L::System), {"ID=1", "Note=bye\rnow"}, ok.c_str(), {"KickSession 1 bye now"}},
      {"Domain, other domain", Caller(L::Domain, 4), {"ID=1"}, "550 Access denied", {}},
      {"Domain, own domain", Caller(L::Domain, 1), {"ID=1"}, ok.c_str(), {"EndSession 101"}},
      {"Domain, a System administrator's session", Caller(L::Domain, 1), {"ID=3"}, "550 Access denied", {}},
      {"System, a System administrator's session", Caller(L::System), {"ID=3"}, ok.c_str(), {"EndSession 103"}},
      {"Group, shared group", Caller(L::Group, 1, "ADMIN"), {"ID=1"}, ok.c_str(), {"EndSession 101"}},
      {"Group, no shared group", Caller(L::Group, 1, "ADMIN"), {"ID=2"}, "550 Access denied", {}},
      {"Group, not logged in", Caller(L::Group, 1, "ADMIN"), {"ID=4"}, "550 Access denied", {}},
      {"block", Caller(L::System), {"ID=1", "Type=Block", "IPMask=10.1.1.1"}, ok.c_str(),
       {"BlockIP 10.1.1.1 15", "EndSession 101"}},
      {"block without address", Caller(L::System), {"ID=1", "Type=Block"}, ok.c_str(), {"EndSession 101"}},
      {"block for no time", Caller(L::System), {"ID=1", "Type=Block", "IPMask=10.1.1.1", "Time=0"}, ok.c_str(),
       {"EndSession 101"}},
      {"block held at its longest", Caller(L::System),
       {"ID=1", "Type=Block", "IPMask=10.1.1.1", "Time=99999999999999999999"}, ok.c_str(),
       {"BlockIP 10.1.1.1 " + never, "EndSession 101"}},
      {"block of no address", Caller(L::System), {"ID=1", "Type=Block", "IPMask=10.1.1"},
       "501 Syntax error in command or parameters", {}},
      {"a later unknown type leaves the block", Caller(L::System),
       {"ID=1", "Type=Block", "Type=Nothing", "IPMask=10.1.1.1"}, ok.c_str(),
       {"BlockIP 10.1.1.1 15", "EndSession 101"}},
      {"ban without an account", Caller(L::System), {"ID=4", "Type=BanIP", "IPMask=10.*"},
       "501 Syntax error in command or parameters", {}},
      {"ban without a pattern", Caller(L::System), {"ID=1", "Type=BanIP"},
       "501 Syntax error in command or parameters", {}},
      {"ban of a pattern that breaks the rule list", Caller(L::System), {"ID=1", "Type=BanIP", "IPMask=1|A"},
       "501 Syntax error in command or parameters", {}},
      {"disable an unknown account", Caller(L::System), {"ID=1", "Type=Disable", "User=nobody"},
       "505 User not found", {}},
      {"Group disables another account", Caller(L::Group, 1, "admin"), {"ID=1", "Type=Disable", "User=ann"},
       "550 Access denied", {}},
      {"Domain disables a System administrator", Caller(L::Domain, 1), {"ID=1", "Type=Disable", "User=root"},
       "550 Access denied", {}},
  };
  for (const KickCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Sessions and calls are set up anew for each case; the accounts are not, so a change by any
    // case would remain for the check after the loop.
    server_.sessions.clear();
    server_.calls.clear();
    server_.AddSession(1, 1, "bob");
    server_.AddSession(2, 1, "eve");
    server_.AddSession(3, 1, "root");
    server_.AddSession(4, 1, "");
    Lines request = {"KICKUSER"};
    request.insert(request.end(), c.keys.begin(), c.keys.end());
    EXPECT_EQ(Ask(c.caller, request), Lines{c.reply});
    EXPECT_EQ(server_.calls, c.calls);
  }
  // The ban and disable cases above are all refused, so no account may be disabled or hold an
  // address rule.
  for (const char* name : {"bob", "ann", "root"}) {
    EXPECT_FALSE(Load(name, 1).Disabled) << name;
    EXPECT_TRUE(Load(name, 1).IPAccess.empty()) << name;
  }
}

TEST_F(SessionCommandsTest, KickBansAndDisablesAccounts) {
  server_.AddSession(1, 1, "BOB");
  EXPECT_EQ(Ask(Caller(L::Group, 1, "admin"), {"KICKUSER", "ID=1", "Type=BanIP", "IPMask=192.168.*.*"}),
            Lines{"200 User session kicked OK"});
  // The new deny rule must stand first, ahead of the rule that admits every address. The ban was
  // asked for on session name BOB and has to reach the account bob.
  EXPECT_EQ(Load("bob", 1).IPAccess, (Lines{"D|192.168.*.*", "A|*.*.*.*"}));
  EXPECT_EQ(server_.calls, Lines{"EndSession 101"});

  server_.calls.clear();
  // Session 1 is still there, since the fake only records EndSession. The request kicks bob's
  // session but disables ann, whom User names; a Domain administrator may do that, a Group
  // administrator may not.
  EXPECT_EQ(Ask(Caller(L::Domain, 1), {"KICKUSER", "ID=1", "Type=Block", "Type=Disable", "IPMask=1.2.3.4",
                                       "User=Ann", "Note=gone"}),
            Lines{"200 User session kicked OK"});
  EXPECT_TRUE(Load("ann", 1).Disabled) << "the last type counts: no block";
  EXPECT_FALSE(Load("bob", 1).Disabled);
  EXPECT_EQ(server_.calls, Lines{"KickSession 1 gone"});
}

TEST_F(SessionCommandsTest, BlockListForSystemOnly) {
  EXPECT_EQ(Ask(Caller(L::System), {"GETBANINFO"}), Lines{"200 No banned IPs"});
  server_.bans = {{"1.2.3.4", 60, 3}};
  EXPECT_EQ(Ask(Caller(L::System), {"GETBANINFO", "IP=x"}), Lines{"200 Info=1.2.3.4|60|3"});
  server_.bans.push_back({"10.0.0.9", 0, 0});
  // With two entries the first line has '-' after the code and only the last has a space; an entry
  // with 0 seconds left is still listed.
  EXPECT_EQ(Ask(Caller(L::System), {"GETBANINFO"}), (Lines{"200-Info=1.2.3.4|60|3", "200 Info=10.0.0.9|0|0"}));
  for (L level : {L::Group, L::Domain, L::ReadOnly}) {
    EXPECT_EQ(Ask(Caller(level, 1), {"GETBANINFO"}), Lines{"550 Access denied"});
  }
}

// ---- SENDMESSAGE

TEST_F(SessionCommandsTest, MessagesReachTheSessionsTheLevelCovers) {
  server_.AddSession(1, 1, "bob");
  server_.AddSession(2, 1, "eve");
  server_.AddSession(3, 4, "carl");
  // Set in the summary, which is what the session queries hand out, so both the lookup by ID and
  // the full list must leave this session out.
  server_.AddSession(4, 1, "root").summary.Maintenance = true;
  server_.AddSession(5, 0, "LocalAdministrator");
  struct Case {
    const char* what;
    RAdminCaller caller;
    Lines keys;
    const char* reply;
    Lines sent;  // session numbers
  };
  const char* ok = "200 Message sent OK";
  // Session 5 of domain 0 does get messages from System and ReadOnly callers, although GETUSERINFO
  // hides it. An unknown ID is an error, but an existing session out of scope, a session in
  // maintenance mode or an empty text gives 200 with nothing sent.
  const Case cases[] = {
      {"no such session", Caller(L::System), {"ID=9", "Line=hi"}, "505 User not found", {}},
      {"one session", Caller(L::System), {"ID=2", "Line=hi"}, ok, {"2"}},
      {"all, no ID", Caller(L::System), {"Line=hi"}, ok, {"1", "2", "3", "5"}},
      {"all, ID 0", Caller(L::ReadOnly, 4), {"ID=0", "Line=hi"}, ok, {"1", "2", "3", "5"}},
      {"all, negative ID", Caller(L::System), {"ID=-3", "Line=hi"}, ok, {"1", "2", "3", "5"}},
      {"no text", Caller(L::System), {"ID=2"}, ok, {}},
      {"Domain, other domain's session", Caller(L::Domain, 4), {"ID=1", "Line=hi"}, ok, {}},
      {"Domain, all", Caller(L::Domain, 4), {"Line=hi"}, ok, {"3"}},
      {"Group, all", Caller(L::Group, 1, "admin"), {"Line=hi"}, ok, {"1"}},
      {"an administration session", Caller(L::System), {"ID=4", "Line=hi"}, ok, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.calls.clear();
    Lines request = {"SENDMESSAGE"};
    request.insert(request.end(), c.keys.begin(), c.keys.end());
    EXPECT_EQ(Ask(c.caller, request), Lines{c.reply});
    Lines expected;
    // Messages are addressed by session number, not by socket ID as EndSession is.
    for (const std::string& n : c.sent) expected.push_back("Message " + n + " hi");
    EXPECT_EQ(server_.calls, expected);
  }

  server_.calls.clear();
  // The second Line replaces the first, and its CR and LF become two spaces, so "214 forged" can't
  // start a reply line of its own.
  EXPECT_EQ(Ask(Caller(L::System), {"SENDMESSAGE", "ID=1", "Line=A", "Line=B\r\n214 forged"}),
            Lines{"200 Message sent OK"});
  EXPECT_EQ(server_.calls, Lines{"Message 1 B  214 forged"}) << "the last Line, one line";
}

}  // namespace
