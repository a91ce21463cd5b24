/*
 * Checks the request and notification tables through their public lookups. The first tests pin the
 * words and command lines, hold them against the server's own command table, and try the matching
 * of Type values. The last one builds reply blocks by hand, picks the parser from the table as a
 * client would, and inspects the variant it returns, so no connection is needed.
 */
#include "admin/client/request_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "admin/client/admin_codecs.h"
#include "server/admin/admin_commands.h"

namespace {

using Lines = std::vector<std::string>;

TEST(RequestTable, WordsOfEveryType) {
  struct Case {
    std::uint8_t type;
    const char* word;  // null: no row, never sent
    const char* line;
  };
  // The bare numbers 17, 24 and 47 are types without a row. The SERVERCOMMAND entries share one
  // word and differ only in their command line, so both columns must be compared.
  const Case cases[] = {
      {kReqReply, nullptr, ""},
      {kReqNotification, nullptr, ""},
      {kReqConnect, nullptr, ""},
      {kReqDisconnect, nullptr, ""},
      {17, nullptr, ""},
      {24, nullptr, ""},
      {kReqGetStatusInfo, "GETSTATUSINFO", ""},
      {kReqGetUserSpyLog, "GETUSERSPYLOG", ""},
      {kReqSetServerSetup, "SETSERVERSETUP", ""},
      {kReqMasterWizard, "MASTERWIZARD", ""},
      {kReqGetBanInfo, "GETBANINFO", ""},
      {kReqKickUser, "KICKUSER", ""},
      {kReqSendMessage, "SENDMESSAGE", ""},
      {kReqStopNow, "SERVERCOMMAND", "Command=StopNow"},
      {kReqOnline, "SERVERCOMMAND", "Command=Online"},
      {kReqUnBlockIP, "SERVERCOMMAND", "Command=UnBlockIP"},
      {kReqOdbcReload, "SERVERCOMMAND", "Command=ODBCReload"},
      {47, nullptr, ""},
  };
  for (const Case& c : cases) {
    const RRequestRow* row = FindRequestRow(c.type);
    if (c.word == nullptr) {
      EXPECT_EQ(row, nullptr) << int(c.type);
      continue;
    }
    // ASSERT leaves the test here, because the lines below dereference row.
    ASSERT_NE(row, nullptr) << int(c.type);
    EXPECT_EQ(row->word, c.word) << int(c.type);
    EXPECT_EQ(row->commandLine, c.line) << int(c.type);
  }
}

// The client's words cannot drift from the server's: every request the
// client sends is a row of the server's own command table, word for word
// (the server matches by prefix, so a longer word would still find a row),
// and the server has built it.
TEST(RequestTable, EveryWordIsARowOfTheServersCommandTable) {
  // Collects the types seen so far; insert reports false in second when a type is already there,
  // which catches a duplicate row that FindRequestRow would hide by returning the first.
  std::set<std::uint8_t> types;
  for (const RRequestRow& row : RequestRows()) {
    EXPECT_TRUE(types.insert(row.type).second) << "one row per type: " << int(row.type);
    const RAdminCommandRow* server = FindAdminCommand(row.word);
    ASSERT_NE(server, nullptr) << row.word;
    EXPECT_EQ(server->word, row.word);
    EXPECT_NE(server->handler, nullptr) << row.word;
  }
  // Pins the number of rows, so adding or removing a request type means changing this figure too.
  EXPECT_EQ(types.size(), 41u);
}

TEST(RequestTable, NotificationTypesIgnoreLetterCase) {
  for (const char* type : {"DomainLog", "status", "SPYLOG", "SysopMessage", "domainstat"})
    EXPECT_NE(FindNotificationRow(type), nullptr) << type;
  // Only a whole value matches: "Domain" is a mere beginning of two known types and "DomainLogs"
  // is one letter too long.
  for (const char* type : {"", "Domain", "DomainLogs", "Reply"}) EXPECT_EQ(FindNotificationRow(type), nullptr) << type;
}

// Builds a reply as a parser receives it. NodeID is fixed at 7 so that a check can tell whether
// the parser carried it over from the block.
FTPCommandBlock Block(std::uint8_t type, int code, Lines lines) {
  FTPCommandBlock b;
  b.Type = type;
  b.Code = code;
  b.NodeID = 7;
  b.Lines = std::move(lines);
  return b;
}

// Parsers read a reply alone, without a cache, tree or window: what each
// row's parser makes of a reply, and that a code it does not read changes
// nothing.
TEST(RequestTable, ParsersReadRepliesAlone) {
  struct Case {
    const char* what;
    std::uint8_t type;  // kReqNotification: by the Type line
    int code;
    Lines lines;
    // Takes the change by non-const reference. A std::get for an alternative the variant does not
    // hold throws, so naming the type in a check also tests which kind of change came back.
    std::function<void(RReplyChange&)> check;
  };
  const Case cases[] = {
      {"domain list", kReqGetDomainList, 200, {"Domain=Main|0.0.0.0|21|1|5|2|3|1|0", "Domain=Few|1|2", "Other=x"},
       [](RReplyChange& c) {
         auto& list = std::get<RDomainList>(c);
         // Three lines yield one domain: "Few" has only three fields and "Other" is a different
         // key. ASSERT guards the index below, but leaves only this lambda.
         ASSERT_EQ(list.domains.size(), 1u);
         EXPECT_EQ(list.domains[0]->name, "Main");
         // Fields are split at the bars: the fifth, 5, is the user count and the sixth, 2, the
         // storage.
         EXPECT_EQ(list.domains[0]->NoUsers, 5);
         EXPECT_EQ(list.domains[0]->storage, 2);
         EXPECT_TRUE(list.domains[0]->offline);
       }},
      {"no domains", kReqGetDomainList, 400, {"No domains specified"},
       [](RReplyChange& c) { EXPECT_TRUE(std::get<RDomainList>(c).domains.empty()); }},
      {"user list", kReqGetUserList, 200, {"User=a|0", "Group=x", "user=b"},
       [](RReplyChange& c) {
         auto& list = std::get<RAccountList>(c);
         // "Group=x" is passed over, while the lower-case key in "user=b" still counts. A field of
         // 0 means disabled, and an account without that field is enabled.
         ASSERT_EQ(list.accounts.size(), 2u);
         EXPECT_FALSE(list.accounts[0].enabled);
         EXPECT_TRUE(list.accounts[1].enabled);
         EXPECT_FALSE(list.groups);
       }},
      {"user settings", kReqGetUserSetup, 200, {"Disable=1", "HomeDir=/h"},
       [](RReplyChange& c) {
         auto& p = std::get<std::unique_ptr<RUserSetupPayload>>(c);
         EXPECT_EQ(p->type, kNodeUser);
         EXPECT_TRUE(p->Disable);
         EXPECT_EQ(p->HomeDir, "/h");
       }},
      {"user settings refused", kReqGetUserSetup, 201, {"HomeDir=/h"},
       [](RReplyChange& c) { EXPECT_TRUE(std::holds_alternative<std::monostate>(c)); }},
      {"save", kReqSetUserSetup, 200, {"User=Robert", "Group=a", "User settings saved"},
       [](RReplyChange& c) {
         // The closing text line "User settings saved" has no key and must end up in neither the
         // name nor the groups.
         auto& saved = std::get<RSavedAccount>(c);
         EXPECT_EQ(saved.name, "Robert");
         EXPECT_EQ(saved.groups, Lines{"a"});
       }},
      {"status refused", kReqGetStatusInfo, 300, {"StatTransfers=3"},
       [](RReplyChange& c) { EXPECT_FALSE(std::get<RStatusFigures>(c).ok); }},
      {"message", kReqNotification, 900, {"Type=SysopMessage", "User=BOB", "Domain=1.2.3.4|21|Main", "Line=hi"},
       [](RReplyChange& c) {
         auto& m = std::get<RSysopMes>(c);
         // The parser changes the letter case of the name: BOB arrives and Bob is expected.
         EXPECT_EQ(m.user, "Bob");
         EXPECT_EQ(m.domainPort, 21);
         // The node comes from the block's NodeID, not from a line.
         EXPECT_EQ(m.node, 7);
       }},
      {"server state", kReqNotification, 900, {"Type=Status", "Server=offline"},
       [](RReplyChange& c) { EXPECT_EQ(std::get<RServerStateNote>(c).state, 1); }},
      {"unknown server state", kReqNotification, 900, {"Type=Status", "Server=Sleeping"},
       [](RReplyChange& c) { EXPECT_TRUE(std::holds_alternative<std::monostate>(c)); }},
  };
  for (const Case& k : cases) {
    // Adds the case's name to failures reported inside the check lambdas, whose line numbers alone
    // would not say which case ran.
    SCOPED_TRACE(k.what);
    const FTPCommandBlock reply = Block(k.type, k.code, k.lines);
    RReplyParser parse = nullptr;
    // For a notification the Type line must come first in the case and name a known type: the row
    // is dereferenced without a null check.
    if (k.type == kReqNotification) parse = FindNotificationRow(SplitKeyValue(k.lines[0])[1])->parse;
    else parse = FindRequestRow(k.type)->parse;
    // A row may hold a null parser for a reply that changes nothing; such a type cannot be used as
    // a case here.
    ASSERT_NE(parse, nullptr);
    RReplyChange change = parse(reply);
    k.check(change);
  }
}

}  // namespace
