/*
 * Drives RODBCDomain against real SQLite and PostgreSQL drivers and checks the result codes,
 * states, diagnostic texts and log lines it gives. A domain binds the driver manager when it is
 * constructed and the last one to go unloads it, so the tests share the process-wide Odbc()
 * binding and read it to see what was set up or released. Some tests put their own functions into
 * Odbc().api to force an answer. That works only while a domain is alive, because loading and
 * unloading both clear the table, and it takes effect at the next call or reconnect.
 */
#include "server/odbc/odbc_domain.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "server/odbc/odbc_test_fixture.h"

namespace {

using namespace odbc_test;

// Runs each of its tests once per database, with db() naming the one in use.
class ConnectTest : public BothDatabases {};

TEST_P(ConnectTest, ConnectsReadsTheQuoteAndReleasesTheBinding) {
  {
    // The result starts at a value the test does not expect, so a constructor that never wrote it
    // would fail the next check.
    OdbcResult result = ODBC_Error;
    std::unique_ptr<RODBCDomain> domain = Connect(db(), result);
    ASSERT_EQ(result, ODBC_OK) << domain->diagText();
    EXPECT_EQ(domain->state(), RODBCDomain::kConnected);
    EXPECT_EQ(domain->quote(), "\"");
    EXPECT_NE(domain->connection(), nullptr);
    EXPECT_EQ(domain->domainId(), 5);
    EXPECT_TRUE(Odbc().environmentReady);
    EXPECT_EQ(Odbc().useCount, 1);
    std::vector<std::string> rows;
    EXPECT_EQ(RunSql(*domain, "SELECT 41 + 1", &rows), "");
    EXPECT_EQ(rows, std::vector<std::string>{"42"});
    // Disconnect gives up the connection but not the domain's use of the binding, so the state
    // falls back to kEnvironmentReady and Connect can follow without loading the library again.
    domain->Disconnect();
    EXPECT_EQ(domain->state(), RODBCDomain::kEnvironmentReady);
    EXPECT_EQ(domain->connection(), nullptr);
    domain->Connect();
    EXPECT_EQ(domain->state(), RODBCDomain::kConnected);
    EXPECT_EQ(domain->result(), ODBC_OK);
  }
  // The inner block has destroyed the only domain, so the use count falls from 1 to 0 and the
  // environment and the module go with it.
  EXPECT_EQ(Odbc().useCount, 0);
  EXPECT_FALSE(Odbc().environmentReady);
  EXPECT_EQ(Odbc().module, nullptr);
}

// The driver manager answers before any driver is loaded.
TEST(DriverManagerTest, AnUnknownDataSourceIsAWrongSource) {
  OdbcResult result = ODBC_OK;
  RODBCDomain domain(result, "velto_no_such_source", nullptr, nullptr, 5, false);
  EXPECT_EQ(result, ODBC_WrongSource);
  EXPECT_EQ(domain.state(), RODBCDomain::kEnvironmentReady);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // text must begin with the SQLSTATE in brackets.
  EXPECT_EQ(domain.diagText().rfind("[IM002]", 0), 0u) << domain.diagText();
  EXPECT_NE(domain.diagText().find("Data source name not found"), std::string::npos) << domain.diagText();
}

INSTANTIATE_TEST_SUITE_P(Drivers, ConnectTest, ::testing::Values(Db::kSqlite, Db::kPostgres), DbParamName);

// Both cases give ODBC_NoConnection, so only the diagnostic text tells a refused password from a
// server that is not there. Either way the environment stays ready for another Connect.
TEST_F(PostgresTest, RefusedConnectionsMapToResults) {
  const struct {
    const char* what;
    const char* source;
    const char* password;
    OdbcResult result;
    const char* text;
  } cases[] = {
      // The driver reports a refused password as a failed connection, not
      // as 28000: the message tells the administrator which.
      {"wrong password", DataSources::kPgSource, "wrong", ODBC_NoConnection, "password authentication failed"},
      {"no server", DataSources::kPgDownSource, PgTestServer::kPassword, ODBC_NoConnection, "[08001]"},
  };
  // Each pass builds a new domain, so no result or text of the case before can satisfy the checks.
  for (const auto& c : cases) {
    OdbcResult result = ODBC_OK;
    RODBCDomain domain(result, c.source, PgTestServer::kUser, c.password, 5, false);
    EXPECT_EQ(result, c.result) << c.what << ": " << domain.diagText();
    EXPECT_EQ(domain.state(), RODBCDomain::kEnvironmentReady) << c.what;
    EXPECT_NE(domain.diagText().find(c.text), std::string::npos) << c.what << ": " << domain.diagText();
    EXPECT_EQ(domain.diagText().find('\n'), std::string::npos) << c.what;
  }
}

// Ends a session from the server's side, checks that the loss is recognised on repeated calls,
// then shows that an explicit Disconnect and Connect on the same domain restores service.
TEST_F(PostgresTest, ADroppedConnectionIsNoConnectionAndComesBack) {
  OdbcResult result = ODBC_Error;
  std::unique_ptr<RODBCDomain> domain = Connect(Db::kPostgres, result);
  ASSERT_EQ(result, ODBC_OK) << domain->diagText();
  std::vector<std::string> pid;
  // The process number identifies this domain's session on the server, which the second connection
  // needs to end exactly that one.
  ASSERT_EQ(RunSql(*domain, "SELECT pg_backend_pid()", &pid), "");
  ASSERT_EQ(pid.size(), 1u);
  {
    // A separate session does the ending, because one that terminates itself would see its own
    // statement fail. The block closes it before the checks begin.
    std::unique_ptr<RODBCDomain> admin = Connect(Db::kPostgres, result);
    ASSERT_EQ(RunSql(*admin, "SELECT pg_terminate_backend(" + pid[0] + ")"), "");
  }
  // The first call after the server ended the session, and the next.
  for (int call = 0; call < 2; ++call) {
    SQLHANDLE statement = SQL_NULL_HANDLE;
    ASSERT_TRUE(SqlSucceeded(Api().SQLAllocHandle(SQL_HANDLE_STMT, domain->connection(), &statement)));
    EXPECT_FALSE(SqlSucceeded(Api().SQLExecDirect(statement, Sql("SELECT 1"), SQL_NTS)));
    // The diagnostics belong to the statement handle, so they must be read before SQLFreeHandle
    // discards them.
    domain->CheckResult(SQL_HANDLE_STMT, statement);
    EXPECT_EQ(domain->result(), ODBC_NoConnection) << "call " << call << ": " << domain->diagText();
    Api().SQLFreeHandle(SQL_HANDLE_STMT, statement);
  }
  domain->Disconnect();
  domain->Connect();
  ASSERT_EQ(domain->result(), ODBC_OK) << domain->diagText();
  EXPECT_EQ(RunSql(*domain, "SELECT 1"), "");
}

// An empty source name is settled without asking the driver manager to connect, which is why there
// is no diagnostic text, even though an account and a password were given.
TEST_F(SqliteTest, AnEmptyDataSourceIsNoSource) {
  OdbcResult result = ODBC_OK;
  RODBCDomain domain(result, "", "someone", "secret", 5, false);
  EXPECT_EQ(result, ODBC_NoSource);
  EXPECT_EQ(domain.state(), RODBCDomain::kEnvironmentReady);
  EXPECT_EQ(domain.diagText(), "");
  // The connection handle was made; the destructor frees it.
  EXPECT_NE(domain.connection(), nullptr);
}

TEST_F(SqliteTest, TwoDomainsShareOneEnvironment) {
  OdbcResult result = ODBC_Error;
  auto first = Connect(Db::kSqlite, result);
  ASSERT_EQ(result, ODBC_OK) << first->diagText();
  // Copies taken while only the first domain exists; the second must leave both unchanged, which
  // shows that it neither loaded the library again nor allocated another environment.
  const SQLHENV environment = Odbc().environment;
  const plat::HMODULE module = Odbc().module;
  auto second = Connect(Db::kSqlite, result, false, 6);
  ASSERT_EQ(result, ODBC_OK) << second->diagText();
  EXPECT_EQ(Odbc().environment, environment);
  EXPECT_EQ(Odbc().module, module);
  EXPECT_EQ(Odbc().useCount, 2);
  // Takes the use count from 2 to 1. The remaining domain must still be able to run SQL, so the
  // environment has to outlive the domain that created it.
  first.reset();
  EXPECT_TRUE(Odbc().environmentReady);
  EXPECT_EQ(RunSql(*second, "SELECT 1"), "");
  second.reset();
  EXPECT_EQ(Odbc().useCount, 0);
  EXPECT_FALSE(Odbc().environmentReady);
  EXPECT_EQ(Odbc().module, nullptr);
  // A later domain binds and sets up again.
  auto third = Connect(Db::kSqlite, result);
  EXPECT_EQ(result, ODBC_OK) << third->diagText();
  EXPECT_TRUE(Odbc().environmentReady);
}

// The driver's answer to SQL_IDENTIFIER_QUOTE_CHAR, as the next test sets it.
const char* g_quoteAnswer = nullptr;
// Replaces SQLGetInfo. It fails for a null answer and for information types other than the quote,
// cuts the answer to the caller's buffer, and leaves the length argument unwritten.
SQLRETURN SQL_API QuoteAnswer(SQLHDBC, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT*) {
  if (g_quoteAnswer == nullptr || type != SQL_IDENTIFIER_QUOTE_CHAR) return SQL_ERROR;
  std::snprintf(static_cast<char*>(value), static_cast<std::size_t>(size), "%s", g_quoteAnswer);
  return SQL_SUCCESS;
}

TEST_F(SqliteTest, TheQuoteIsTheFirstCharacterOfTheAnswer) {
  const struct {
    const char* answer;  // null: the call fails
    // A blank is how ODBC says that quoting is not supported, so it gives no quote at all. An
    // empty answer and a failed call both fall back to the double quote, and of a longer answer
    // such as [] only the first character counts.
    const char* quote;
  } cases[] = {{" ", ""}, {"", "\""}, {"`", "`"}, {"[]", "["}, {nullptr, "\""}};
  OdbcResult result = ODBC_Error;
  auto domain = Connect(Db::kSqlite, result);
  ASSERT_EQ(result, ODBC_OK) << domain->diagText();
  for (const auto& c : cases) {
    g_quoteAnswer = c.answer;
    // Needs no restoring: when the domain is destroyed as the last user, the whole table is
    // cleared and the next load binds the real function.
    Odbc().api.SQLGetInfo = &QuoteAnswer;
    // The quote is read while connecting, so each answer needs a new connection to take effect.
    domain->Disconnect();
    domain->Connect();
    EXPECT_EQ(domain->result(), ODBC_OK);
    EXPECT_EQ(domain->quote(), c.quote) << (c.answer != nullptr ? c.answer : "(failed call)");
  }
}

// What the driver manager received as account and password.
struct ConnectCall {
  bool called = false;
  SQLCHAR* account = nullptr;
  SQLCHAR* password = nullptr;
  SQLSMALLINT accountLength = 0;
  SQLSMALLINT passwordLength = 0;
};
ConnectCall g_connectCall;
decltype(&::SQLConnect) g_realConnect = nullptr;
// Notes the arguments and passes them on unchanged, so the connection is really made. The pointers
// are kept, not the texts, so afterwards they may be compared with null but not read.
// g_realConnect must be set before this is installed.
SQLRETURN SQL_API RecordConnect(SQLHDBC connection, SQLCHAR* source, SQLSMALLINT sourceLength, SQLCHAR* account,
                                SQLSMALLINT accountLength, SQLCHAR* password, SQLSMALLINT passwordLength) {
  g_connectCall = {true, account, password, accountLength, passwordLength};
  return g_realConnect(connection, source, sourceLength, account, accountLength, password, passwordLength);
}

TEST_F(SqliteTest, AnEmptyAccountOrPasswordReachesTheDriverAsNoText) {
  OdbcResult result = ODBC_Error;
  // The cast gives both list elements the same type, without which the list's element type could
  // not be deduced.
  for (const char* given : {static_cast<const char*>(nullptr), ""}) {
    RODBCDomain domain(result, DataSources::kSqliteSource, given, given, 5, false);
    ASSERT_EQ(result, ODBC_OK) << domain.diagText();
    // The constructor has already connected through the real function, since the table is filled
    // only then. The recorder therefore watches a reconnect, and the real pointer is fetched on
    // each pass because the previous domain's end cleared the table.
    g_realConnect = Odbc().api.SQLConnect;
    Odbc().api.SQLConnect = &RecordConnect;
    // Cleared just before the reconnect, so that the called flag can come only from it.
    g_connectCall = {};
    domain.Disconnect();
    domain.Connect();
    EXPECT_TRUE(g_connectCall.called);
    EXPECT_EQ(g_connectCall.account, nullptr);
    EXPECT_EQ(g_connectCall.password, nullptr);
    EXPECT_EQ(g_connectCall.accountLength, SQL_NTS);
    EXPECT_EQ(g_connectCall.passwordLength, SQL_NTS);
  }
}

TEST_F(SqliteTest, DescribeTableListsUsableColumnsAndReportsFailures) {
  // Removing the database file before connecting lets the CREATE TABLE below start from an empty
  // database.
  unlink(Sources().SqliteFile().c_str());
  OdbcResult result = ODBC_Error;
  auto domain = Connect(Db::kSqlite, result);
  ASSERT_EQ(result, ODBC_OK) << domain->diagText();
  ASSERT_EQ(RunSql(*domain, "CREATE TABLE probe (Name TEXT, size VARCHAR(20), n INTEGER, data BLOB, at TIMESTAMP)"), "");
  // The leftover entry must be gone after the call, which shows that DescribeTable replaces the
  // list and does not append to it.
  std::vector<RODBCColInfo> columns = {{"stale", 1, 0, 1, 0}};
  ASSERT_TRUE(domain->DescribeTable("probe", columns));
  std::vector<std::string> names;
  for (const RODBCColInfo& c : columns) names.push_back(c.name);
  // The binary column cannot carry text and is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "size", "n", "at"}));
  // Positions count from 1 and follow the table, not the list. The skipped binary column is the
  // fourth, so the list's fourth entry, at index 3, has position 5.
  EXPECT_EQ(columns[1].position, 2);
  EXPECT_EQ(columns[1].type, SQL_VARCHAR);
  EXPECT_EQ(columns[1].size, 20u);
  EXPECT_EQ(columns[3].position, 5);

  // The driver's message arrives cut to 249 characters, on one line.
  const std::string longName(300, 'x');
  EXPECT_FALSE(domain->DescribeTable(longName, columns));
  // The list still held four columns from the first call, so a failure has to empty it too.
  EXPECT_TRUE(columns.empty());
  EXPECT_EQ(domain->result(), ODBC_Error);
  EXPECT_EQ(domain->diagText().rfind("[HY000]", 0), 0u) << domain->diagText();
  // The prefix [HY000] takes 7 characters and the cut message 249, so the text has 256 in all. The
  // 300-character table name makes sure the message is long enough to be cut.
  EXPECT_EQ(domain->diagText().size(), 7u + 249u) << domain->diagText();
}

// The message for a missing table contains a line feed here. It must appear as the four characters
// \x0a, so that the text is still one line and shows where the break was.
TEST_F(PostgresTest, DriverMessagesStayOnOneLine) {
  OdbcResult result = ODBC_Error;
  auto domain = Connect(Db::kPostgres, result);
  ASSERT_EQ(result, ODBC_OK) << domain->diagText();
  std::vector<RODBCColInfo> columns;
  EXPECT_FALSE(domain->DescribeTable("no_such_table", columns));
  EXPECT_EQ(domain->diagText().rfind("[42P01]", 0), 0u) << domain->diagText();
  EXPECT_EQ(domain->diagText().find('\n'), std::string::npos);
  EXPECT_NE(domain->diagText().find("\\x0a"), std::string::npos) << domain->diagText();
}

TEST_F(SqliteTest, TracesCallsWithoutThePassword) {
  FreshSchema(Db::kSqlite);
  // Created before the domain and outside its block, so that it catches the lines of both the
  // constructor and the destructor.
  LogCapture log(5);
  {
    OdbcResult result = ODBC_Error;
    RODBCDomain domain(result, DataSources::kSqliteSource, "someone", "s3cret-Pw", 5, true);
    ASSERT_EQ(result, ODBC_OK) << domain.diagText();
    ASSERT_EQ(domain.SetCoupling(DefaultCoupling()), ODBC_OK) << domain.diagText();
    std::vector<RODBCColInfo> columns;
    EXPECT_FALSE(domain.DescribeTable("no_such_table", columns));
    // The parts begin or end next to handle addresses, which differ from run to run. In the
    // connect line the account is followed by 0x, an address, where the password's text would
    // otherwise stand. The value -3 is SQL_NTS, the length given for null-terminated text.
    for (const char* part : {
             "ODBC Constructor(velto_sqlite,someone,5)",
             "ODBC Constructor() --> ODBC_OK",
             ",velto_sqlite,-3,someone,-3,0x",
             "ODBC SetCoupling()",
             "ODBC SetCoupling() --> ODBC_OK",
             // The default templates with the driver's quote, as prepared.
             ",UPDATE \"ftp_users\" SET \"password\" = ?,\"skey\" = ? WHERE \"name\" = ?,-3) --> 0 (SQL_success)",
             ",SELECT * FROM \"ftp_user_dirs\" WHERE \"name\" = ? ORDER BY \"rule_index\",-3) --> 0 (SQL_success)",
             ",INSERT INTO \"ftp_groups\" ( \"name\",\"access_rule\",\"notes\" ) VALUES ( ?,?,? ),-3) --> 0",
             "ODBC    SQLExecDirect(0x",
             ",SELECT * FROM \"no_such_table\" WHERE 1 = 0,-3) --> -1 (SQL_ERROR)",
             "ODBC    SQLGetDiagRec(3,0x",
             ",1,HY000,0x",
         }) {
      EXPECT_TRUE(log.Holds(part)) << part;
    }
    log.Clear();
    // With the log just cleared, a successful and a failing call must both leave it empty while
    // the switch is off.
    domain.SetLogging(false);
    EXPECT_EQ(RunSql(domain, "SELECT 1"), "");
    EXPECT_FALSE(domain.DescribeTable("no_such_table", columns));
    EXPECT_TRUE(log.lines().empty());
    // Switched on again so that the destructor's own lines are written for the checks after the
    // block.
    domain.SetLogging(true);
  }
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("0x0x"), std::string::npos) << line;
  }
  // The destructor: its line twice, the disconnect and the connection's
  // free, and no line for the 26 statements it frees.
  const std::vector<std::string> expected = {"ODBC Destructor()", "ODBC    SQLDisconnect(0x",
                                             "ODBC    SQLFreeHandle(2,0x", "ODBC Destructor()"};
  // The count must match exactly, which rules out extra lines and keeps the indexing in the loop
  // below within range.
  ASSERT_EQ(log.lines().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(log.lines()[i].rfind(expected[i], 0), 0u) << log.lines()[i];
  }
  EXPECT_NE(log.lines()[1].find(") --> 0 (SQL_success)"), std::string::npos) << log.lines()[1];
}

