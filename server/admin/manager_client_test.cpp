/*
 * Drives one administrator session, RManagerClient, and compares the text blocks it produces with
 * the expected ones. Blocks the session sends unasked start with 900 and land in output_.pushes,
 * while ProcessCommand returns its reply directly. A test creates a session, changes the server's
 * state or calls the hub's fan-out, often runs Update, and then reads the pushes. Creating a
 * session already pushes a status block, so tests clear the record before the step they measure.
 */
#include "server/admin/manager_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/admin/admin_error.h"
#include "server/admin/admin_reply.h"
#include "server/admin/admin_request.h"
#include "server/admin/admin_test_support.h"
#include "server/boundary/session_boundary.h"

namespace {

using L = MaintenanceLevel;
using Lines = std::vector<std::string>;

// In a block each line but the last has a hyphen after the code; a space there marks the last
// line.
const Lines kOnline = {"900-Type=Status", "900 Server=Online"};
const Lines kOffline = {"900-Type=Status", "900 Server=Offline"};
const Lines kStopPending = {"900-Type=Status", "900 Server=StopPending"};

// Adds nothing of its own: hub_, server_, output_, client_ and the helpers Client and Caller come
// from AdminTest.
class ManagerClientTest : public AdminTest {};

TEST_F(ManagerClientTest, LivesInTheHubsListAndStartsWithStatus) {
  RManagerClient& client = Client(Caller(L::System));
  const auto& clients = hub_->fanout().clients();
  EXPECT_NE(std::find(clients.begin(), clients.end(), &client), clients.end());
  EXPECT_EQ(output_.pushes, std::vector<Lines>{kOnline});

  // Only domain 2 is marked offline, so its broadcast says Online=0 and that for domain 4 says
  // Online=1. The status block sits at index 0, hence the indexes 1 and 2 below.
  server_.online[2] = false;
  hub_->fanout().BroadcastDomainStatus(2);
  hub_->fanout().BroadcastDomainStatus(4);
  EXPECT_EQ(output_.pushes.at(1), (Lines{"900-Type=DomainStat", "900-ID=2", "900 Online=0"}));
  EXPECT_EQ(output_.pushes.at(2), (Lines{"900-Type=DomainStat", "900-ID=4", "900 Online=1"}));

  // The reference client dangles from here on, so the check below looks only at the hub's list.
  client_.reset();
  EXPECT_TRUE(hub_->fanout().clients().empty()) << "no fan-out reaches a deleted session";
}

TEST_F(ManagerClientTest, StatusFollowsTheRunState) {
  struct Case {
    const char* what;
    RRunState atEntry;
    // An empty list of blocks means that this update must push nothing.
    std::vector<std::pair<RRunState, std::vector<Lines>>> updates;  // state, then what the update pushes
  };
  RRunState online;
  RRunState offline;
  offline.serverOffline = true;
  RRunState clock;
  clock.clockOffline = true;
  RRunState stopping;
  stopping.stopWhenNoUsers = true;
  // Both flags are set here to show that a waiting stop outranks offline: after StopPending has
  // been pushed, adding serverOffline changes nothing the administrator is told.
  RRunState stoppingOffline = stopping;
  stoppingOffline.serverOffline = true;
  // The block pushed on entry does not count as the offline notice: a session entered while
  // offline gets Offline again at its first update, then silence. One entered online gets no
  // repeat.
  const Case cases[] = {
      {"online, then offline once, then online", online,
       {{online, {}}, {offline, {kOffline}}, {offline, {}}, {online, {kOnline}}}},
      {"entered while offline: told twice", offline, {{offline, {kOffline}}, {offline, {}}}},
      {"clock offline counts as offline", clock, {{clock, {kOffline}}}},
      {"a stop waiting, then offline too: no new push", stopping,
       {{stopping, {kStopPending}}, {stoppingOffline, {}}, {online, {kOnline}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.state = c.atEntry;
    RManagerClient& client = Client(Caller(L::ReadOnly));
    // The round before may leave a block recorded, so a count of one here relies on Client()
    // starting from an empty record.
    ASSERT_EQ(output_.pushes.size(), 1u);
    EXPECT_EQ(output_.pushes[0][1], std::string("900 Server=") + std::string(ServerStatusWord(c.atEntry)));
    std::int64_t now = kNow;
    for (const auto& [state, expected] : c.updates) {
      output_.pushes.clear();
      server_.state = state;
      // Time moves on by two before each call, so the first update runs at kNow + 2 and the second
      // at kNow + 4.
      client.Update(now += 2);
      EXPECT_EQ(output_.pushes, expected);
    }
  }
}

// Rows of a test table: handlers that misbehave in each way a dispatcher
// must survive.
void AddsThenThrows(RManagerClient&, const RAdminRequest&, const RAdminCaller&, RAdminReply& reply) {
  // This line must not survive the throw: the expected reply is the single line "505 User not
  // found".
  reply.Add("Half", "done");
  throw RFTPException(kAdminUserNotFound);
}
void ThrowsOwnText(RManagerClient&, const RAdminRequest&, const RAdminCaller&, RAdminReply&) {
  // The exception's own text replaces the standard one. Its CR and LF each become a space, which
  // keeps the reply to one line: "501 Own  text" with two spaces.
  throw RFTPException(kAdminSyntaxError, "501 Own\r\ntext");
}
void ThrowsStd(RManagerClient&, const RAdminRequest&, const RAdminCaller&, RAdminReply& reply) {
  reply.Add("Half", "done");
  // The text "broken" stays out of the reply, which is the general "500 Unknown error".
  throw std::runtime_error("broken");
}
// An int is no std::exception, so a dispatcher needs a catch-all handler to survive this one.
void ThrowsOther(RManagerClient&, const RAdminRequest&, const RAdminCaller&, RAdminReply&) { throw 42; }
// An empty reply is answered with "500 Unknown error", so the administrator still gets a line
// back.
void AnswersNothing(RManagerClient&, const RAdminRequest&, const RAdminCaller&, RAdminReply&) {}
// Shows what the dispatcher hands on. For "echo more", "A=1", "junk" the command line is the whole
// first string, and Pairs is 2 because "junk" counts even without an equals sign.
void Echoes(RManagerClient&, const RAdminRequest& request, const RAdminCaller& caller, RAdminReply& reply) {
  reply.Add("Command", request.commandLine());
  reply.Add("Pairs", static_cast<std::int64_t>(request.pairs().size()));
  reply.Add("Domain", caller.domainId);
}

// Words are in capitals, yet "echo more" finds ECHO: the match ignores case and stops at the
// space. A row with a null handler is answered like a word that has no row.
constexpr RAdminCommandRow kTestRows[] = {
    {"ADDSTHENTHROWS", kAnyLevel, AddsThenThrows},
    {"THROWSOWNTEXT", kAnyLevel, ThrowsOwnText},
    {"THROWSSTD", kAnyLevel, ThrowsStd},
    {"THROWSOTHER", kAnyLevel, ThrowsOther},
    {"ANSWERSNOTHING", kAnyLevel, AnswersNothing},
    {"NOTBUILT", kAnyLevel, nullptr},
    {"SYSTEMONLY", kSystemOnly, Echoes},
    {"ECHO", kAnyLevel, Echoes},
};

TEST_F(ManagerClientTest, EveryFailureIsExactlyOneLine) {
  struct Case {
    std::vector<std::string> request;
    L level;
    Lines reply;
  };
  // kAnyLevel still shuts out None and values outside the enum such as 7. GETLOG and the empty
  // word have no row in kTestRows.
  const Case cases[] = {
      {{"ADDSTHENTHROWS"}, L::System, {"505 User not found"}},
      {{"THROWSOWNTEXT"}, L::System, {"501 Own  text"}},
      {{"THROWSSTD"}, L::System, {"500 Unknown error"}},
      {{"THROWSOTHER"}, L::System, {"500 Unknown error"}},
      {{"ANSWERSNOTHING"}, L::System, {"500 Unknown error"}},
      {{"NOTBUILT"}, L::System, {"500 Unknown command"}},
      {{"GETLOG"}, L::System, {"500 Unknown command"}},
      {{""}, L::System, {"500 Unknown command"}},
      {{"SYSTEMONLY"}, L::Group, {"550 Access denied"}},
      {{"SYSTEMONLY"}, L::ReadOnly, {"550 Access denied"}},
      {{"ECHO"}, L::None, {"550 Access denied"}},
      {{"ECHO"}, static_cast<L>(7), {"550 Access denied"}},
      {{"SYSTEMONLY"}, L::System, {"200-Command=SYSTEMONLY", "200-Pairs=0", "200 Domain=4"}},
      {{"echo more", "A=1", "junk"}, L::Domain, {"200-Command=echo more", "200-Pairs=2", "200 Domain=4"}},
  };
  for (const Case& c : cases) {
    // Reads request[0], so each case needs at least one string, even if it is empty.
    SCOPED_TRACE(c.request[0] + " at level " + std::to_string(static_cast<int>(c.level)));
    RManagerClient& client = Client(Caller(c.level, 4));
    // The follow-up ECHO gives three lines to an admitted level and one to a refused level. Its
    // test for refusal relies on ReadOnly having the highest value in the enum.
    EXPECT_EQ(client.ProcessCommand(c.request, kTestRows), c.reply);
    // The session answers the next request as usual.
    EXPECT_EQ(client.ProcessCommand({"ECHO"}, kTestRows).size(), c.level == L::None || c.level > L::ReadOnly ? 1u : 3u);
  }
}

TEST_F(ManagerClientTest, UnbuiltCommandsAreUnknownForNow) {
  RManagerClient& client = Client(Caller(L::System));
  for (const RAdminCommandRow& row : AdminCommandRows()) {
    // A command drops out of this check by itself once its row gets a handler.
    if (row.handler != nullptr) continue;
    SCOPED_TRACE(row.word);
    EXPECT_EQ(client.ProcessCommand({std::string(row.word)}), Lines{"500 Unknown command"});
  }
  // A last line starting with "200 " shows success, so the refusals above do not come from the
  // session or its level.
  EXPECT_EQ(client.ProcessCommand({"getserversetup"}).back().substr(0, 4), "200 ");
}

TEST_F(ManagerClientTest, UsersMessagesReachTheAdministratorsWhoMaySeeThem) {
  // Domain 1 holds the administrators and the senders.
  auto account = [&](const std::string& name, std::vector<std::string> groups) {
    RUserSettings u = User(name);
    u.Group = std::move(groups);
    // ASSERT_TRUE returns from the lambda only: a failed save is recorded, but the test carries
    // on.
    ASSERT_TRUE(hub_->SaveUser(u, "", 1));
  };
  // The Group cases log in as admin, who shares "staff" with carl's "STAFF" and has no group in
  // common with eve.
  account("admin", {"staff", "ops"});
  account("carl", {"Other", "STAFF"});
  account("eve", {"guests"});
  RDomainInfo one = Info(1);

  struct Case {
    const char* what;
    RAdminCaller caller;
    // In order: text, user name, user id, domain, time. So {"hi", "eve", 3, 1, 5} comes from
    // domain 1 at time 5.
    MsgStruc message;
    bool taken;
  };
  // The caller's own domain matters for Domain and Group but not for System or ReadOnly. Domain 9
  // does not exist, and its message is refused even for System.
  const Case cases[] = {
      {"System sees every domain", Caller(L::System, 0), {"hi", "eve", 3, 1, 5}, true},
      {"ReadOnly sees every domain", Caller(L::ReadOnly, 2), {"hi", "eve", 3, 1, 5}, true},
      {"Domain sees its own", Caller(L::Domain, 1), {"hi", "eve", 3, 1, 5}, true},
      {"Domain not another", Caller(L::Domain, 2), {"hi", "eve", 3, 1, 5}, false},
      {"Group shares a group in another case", Caller(L::Group, 1, "admin"), {"hi", "carl", 3, 1, 5}, true},
      {"Group shares no group", Caller(L::Group, 1, "admin"), {"hi", "eve", 3, 1, 5}, false},
      {"Group, other domain", Caller(L::Group, 2, "admin"), {"hi", "carl", 3, 1, 5}, false},
      {"Group not logged in", Caller(L::Group, 1, ""), {"hi", "carl", 3, 1, 5}, false},
      {"domain gone", Caller(L::System, 0), {"hi", "carl", 3, 9, 5}, false},
      {"unknown level", Caller(static_cast<L>(5), 1), {"hi", "carl", 3, 1, 5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RManagerClient& client = Client(c.caller);
    output_.pushes.clear();
    EXPECT_EQ(client.SendSysopMessage(c.message), c.taken);
    if (!c.taken) {
      EXPECT_TRUE(output_.pushes.empty());
      continue;
    }
    ASSERT_EQ(output_.pushes.size(), 1u);
    EXPECT_EQ(output_.pushes[0],
              (Lines{"900-Type=SysopMessage", "900-User=" + c.message.UserName, "900-UserID=3", "900-Time=5",
                     "900-Domain=" + one.IP + "|" + std::to_string(one.PortNo) + "|" + one.Name, "900 Line=hi"}));
  }
}

TEST_F(ManagerClientTest, KeptMessagesComeAtTheFirstUpdate) {
  // No session exists yet, so the hub keeps both messages, one for domain 1 and one for domain 2.
  hub_->fanout().PostSysopMessage({"for nobody yet", "bob", 3, 1, 5});
  hub_->fanout().PostSysopMessage({"a|b\r\nc", "eve", 4, 2, -7});
  ASSERT_EQ(hub_->fanout().keptMessages().size(), 2u);
  RManagerClient& client = Client(Caller(L::Domain, 2));
  output_.pushes.clear();
  client.Update(kNow);
  ASSERT_EQ(output_.pushes.size(), 1u);
  // Index 3 is the time line; the negative time -7 is sent as 0.
  EXPECT_EQ(output_.pushes[0].at(3), "900-Time=0");
  EXPECT_EQ(output_.pushes[0].back(), "900 Line=a|b  c");
  EXPECT_EQ(hub_->fanout().keptMessages().size(), 1u) << "the other domain's message waits";
  output_.pushes.clear();
  client.Update(kNow + 2);
  EXPECT_TRUE(output_.pushes.empty()) << "only the first update delivers";
}

TEST_F(ManagerClientTest, LogLinesOfWatchedDomainsFlowThroughTheHub) {
  RManagerClient& client = Client(Caller(L::System));
  auto screen = std::make_unique<VirtScreenStr>();
  screen->domainId = 2;
  screen->screenId = 11;
  // The expiry lies after the update at kNow, so the screen is still live when the lines are
  // delivered.
  screen->expiry = kNow + 600;
  client.screens().Add(std::move(screen));
  hub_->fanout().AddLogLine("[3] today - watched", 2);
  hub_->fanout().AddLogLine("[3] today - not watched", 1);
  // Clearing after the lines were added proves that the watched line leaves with Update and not
  // with AddLogLine.
  output_.pushes.clear();
  client.Update(kNow);
  EXPECT_EQ(output_.pushes, (std::vector<Lines>{
                                {"900-Type=DomainLog", "900-ID=11", "900-Line=[3] today - watched", "900 Restart=1"}}));
}

TEST_F(ManagerClientTest, SpyViewsGetLinesAndTransfers) {
  RManagerClient& client = Client(Caller(L::System));
  ASSERT_TRUE(client.spies().Watch(7, 1));
  ASSERT_TRUE(client.spies().Watch(7, 2)) << "a second view of the session takes its place";
  ASSERT_TRUE(client.spies().Watch(7, 0)) << "view number 0 keeps the one there";
  ASSERT_TRUE(client.spies().Watch(8, 3));
  EXPECT_EQ(client.spies().entries(), (std::vector<UserSpyStr>{{7, 2}, {8, 3}}));
  output_.pushes.clear();

  hub_->fanout().BroadcastSpyLog(7, {"C|RETR a|b", "R|226 done"});
  hub_->fanout().BroadcastSpyLog(8, {});
  ASSERT_EQ(output_.pushes.size(), 1u) << "each line once; nothing for no lines";
  EXPECT_EQ(output_.pushes[0], (Lines{"900-Type=SpyLog", "900-ID=2", "900-User=7", "900-Line=C|RETR a|b",
                                      "900 Line=R|226 done"}));

  output_.pushes.clear();
  // View 2 replaced view 1 for session 7, so this call pushes a block and the next one, for view
  // 1, pushes nothing.
  client.SendSpyLog(7, {"x"}, 2);
  client.SendSpyLog(7, {"x"}, 1);
  ASSERT_EQ(output_.pushes.size(), 1u) << "a view number picks its view";

  output_.pushes.clear();
  XferStruc upload;
  upload.path = "C:\\in|coming\\big.iso";
  // Larger than 4294967295, so a count cut to 32 bits would show up in the File line.
  upload.bytes = 5000000000ULL;
  upload.duration = 1234;
  upload.direction = 1;
  hub_->fanout().BroadcastSpyFile(8, upload);
  // Unlike an empty log, an empty transfer list is still sent, as a block that ends at the User
  // line. Session 9 has no view, so the call after this pushes nothing.
  client.SendSpyTransfers(8, {}, 3);
  client.SendSpyTransfers(9, {upload}, 0);
  EXPECT_EQ(output_.pushes,
            (std::vector<Lines>{
                {"900-Type=SpyLog", "900-ID=3", "900-User=8", "900 File=1|5000000000|1234|C:\\in!coming\\big.iso"},
                {"900-Type=SpyLog", "900-ID=3", "900 User=8"},
            }));
}

TEST_F(ManagerClientTest, SpyEntriesOfEndedSessionsGoAndTheLastWatcherSwitchesSpyingOff) {
  server_.AddSession(7, 1, "bob");
  server_.AddSession(8, 1, "carl");
  RManagerClient& first = Client(Caller(L::System));
  ASSERT_TRUE(first.spies().Watch(7, 1));
  ASSERT_TRUE(first.spies().Watch(8, 2));
  // Declared before second so that it is destroyed after it, even when an ASSERT leaves the test
  // early.
  RecordingOutput otherOutput;
  auto second = std::make_unique<RManagerClient>(*hub_, server_, otherOutput, Caller(L::ReadOnly));
  ASSERT_TRUE(second->spies().Watch(8, 5));

  // Session 7 ends: the next update drops its entry, and its lines reach
  // nobody any more.
  server_.sessions.erase(server_.sessions.begin());
  first.Update(kNow);
  EXPECT_EQ(first.spies().entries(), (std::vector<UserSpyStr>{{8, 2}}));
  output_.pushes.clear();
  hub_->fanout().BroadcastSpyLog(7, {"late"});
  EXPECT_TRUE(output_.pushes.empty());

  // The first administrator leaves; the second still watches session 8.
  server_.calls.clear();
  client_.reset();
  EXPECT_TRUE(server_.calls.empty());
  // With no watcher left, session 8 is switched off exactly once. Session 7 causes no call, as its
  // entry went at the update.
  second.reset();
  EXPECT_EQ(server_.calls, std::vector<std::string>{"SetSessionSpy 8 off"});
}

}  // namespace
