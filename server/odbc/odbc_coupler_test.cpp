/*
 * Runs SetCoupling against real databases and checks which statements it prepares, what they do to
 * rows, and which code, text and state a refused coupling leaves. A test fills the buffers that
 * the prepared statements are bound to, executes a slot, and reads the result from the same
 * buffers or through a separate query. Because parameters and results share those buffers, the
 * order of filling, executing and reading matters throughout. CouplingTest repeats its tests on
 * SQLite and PostgreSQL; SqliteCouplingTest covers on SQLite alone the refusals, empty slots,
 * update templates and a forced prepare failure.
 */
#include "server/odbc/odbc_coupler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "server/odbc/odbc_test_fixture.h"
#include "server/runtime/text_utils.h"

namespace {

using namespace odbc_test;

// Fills the buffer that Prepare bound for this column, so the next execution sends the new value
// without binding again. A later fetch of the column overwrites it.
void SetText(RODBCColumn& column, std::string_view value) {
  CopyField(column.text.data(), column.text.size(), value);
}

// The name parameter as the account operations fill it: upper-cased.
void SetName(RODBCDomain& domain, std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = FoldUpper(c);
  CopyField(domain.statements().nameParameter.data(), kNameParameterSize, upper);
}

// Gives an empty string on success, otherwise the slot and the driver's error. SQL_NO_DATA counts
// as failure here, so an update or delete that touches no row is reported too.
std::string Execute(RODBCDomain& domain, int slot) {
  SQLHSTMT statement = domain.statements().slots[slot];
  const SQLRETURN code = Api().SQLExecute(statement);
  return SqlSucceeded(code) ? std::string() : "slot " + std::to_string(slot) + ": " + StatementError(statement);
}

// Runs a selecting statement; each row gives the text of column (empty for
// NULL).
std::vector<std::string> Rows(RODBCDomain& domain, int slot, const RODBCColumn& column) {
  // The column must be one that the slot's statement has bound as a result, since SQLFetch
  // delivers the text there. After the loop the table's buffers still hold the last row, and tests
  // go on to read its other columns.
  std::vector<std::string> rows;
  const std::string error = Execute(domain, slot);
  EXPECT_EQ(error, "");
  if (!error.empty()) return rows;
  SQLHSTMT statement = domain.statements().slots[slot];
  while (SqlSucceeded(Api().SQLFetch(statement))) rows.push_back(column.length > 0 ? column.text.data() : "");
  // A prepared statement cannot be executed again while its cursor is open, and several tests run
  // the same slot more than once.
  Api().SQLCloseCursor(statement);
  return rows;
}

// A value every users column can take, on both databases.
std::string SampleValue(int column, const std::string& name) {
  // The numeric default 7 is the starting point of later sums: quota used begins at 7 and ratio
  // credit at 1.5.
  switch (column) {
    case kUserName: return name;
    case kUserPassword: return "pw1";
    case kUserHomeDir: return "C:\\ftp\\home";
    case kUserAccess: return "rule in the users row";
    case kUserRatioCredit: return "1.500000";
    case kUserExpire: return "2030-06-01 12:00:00";
    case kUserGroups: return "staff|ops";
    case kUserNotes: return "first note";
    case kUserSkey:
    case kUserLoginMesFile: return "";
    default: return column == kUserDisabled ? "1" : "7";
  }
}

// Each test of this fixture runs once per database and makes its own domain through Prepared, so
// changes to the schema do not reach the next case.
class CouplingTest : public BothDatabases {
 protected:
  // A fresh database with the shipped schema, then altered by sql.
  std::unique_ptr<RODBCDomain> Prepared(const std::vector<std::string>& sql = {}) {
    FreshSchema(db());
    // Starts as a failure, so that only a result set by Connect can pass the check below.
    OdbcResult result = ODBC_Error;
    std::unique_ptr<RODBCDomain> domain = Connect(db(), result);
    EXPECT_EQ(result, ODBC_OK) << domain->diagText();
    // The changes must be in place before SetCoupling, which probes the tables and matches columns
    // against what it finds then.
    for (const std::string& statement : sql) EXPECT_EQ(RunSql(*domain, statement), "");
    return domain;
  }
};

// Walks the statements of the users, user folder rule and group tables through insert, read,
// update and delete, with each step relying on the row the step before left.
TEST_P(CouplingTest, TheShippedSchemaCouplesAndItsStatementsRoundTrip) {
  auto domain = Prepared();
  ASSERT_EQ(domain->SetCoupling(DefaultCoupling()), ODBC_OK) << domain->diagText();
  EXPECT_EQ(domain->state(), RODBCDomain::kCoupled);
  EXPECT_TRUE(domain->coupledOnce());
  EXPECT_EQ(domain->result(), ODBC_OK);
  RODBCStatements& st = domain->statements();
  // The default coupling names all six tables and their columns, so no slot may stay empty.
  for (int slot = 0; slot < kStatementSlotCount; ++slot) EXPECT_NE(st.slots[slot], nullptr) << slot;
  std::vector<RODBCColumn>& user = st.users.columns;

  // Values only ever travel as parameters: a name made to break out of a
  // literal is stored as it is, and found again by its upper-case form.
  const std::string name = "o'Brien\"; DROP TABLE ftp_users; --";
  for (int i = 0; i < kUserColumnCount; ++i) SetText(user[i], SampleValue(i, name));
  ASSERT_EQ(Execute(*domain, kUserInsert), "");
  // The insert's values are still in the buffers that the select fills. Without clearing them, a
  // select that delivered nothing would seem to return the right row.
  for (RODBCColumn& c : user) SetText(c, "");
  SetName(*domain, name);
  ASSERT_EQ(Rows(*domain, kUserSelect, user[kUserName]), std::vector<std::string>{name});
  EXPECT_STREQ(user[kUserHomeDir].text.data(), "C:\\ftp\\home");
  EXPECT_STREQ(user[kUserGroups].text.data(), "staff|ops");
  // Compares only the start, because a driver may write a fraction after the seconds.
  EXPECT_EQ(std::string(user[kUserExpire].text.data()).rfind("2030-06-01 12:00:00", 0), 0u)
      << user[kUserExpire].text.data();
  // Length 0 is an empty text and SQL_NULL_DATA, which is negative, a NULL; either will do.
  EXPECT_LE(user[kUserSkey].length, 0);  // stored empty

  EXPECT_EQ(Rows(*domain, kUserList, user[kUserName]), std::vector<std::string>{name});
  EXPECT_STREQ(user[kUserDisabled].text.data(), "1");

  // This statement writes the password and the S/KEY state together, so both buffers must be set
  // before it runs.
  SetText(user[kUserPassword], "pw2");
  SetText(user[kUserSkey], "99 ab12");
  // Same name in other letter case; SetName folds both spellings to one form.
  SetName(*domain, "O'BRIEN\"; drop table FTP_USERS; --");
  ASSERT_EQ(Execute(*domain, kUserSetPassword), "");
  // The running figures add to the row's value (7 as inserted).
  SetText(user[kUserQuotaUsed], "123456789012");
  // 7 + 123456789012 = 123456789019, a sum beyond 32 bits. The form for quota used has two
  // placeholders, both bound to this one buffer.
  ASSERT_EQ(Execute(*domain, kUserSetQuotaUsed), "");
  SetText(user[kUserRatioCredit], "-0.250000");
  // A negative change lowers the figure: 1.5 - 0.25 = 1.25.
  ASSERT_EQ(Execute(*domain, kUserSetRatioCredit), "");
  // The state replaces only the state the row holds.
  SetText(user[kUserSkey], "98 ab12");
  CopyField(st.conditionParameter.data(), st.conditionParameter.size(), "97 ab12");
  // The row holds "99 ab12", so the condition "97 ab12" matches no row and the driver returns
  // SQL_NO_DATA. The call is made directly because Execute would report that as an error.
  EXPECT_EQ(Api().SQLExecute(st.slots[kUserReplaceSkey]), SQL_NO_DATA);
  CopyField(st.conditionParameter.data(), st.conditionParameter.size(), "99 ab12");
  SetText(user[kUserSkey], "98 ab12");
  // Now the condition equals the stored state, so the row changes from "99 ab12" to "98 ab12".
  ASSERT_EQ(Execute(*domain, kUserReplaceSkey), "");
  EXPECT_EQ(Query(*domain, "SELECT password FROM ftp_users"), std::vector<std::string>{"pw2"});
  EXPECT_EQ(Query(*domain, "SELECT skey FROM ftp_users"), std::vector<std::string>{"98 ab12"});
  EXPECT_EQ(Query(*domain, "SELECT quota_used FROM ftp_users"), std::vector<std::string>{"123456789019"});
  // Compared as a number, since the databases may print the fraction differently. 1.25 has an
  // exact binary form, so plain equality holds.
  EXPECT_EQ(std::stod(Query(*domain, "SELECT ratio_credit FROM ftp_users").at(0)), 1.25);

  // Rule rows come back in index order, numbers compared as numbers.
  std::vector<RODBCColumn>& rule = st.userDirs.columns;
  // Inserted out of order on purpose: sorting as text would give 1, 10, 2, while sorting as
  // numbers gives 1, 2, 10.
  for (const char* index : {"10", "2", "1"}) {
    SetText(rule[kRuleName], "Bob");
    SetText(rule[kRuleAccess], std::string("rule ") + index);
    SetText(rule[kRuleIndex], index);
    ASSERT_EQ(Execute(*domain, kUserDirInsert), "");
  }
  SetName(*domain, "bob");
  EXPECT_EQ(Rows(*domain, kUserDirList, rule[kRuleAccess]),
            (std::vector<std::string>{"rule 1", "rule 2", "rule 10"}));
  ASSERT_EQ(Execute(*domain, kUserDirDelete), "");
  EXPECT_EQ(Query(*domain, "SELECT count(*) FROM ftp_user_dirs"), std::vector<std::string>{"0"});

  // A group is written, renamed by its update and read by its new name.
  std::vector<RODBCColumn>& group = st.groups.columns;
  SetText(group[kGroupName], "Staff");
  SetText(group[kGroupAccess], "group rule");
  SetText(group[kGroupNotes], "notes");
  ASSERT_EQ(Execute(*domain, kGroupInsert), "");
  // The update takes the new name from the column buffer and the old one from the name parameter,
  // so the two must differ here. The rule and notes buffers are sent again with their old values.
  SetText(group[kGroupName], "Staff2");
  SetName(*domain, "Staff");
  ASSERT_EQ(Execute(*domain, kGroupUpdate), "");
  EXPECT_EQ(Rows(*domain, kGroupList, group[kGroupName]), std::vector<std::string>{"Staff2"});
  SetName(*domain, "staff2");
  EXPECT_EQ(Rows(*domain, kGroupSelect, group[kGroupNotes]), std::vector<std::string>{"notes"});
  ASSERT_EQ(Execute(*domain, kGroupDelete), "");

  // The third spelling of the name must still find the row. That the count below can be read at
  // all shows the table was not dropped.
  SetName(*domain, "o'brien\"; drop table ftp_users; --");
  ASSERT_EQ(Execute(*domain, kUserDelete), "");
  EXPECT_EQ(Query(*domain, "SELECT count(*) FROM ftp_users"), std::vector<std::string>{"0"});

  // Coupling again frees the statements and prepares them anew.
  ASSERT_EQ(domain->SetCoupling(DefaultCoupling()), ODBC_OK) << domain->diagText();
  // The new list statement runs and finds no rows, as the only account was deleted above.
  EXPECT_EQ(Rows(*domain, kUserList, user[kUserName]), std::vector<std::string>{});
}

// Upper-cased column names must still find the tables' lower-case columns, and the statements
// built from them must run.
TEST_P(CouplingTest, ColumnNamesMatchWithoutRegardToCase) {
  auto domain = Prepared();
  RCoupleStr coupling = DefaultCoupling();
  for (std::string& column : coupling.Columns) {
    for (char& c : column) c = FoldUpper(c);
  }
  coupling.IndexColumn = "Rule_Index";
  ASSERT_EQ(domain->SetCoupling(coupling), ODBC_OK) << domain->diagText();
  // The statements name the columns as the tables spell them, which a
  // database that matches quoted names exactly requires.
  std::vector<RODBCColumn>& user = domain->statements().users.columns;
  // Match keeps the name the probe returned, not the coupling's "HOME_DIR".
  EXPECT_EQ(user[kUserHomeDir].name, "home_dir");
  for (int i = 0; i < kUserColumnCount; ++i) SetText(user[i], SampleValue(i, "Carol"));
  ASSERT_EQ(Execute(*domain, kUserInsert), "");
  SetName(*domain, "carol");
  EXPECT_EQ(Rows(*domain, kUserSelect, user[kUserName]), std::vector<std::string>{"Carol"});
  std::vector<RODBCColumn>& rule = domain->statements().userIps.columns;
  SetText(rule[kRuleName], "Carol");
  SetText(rule[kRuleAccess], "A|127.0.0.1");
  SetText(rule[kRuleIndex], "1");
  ASSERT_EQ(Execute(*domain, kUserIpInsert), "");
  // The name parameter is one buffer shared by the statements that select by name, so the "CAROL"
  // set for the users table still serves here.
  EXPECT_EQ(Rows(*domain, kUserIpList, rule[kRuleAccess]), std::vector<std::string>{"A|127.0.0.1"});
}

TEST_P(CouplingTest, FailuresNameWhatIsMissing) {
  // A binary column stands for a type that cannot be bound as text; each database has its own word
  // for it.
  const std::string binary = db() == Db::kSqlite ? "BLOB" : "bytea";
  // Missing columns are listed in the coupling's column order, not in the order they were dropped:
  // quota_used comes before ratio_type although ratio_type goes first.
  const struct {
    const char* what;
    std::vector<std::string> sql;
    OdbcResult result;
    std::string text;
  } cases[] = {
      {"missing table", {"DROP TABLE ftp_user_ips"}, ODBC_WrongTable, "[ODBC] Table \"ftp_user_ips\" not found!"},
      {"missing users column",
       {"ALTER TABLE ftp_users DROP COLUMN home_dir"},
       ODBC_WrongColumn,
       "[ODBC] Columns not found in table \"ftp_users\": home_dir"},
      {"two missing users columns",
       {"ALTER TABLE ftp_users DROP COLUMN ratio_type", "ALTER TABLE ftp_users DROP COLUMN quota_used"},
       ODBC_WrongColumn,
       "[ODBC] Columns not found in table \"ftp_users\": quota_used ratio_type"},
      {"missing rule index",
       {"ALTER TABLE ftp_group_dirs DROP COLUMN rule_index"},
       ODBC_WrongColumn,
       "[ODBC] Columns not found in table \"ftp_group_dirs\": rule_index"},
      {"column of a type that cannot carry text",
       {"ALTER TABLE ftp_users DROP COLUMN password", "ALTER TABLE ftp_users ADD COLUMN password " + binary},
       ODBC_WrongColumn,
       "[ODBC] Columns not found in table \"ftp_users\": password"},
      {"notes missing from groups and users",
       {"ALTER TABLE ftp_groups DROP COLUMN notes", "ALTER TABLE ftp_users DROP COLUMN notes"},
       ODBC_WrongColumn,
       "[ODBC] Columns not found in table \"ftp_groups\": notes"},
      // Notes in the users table are enough; a group may do without a rule.
      {"notes in users only", {"ALTER TABLE ftp_groups DROP COLUMN notes"}, ODBC_OK, ""},
      {"groups without rules", {"ALTER TABLE ftp_groups DROP COLUMN access_rule"}, ODBC_OK, ""},
  };
  for (const auto& c : cases) {
    // A new domain for each case, so that coupledOnce can only be true if this case's own run
    // succeeded.
    auto domain = Prepared(c.sql);
    EXPECT_EQ(domain->SetCoupling(DefaultCoupling()), c.result) << c.what << ": " << domain->diagText();
    EXPECT_EQ(domain->result(), c.result) << c.what;
    if (c.result != ODBC_OK) {
      EXPECT_EQ(domain->diagText(), c.text) << c.what;
      // A failure in a later table also leaves the domain merely connected, even though the users
      // statements were prepared by then.
      EXPECT_EQ(domain->state(), RODBCDomain::kConnected) << c.what;
      EXPECT_FALSE(domain->coupledOnce()) << c.what;
    }
  }
}

TEST_P(CouplingTest, NamesThatWouldLeaveTheirQuotesAreRefused) {
  auto domain = Prepared();
  // CheckNames looks at the names before a table is probed. The message shows a control byte
  // escaped, so the expected text has the four characters \x0a where the name has a line break.
  const struct {
    const char* what;
    std::function<void(RCoupleStr&)> change;
    std::string name;
  } cases[] = {
      {"users table", [](RCoupleStr& c) { c.Tables[0] = "ftp_users\" WHERE 1 = 0; DROP TABLE ftp_groups; --"; },
       "ftp_users\" WHERE 1 = 0; DROP TABLE ftp_groups; --"},
      {"column", [](RCoupleStr& c) { c.Columns[kUserNotes] = "notes\" FROM ftp_groups; --"; },
       "notes\" FROM ftp_groups; --"},
      {"unused group rule table", [](RCoupleStr& c) { c.Tables[3] = "x\"y"; }, "x\"y"},
      {"control byte", [](RCoupleStr& c) { c.IndexColumn = "rule\nindex"; }, "rule\\x0aindex"},
  };
  for (const auto& c : cases) {
    RCoupleStr coupling = DefaultCoupling();
    c.change(coupling);
    // One domain serves all cases: a refused run leaves it connected, which is a state the next
    // run accepts.
    EXPECT_EQ(domain->SetCoupling(coupling), ODBC_WrongSyntax) << c.what;
    EXPECT_EQ(domain->diagText(), "[ODBC] Name \"" + c.name + "\" cannot be used as a quoted identifier!") << c.what;
    EXPECT_EQ(domain->state(), RODBCDomain::kConnected) << c.what;
  }
  // The query works only if ftp_groups still exists, so the DROP TABLE inside the names never ran.
  EXPECT_EQ(Query(*domain, "SELECT count(*) FROM ftp_groups"), std::vector<std::string>{"0"});
}

INSTANTIATE_TEST_SUITE_P(Drivers, CouplingTest, ::testing::Values(Db::kSqlite, Db::kPostgres), DbParamName);

// Gives each test a connected but not yet coupled SQLite domain on a fresh schema.
class SqliteCouplingTest : public SqliteTest {
 protected:
  void SetUp() override {
    SqliteTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so the rest must
    // be left out here by hand.
    if (IsSkipped() || HasFatalFailure()) return;
    FreshSchema(Db::kSqlite);
    OdbcResult result = ODBC_Error;
    domain_ = Connect(Db::kSqlite, result);
    ASSERT_EQ(result, ODBC_OK) << domain_->diagText();
  }
  std::unique_ptr<RODBCDomain> domain_;
};

// Where a coupling lacks several things, the text must name the one checked first.
TEST_F(SqliteCouplingTest, IncompleteCouplingsAreRefusedInOrder) {
  const struct {
    const char* what;
    std::function<void(RCoupleStr&)> change;
    std::string text;
  } cases[] = {
      {"no users table", [](RCoupleStr& c) { c.Tables[0].clear(); }, "[ODBC] No user account table specified!"},
      {"no name column", [](RCoupleStr& c) { c.Columns[kUserName].clear(); },
       "[ODBC] No account name column specified for table \"ftp_users\"!"},
      {"home before password",
       [](RCoupleStr& c) {
         // Both columns are missing, but the home directory is checked before the password.
         c.Columns[kUserHomeDir].clear();
         c.Columns[kUserPassword].clear();
       },
       "[ODBC] No home directory column specified for table \"ftp_users\"!"},
      {"no password column", [](RCoupleStr& c) { c.Columns[kUserPassword].clear(); },
       "[ODBC] No password column specified for table \"ftp_users\"!"},
      {"no access column and nowhere else for rules",
       [](RCoupleStr& c) {
         c.Columns[kUserAccess].clear();
         // The access column may be absent while a user folder rule table or a groups table is
         // named, so those must go too for this refusal.
         c.Tables = {"ftp_users", "", "", "", "", ""};
       },
       "[ODBC] No access rights column specified for table \"ftp_users\"!"},
      {"rule table without index or access column",
       [](RCoupleStr& c) {
         // The coupling passes the check for completeness because a rule table is named. The run
         // then stops at that table, where the index column is checked before the access column.
         c.IndexColumn.clear();
         c.Columns[kUserAccess].clear();
       },
       "[ODBC] No index number column specified for table \"ftp_user_dirs\"!"},
      {"rule table without access column", [](RCoupleStr& c) { c.Columns[kUserAccess].clear(); },
       "[ODBC] No access rights column specified for table \"ftp_user_dirs\"!"},
      {"users table unknown", [](RCoupleStr& c) { c.Tables[0] = "accounts"; },
       "[ODBC] Table \"accounts\" not found!"},
  };
  for (const auto& c : cases) {
    RCoupleStr coupling = DefaultCoupling();
    c.change(coupling);
    // The code follows from the text: only the unknown table gives ODBC_WrongTable, the other
    // cases ODBC_WrongSyntax.
    const OdbcResult expected = c.text.find("not found") != std::string::npos ? ODBC_WrongTable : ODBC_WrongSyntax;
    EXPECT_EQ(domain_->SetCoupling(coupling), expected) << c.what;
    EXPECT_EQ(domain_->diagText(), c.text) << c.what;
    EXPECT_EQ(domain_->state(), RODBCDomain::kConnected) << c.what;
    // Run stores the coupling before its checks, so a refused one is still kept.
    EXPECT_EQ(domain_->coupling(), coupling) << c.what;
  }
}

TEST_F(SqliteCouplingTest, UnusedTablesAndColumnsLeaveTheirSlotsEmpty) {
  const struct {
    const char* what;
    std::function<void(RCoupleStr&)> change;
    std::vector<int> prepared;
  } cases[] = {
      {"users table with name, password, home and rule only",
       [](RCoupleStr& c) {
         for (int i = 0; i < kUserColumnCount; ++i) {
           // The list statement stays although its disabled and expire columns are gone, since
           // Prepare skips columns that were not found. The single-field updates vanish with their
           // columns.
           if (i != kUserName && i != kUserPassword && i != kUserHomeDir && i != kUserAccess) c.Columns[i].clear();
         }
         c.Tables = {"ftp_users", "", "", "", "", ""};
       },
       {kUserSelect, kUserList, kUserDelete, kUserInsert, kUserSetPassword}},
      // Without a groups table its rule tables are neither checked nor probed.
      {"group rule tables without groups table",
       [](RCoupleStr& c) { c.Tables = {"ftp_users", "", "", "no_such_table", "", "no_such_table"}; },
       {kUserSelect, kUserList, kUserDelete, kUserInsert, kUserSetPassword, kUserSetRatioCredit, kUserSetQuotaUsed,
        kUserSetSkey, kUserSetEnable, kUserReplaceSkey}},
      {"rules from the user folder table only",
       [](RCoupleStr& c) {
         // Without this column both S/KEY updates are left out, while the password update remains
         // and writes the password alone.
         c.Columns[kUserSkey].clear();
         c.Tables = {"ftp_users", "", "ftp_user_dirs", "", "", ""};
       },
       {kUserSelect, kUserList, kUserDelete, kUserInsert, kUserSetPassword, kUserSetRatioCredit, kUserSetQuotaUsed,
        kUserSetEnable, kUserDirList, kUserDirDelete, kUserDirInsert}},
  };
  for (const auto& c : cases) {
    RCoupleStr coupling = DefaultCoupling();
    c.change(coupling);
    ASSERT_EQ(domain_->SetCoupling(coupling), ODBC_OK) << c.what << ": " << domain_->diagText();
    // Checks the empty slots as well as the filled ones. As the domain is reused, this also shows
    // that nothing of the previous case's statements is left.
    for (int slot = 0; slot < kStatementSlotCount; ++slot) {
      const bool expected = std::find(c.prepared.begin(), c.prepared.end(), slot) != c.prepared.end();
      EXPECT_EQ(domain_->statements().slots[slot] != nullptr, expected) << c.what << ", slot " << slot;
    }
  }
}

TEST_F(SqliteCouplingTest, AnAccessColumnNamedLikeTheNameColumnIsNoRuleColumn) {
  RCoupleStr coupling = DefaultCoupling();
  // Equals "name" when case is ignored. Match gives a probed column to the first equal name, which
  // is the account name, so the access column is never found.
  coupling.Columns[kUserAccess] = "NAME";
  coupling.Tables = {"ftp_users", "ftp_groups", "", "", "", ""};
  // The groups table does without it; the users table takes the column as
  // the account name.
  ASSERT_EQ(domain_->SetCoupling(coupling), ODBC_OK) << domain_->diagText();
  EXPECT_FALSE(domain_->statements().groups.columns[kGroupAccess].found);
  EXPECT_FALSE(domain_->statements().users.columns[kUserAccess].found);
  // A rule table cannot do without its access column, so the same coupling now fails, and the text
  // spells the name as the coupling does.
  coupling.Tables[2] = "ftp_user_dirs";
  EXPECT_EQ(domain_->SetCoupling(coupling), ODBC_WrongColumn);
  EXPECT_EQ(domain_->diagText(), "[ODBC] Columns not found in table \"ftp_user_dirs\": NAME");
}

// The running figures are updated as additions made in the update
// template's bracketed part, and the S/KEY replacement adds its condition
// at the template's end. A template that sets its column outside such a
// part would overwrite a figure with the change: the coupling refuses it.
TEST_F(SqliteCouplingTest, BookingsFollowTheUpdateTemplate) {
  RCoupleStr coupling = DefaultCoupling();
  // No bracketed part, so the additive form never reaches the text. The password update uses no
  // such form; the first to be refused is the one for ratio credit.
  coupling.SQLUpdate = "UPDATE '$Table$' SET '$Column$' = ? WHERE '$Name$' = ?";
  EXPECT_EQ(domain_->SetCoupling(coupling), ODBC_WrongSyntax);
  EXPECT_EQ(domain_->diagText(),
            "[ODBC] The update template for table \"ftp_users\" sets no column in a bracketed part!");

  // The closing space and semicolon are stripped before the S/KEY condition is added, so the text
  // goes on as "1 = 1 AND COALESCE(...)". Left in place, the semicolon would end the statement too
  // early.
  coupling.SQLUpdate = "update '$Table$' set ['$Column$'=?,] where upper('$Name$') = ? and 1 = 1 ; ";
  ASSERT_EQ(domain_->SetCoupling(coupling), ODBC_OK) << domain_->diagText();
  RUserSettings bob;
  bob.Name = "bob";
  bob.SKEYValues = "old";
  ASSERT_EQ(domain_->SaveUserSettings(bob, "", true), ODBC_OK) << domain_->diagText();
  std::optional<std::int64_t> used;
  ASSERT_EQ(domain_->SetUserQuotaUsed(5, "bob", used), ODBC_OK) << domain_->diagText();
  // The second booking adds to the first, 5 + 7 = 12; an overwrite would give 7.
  ASSERT_EQ(domain_->SetUserQuotaUsed(7, "bob", used), ODBC_OK) << domain_->diagText();
  EXPECT_EQ(used, 12);
  bool replaced = false;
  std::string current;
  // The row holds "old", not "other". A state that does not match is no error: the call succeeds
  // and reports replaced as false.
  ASSERT_EQ(domain_->ReplaceUserSKEYState("new", "other", "bob", replaced, current), ODBC_OK) << domain_->diagText();
  EXPECT_FALSE(replaced);
  ASSERT_EQ(domain_->ReplaceUserSKEYState("new", "old", "bob", replaced, current), ODBC_OK) << domain_->diagText();
  EXPECT_TRUE(replaced);
  EXPECT_EQ(Query(*domain_, "SELECT skey || ':' || quota_used FROM ftp_users"), std::vector<std::string>{"new:12"});
}

// Passes no text on the given call of SQLPrepare, so that the driver
// manager itself refuses that statement.
int g_prepareCalls = 0;
// Calls are counted from 0, so -1 fails none.
int g_failingPrepare = -1;
decltype(&::SQLPrepare) g_realPrepare = nullptr;
SQLRETURN SQL_API FailOnePrepare(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) {
  // The count goes up on each call, failing or not, so exactly one call gets the null text.
  return g_realPrepare(statement, g_prepareCalls++ == g_failingPrepare ? nullptr : text, length);
}

TEST_F(SqliteCouplingTest, AFailedPrepareEndsTheRunAtItsStatement) {
  g_realPrepare = Odbc().api.SQLPrepare;
  // The table of driver functions is shared, so the real function must be put back before the test
  // ends. The checks up to that point are EXPECT, not ASSERT, so a failed one does not return
  // early and leave the replacement in place.
  Odbc().api.SQLPrepare = &FailOnePrepare;
  g_prepareCalls = 0;
  g_failingPrepare = kUserSetRatioCredit;  // slots 0 to 5 are the first six prepared
  EXPECT_EQ(domain_->SetCoupling(DefaultCoupling()), ODBC_Error);
  // HY009 is the ODBC state for a null pointer argument; the test looks only at the start of the
  // message.
  EXPECT_EQ(domain_->diagText().rfind("[HY009]", 0), 0u) << domain_->diagText();
  EXPECT_EQ(domain_->state(), RODBCDomain::kConnected);
  EXPECT_FALSE(domain_->coupledOnce());
  // What was made before the failure, the failed statement included, stays
  // until it is freed; nothing after it was begun.
  for (int slot = 0; slot < kStatementSlotCount; ++slot) {
    // Prepare stores the handle in its slot before it prepares the text, so the failed statement's
    // slot is filled as well.
    EXPECT_EQ(domain_->statements().slots[slot] != nullptr, slot <= kUserSetRatioCredit) << slot;
  }
  Odbc().api.SQLPrepare = g_realPrepare;
  // The next run frees the leftover statements first, so it can fill the same slots and succeed on
  // the same connection.
  ASSERT_EQ(domain_->SetCoupling(DefaultCoupling()), ODBC_OK) << domain_->diagText();
  EXPECT_TRUE(domain_->coupledOnce());
}

}  // namespace