TEST_F(SqliteTest, DisconnectingAFailedConnectionFreesItsHandleOnly) {
  LogCapture log(5);
  {
    OdbcResult result = ODBC_OK;
    RODBCDomain domain(result, "velto_no_such_source", nullptr, nullptr, 5, true);
    EXPECT_EQ(result, ODBC_WrongSource);
    EXPECT_TRUE(log.Holds("ODBC Constructor() --> ODBC_WrongSource"));
    // Drops the constructor's lines, so what is checked after the block comes from the destructor
    // alone.
    log.Clear();
  }
  // The connection was never established, so there is nothing to disconnect, but its handle was
  // allocated and must be freed. The 2 in the next check is SQL_HANDLE_DBC.
  EXPECT_FALSE(log.Holds("SQLDisconnect"));
  EXPECT_TRUE(log.Holds("ODBC    SQLFreeHandle(2,0x"));
}

// ---- The logged operations and the reconnect rule

TEST_F(SqliteTest, OperationsLogTheirEntryAndResultWithoutSecrets) {
  std::unique_ptr<RODBCDomain> domain = Coupled(Db::kSqlite);
  LogCapture log(5);
  // Switched on only after coupling, so the log holds just the operations called below.
  domain->SetLogging(true);
  RUserSettings bob;
  bob.Name = "bob";
  bob.Password = "the-old-pw";
  ASSERT_EQ(domain->SaveUserSettings(bob, "", true), ODBC_OK);
  EXPECT_EQ(domain->SetUserPassword("the-new-pw", "bob"), ODBC_OK);
  std::optional<float> credit;
  EXPECT_EQ(domain->SetUserRatioCredit(2.5f, "bob", credit), ODBC_OK);
  std::optional<std::int64_t> used;
  // The amount does not fit in 32 bits: cut to that width it would be logged as 705032704, so the
  // expected line shows that the full value is carried.
  EXPECT_EQ(domain->SetUserQuotaUsed(5000000000, "bob", used), ODBC_OK);
  bool replaced = false;
  std::string state;
  EXPECT_EQ(domain->ReplaceUserSKEYState("1 2 A 3 s", "", "bob", replaced, state), ODBC_OK);
  EXPECT_EQ(domain->SetUserEnable(false, "bob"), ODBC_OK);
  EXPECT_EQ(domain->SetUserBlockIP("10.0.0.1", "bob"), ODBC_OK);
  // The line feed in the name must be logged as \x0a, so that one operation cannot spread over two
  // log lines.
  EXPECT_EQ(domain->ExistUser("ann\nFAKE LINE"), ODBC_NotFound);
  EXPECT_EQ(domain->DeleteUser("bob"), ODBC_OK);
  for (const char* part : {
           "ODBC SaveUserSettings(bob,,1)", "ODBC SaveUserSettings() --> ODBC_OK",
           "ODBC SetUserPassword(*****,bob)", "ODBC SetUserPassword() --> ODBC_OK",
           "ODBC SetUserRatioCredit(2.500000,bob)", "ODBC SetUserQuotaUsed(5000000000,bob)",
           "ODBC ReplaceUserSKEYState(1 2 A 3 s,,bob)", "ODBC ReplaceUserSKEYState() --> ODBC_OK",
           "ODBC SetUserEnable(0,bob)", "ODBC SetUserBlockIP(10.0.0.1,bob)",
           "ODBC ExistUser(ann\\x0aFAKE LINE)", "ODBC ExistUser() --> ODBC_NotFound",
           "ODBC DeleteUser(bob)", "ODBC DeleteUser() --> ODBC_OK",
           "ODBC    SQLExecute(0x",
       }) {
    EXPECT_TRUE(log.Holds(part)) << part;
  }
  for (const std::string& line : log.lines()) {
    // Both passwords end in these characters, so one search covers the old and the new.
    EXPECT_EQ(line.find("-pw"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  // A save reads the stored account through its own logged operation.
  log.Clear();
  bob.Name = "carol";
  ASSERT_EQ(domain->SaveUserSettings(bob, "", true), ODBC_OK);
  ASSERT_EQ(domain->SaveUserSettings(bob, "carol", false), ODBC_OK);
  EXPECT_TRUE(log.Holds("ODBC LoadUserSettings(carol)"));
  // With the switch off, nothing.
  log.Clear();
  domain->SetLogging(false);
  EXPECT_EQ(domain->ExistUser("carol"), ODBC_OK);
  EXPECT_TRUE(log.lines().empty());
}

// Replaces the domain's clock with a counter, so tests of the 44-second rule move time forward
// without waiting.
class ReconnectTest : public SqliteTest {
 protected:
  // A domain whose clock the test sets.
  std::unique_ptr<RODBCDomain> Domain(const std::vector<std::string>& sql = {}) {
    FreshSchema(Db::kSqlite);
    OdbcResult result = ODBC_Error;
    std::unique_ptr<RODBCDomain> domain = Connect(Db::kSqlite, result);
    EXPECT_EQ(result, ODBC_OK) << domain->diagText();
    for (const std::string& statement : sql) EXPECT_EQ(RunSql(*domain, statement), "");
    // The clock reads now_ through the fixture at every call, so later changes are seen at once,
    // and the domain must not outlive the fixture.
    domain->SetClock([this] { return now_; });
    return domain;
  }
  std::int64_t now_ = 1'700'000'000;
};

TEST_F(ReconnectTest, BeforeTheFirstCouplingSevenTriesAtMost) {
  std::unique_ptr<RODBCDomain> domain = Domain({"DROP TABLE ftp_users"});
  // This explicit coupling fails but is not counted as a try: the first operation below brings the
  // count to 1.
  ASSERT_EQ(domain->SetCoupling(DefaultCoupling()), ODBC_WrongTable);
  RUserSettings user;
  for (int count = 0; count <= 6; ++count) {
    EXPECT_EQ(domain->LoadUserSettings(user, "bob"), ODBC_WrongTable) << "try " << count;
    EXPECT_EQ(domain->reconnectCount(), count + 1);
    // Within 44 seconds of a try the next is held back (after the seventh
    // there is none left).
    now_ += 43;
    // 43 seconds after a try the count stays put and the earlier failure is repeated. After the
    // seventh try, at count 6, the answer changes to ODBC_NoCoupling because no tries remain.
    EXPECT_EQ(domain->LoadUserSettings(user, "bob"), count < 6 ? ODBC_WrongTable : ODBC_NoCoupling);
    EXPECT_EQ(domain->reconnectCount(), count + 1);
    // Completes the 44 seconds, so the operation at the top of the next pass may try again.
    now_ += 1;
  }
  // Seven tries made: no further one, however long it waits, even once the
  // table is there.
  now_ += 1000;
  for (const std::string& statement : SchemaStatements(Db::kSqlite)) {
    // Picks the schema statement that creates the dropped table; the other tables still exist.
    if (statement.find("ftp_users (") != std::string::npos) {
      ASSERT_EQ(RunSql(*domain, statement), "");
    }
  }
  EXPECT_EQ(domain->LoadUserSettings(user, "bob"), ODBC_NoCoupling);
  EXPECT_EQ(domain->reconnectCount(), 7);
  // Running out of tries leaves the connection open; only the coupling is missing.
  EXPECT_EQ(domain->state(), RODBCDomain::kConnected);
}

// One failed try brings the count to 1. With the table back and 44 seconds gone, the next
// operation couples, sets the count to 0 and then gives its own answer, ODBC_NotFound, as no such
// user was saved.
TEST_F(ReconnectTest, ATryThatCouplesResetsTheCount) {
  std::unique_ptr<RODBCDomain> domain = Domain({"DROP TABLE ftp_users"});
  ASSERT_EQ(domain->SetCoupling(DefaultCoupling()), ODBC_WrongTable);
  RUserSettings user;
  EXPECT_EQ(domain->LoadUserSettings(user, "bob"), ODBC_WrongTable);
  for (const std::string& statement : SchemaStatements(Db::kSqlite)) {
    if (statement.find("ftp_users (") != std::string::npos) {
      ASSERT_EQ(RunSql(*domain, statement), "");
    }
  }
  now_ += 44;
  EXPECT_EQ(domain->LoadUserSettings(user, "bob"), ODBC_NotFound);
  EXPECT_EQ(domain->reconnectCount(), 0);
  EXPECT_TRUE(domain->coupledOnce());
}

// A connection the driver reports as gone at every execution.
int g_executions = 0;
// Fails every execution and counts it, so a test can tell how often an operation ran its body.
SQLRETURN SQL_API LostExecute(SQLHSTMT) {
  ++g_executions;
  return SQL_ERROR;
}
// Reports the same lost link for every record number and never SQL_NO_DATA, so a caller that read
// records until none were left would not stop. The 6 is the five-character SQLSTATE and its
// terminator.
SQLRETURN SQL_API LostDiagnostics(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR* state, SQLINTEGER*, SQLCHAR* message,
                                  SQLSMALLINT size, SQLSMALLINT*) {
  std::snprintf(reinterpret_cast<char*>(state), 6, "08S01");
  std::snprintf(reinterpret_cast<char*>(message), static_cast<std::size_t>(size), "Communication link failure");
  return SQL_SUCCESS;
}

// Preparing and connecting still work here and only execution fails, so each rebuild succeeds and
// the next execution loses the connection again.
TEST_F(ReconnectTest, ALostConnectionIsRebuiltOncePerOperationAndPer44Seconds) {
  std::unique_ptr<RODBCDomain> domain = Domain();
  ASSERT_EQ(domain->SetCoupling(DefaultCoupling()), ODBC_OK);
  LogCapture log(5);
  // Logging starts after the first coupling, so the SetCoupling lines counted below come from
  // rebuilds only.
  domain->SetLogging(true);
  // Kept so that the real functions can be put back while the same domain is still alive.
  const decltype(&::SQLExecute) realExecute = Odbc().api.SQLExecute;
  const decltype(&::SQLGetDiagRec) realDiagnostics = Odbc().api.SQLGetDiagRec;
  Odbc().api.SQLExecute = &LostExecute;
  Odbc().api.SQLGetDiagRec = &LostDiagnostics;
  g_executions = 0;
  RUserSettings user;
  // The body, a reconnect (the first is never held back), the body again;
  // its second NoConnection is the answer.
  EXPECT_EQ(domain->LoadUserSettings(user, "bob"), ODBC_NoConnection);
  // The rebuild adds no execution of its own, and the replaced entry is still in use after it, so
  // a reconnect does not bind the library again.
  EXPECT_EQ(g_executions, 2);
  EXPECT_EQ(domain->state(), RODBCDomain::kCoupled);
  EXPECT_EQ(domain->diagText(), "[08S01]Communication link failure");
  // Counts the lines that begin with the given text, so an entry line and its result line are
  // counted apart.
  auto count = [&log](std::string_view part) {
    return std::count_if(log.lines().begin(), log.lines().end(),
                         [part](const std::string& line) { return line.rfind(part, 0) == 0; });
  };
  EXPECT_EQ(count("ODBC LoadUserSettings(bob)"), 1);
  EXPECT_EQ(count("ODBC LoadUserSettings() --> ODBC_NoConnection"), 1);
  EXPECT_EQ(count("ODBC SetCoupling() --> ODBC_OK"), 1);
  // 43 seconds on: no reconnect, the body's own answer.
  now_ += 43;
  EXPECT_EQ(domain->LoadUserSettings(user, "bob"), ODBC_NoConnection);
  EXPECT_EQ(g_executions, 3);
  EXPECT_EQ(count("ODBC SetCoupling() --> ODBC_OK"), 1);
  // A coupled connection is rebuilt as often as it takes.
  for (int i = 0; i < 10; ++i) {
    now_ += 44;
    EXPECT_EQ(domain->LoadUserSettings(user, "bob"), ODBC_NoConnection);
  }
  // Each of the ten passes runs the body twice, around one rebuild: 3 + 10 * 2 = 23 executions,
  // and 1 + 10 = 11 couplings.
  EXPECT_EQ(g_executions, 23);
  EXPECT_EQ(count("ODBC SetCoupling() --> ODBC_OK"), 11);
  Odbc().api.SQLExecute = realExecute;
  Odbc().api.SQLGetDiagRec = realDiagnostics;
  // The clock has not moved, so no rebuild is due. The connection made by the last one serves the
  // call and gives the real answer.
  EXPECT_EQ(domain->LoadUserSettings(user, "bob"), ODBC_NotFound);
}

// The same recovery with a session the server really ended: the operation reconnects, couples and
// repeats itself without the caller noticing.
TEST_F(PostgresTest, AnOperationRebuildsAConnectionTheServerEnded) {
  std::unique_ptr<RODBCDomain> domain = Coupled(Db::kPostgres);
  RUserSettings bob;
  bob.Name = "Bob";
  ASSERT_EQ(domain->SaveUserSettings(bob, "", true), ODBC_OK);
  std::vector<std::string> pid = Query(*domain, "SELECT pg_backend_pid()");
  ASSERT_EQ(pid.size(), 1u);
  {
    OdbcResult result = ODBC_Error;
    std::unique_ptr<RODBCDomain> admin = Connect(Db::kPostgres, result);
    ASSERT_EQ(RunSql(*admin, "SELECT pg_terminate_backend(" + pid[0] + ")"), "");
  }
  RUserSettings loaded;
  EXPECT_EQ(domain->LoadUserSettings(loaded, "bob"), ODBC_OK) << domain->diagText();
  // The account is found under a name in different case, and the stored spelling is returned.
  EXPECT_EQ(loaded.Name, "Bob");
  EXPECT_EQ(domain->reconnectCount(), 0);
  // A different process number shows that a new session answered, not the old one.
  EXPECT_NE(Query(*domain, "SELECT pg_backend_pid()"), pid);
}

}  // namespace
