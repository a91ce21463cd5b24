#include "server/odbc/odbc_domain.h"

#include <gtest/gtest.h>

#include "server/odbc/odbc_test_fixture.h"

namespace {

using namespace odbc_test;

class ConnectTest : public BothDatabases {};

TEST_P(ConnectTest, ConnectsReadsTheQuoteAndReleasesTheBinding) {
  {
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
    domain->Disconnect();
    EXPECT_EQ(domain->state(), RODBCDomain::kEnvironmentReady);
    EXPECT_EQ(domain->connection(), nullptr);
    domain->Connect();
    EXPECT_EQ(domain->state(), RODBCDomain::kConnected);
    EXPECT_EQ(domain->result(), ODBC_OK);
  }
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
  EXPECT_EQ(domain.diagText().rfind("[IM002]", 0), 0u) << domain.diagText();
  EXPECT_NE(domain.diagText().find("Data source name not found"), std::string::npos) << domain.diagText();
}

INSTANTIATE_TEST_SUITE_P(Drivers, ConnectTest, ::testing::Values(Db::kSqlite, Db::kPostgres), DbParamName);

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
  for (const auto& c : cases) {
    OdbcResult result = ODBC_OK;
    RODBCDomain domain(result, c.source, PgTestServer::kUser, c.password, 5, false);
    EXPECT_EQ(result, c.result) << c.what << ": " << domain.diagText();
    EXPECT_EQ(domain.state(), RODBCDomain::kEnvironmentReady) << c.what;
    EXPECT_NE(domain.diagText().find(c.text), std::string::npos) << c.what << ": " << domain.diagText();
    EXPECT_EQ(domain.diagText().find('\n'), std::string::npos) << c.what;
  }
}

TEST_F(PostgresTest, ADroppedConnectionIsNoConnectionAndComesBack) {
  OdbcResult result = ODBC_Error;
  std::unique_ptr<RODBCDomain> domain = Connect(Db::kPostgres, result);
  ASSERT_EQ(result, ODBC_OK) << domain->diagText();
  std::vector<std::string> pid;
  ASSERT_EQ(RunSql(*domain, "SELECT pg_backend_pid()", &pid), "");
  ASSERT_EQ(pid.size(), 1u);
  {
    std::unique_ptr<RODBCDomain> admin = Connect(Db::kPostgres, result);
    ASSERT_EQ(RunSql(*admin, "SELECT pg_terminate_backend(" + pid[0] + ")"), "");
  }
  // The first call after the server ended the session, and the next.
  for (int call = 0; call < 2; ++call) {
    SQLHANDLE statement = SQL_NULL_HANDLE;
    ASSERT_TRUE(SqlSucceeded(Api().SQLAllocHandle(SQL_HANDLE_STMT, domain->connection(), &statement)));
    EXPECT_FALSE(SqlSucceeded(Api().SQLExecDirect(statement, Sql("SELECT 1"), SQL_NTS)));
    domain->CheckResult(SQL_HANDLE_STMT, statement);
    EXPECT_EQ(domain->result(), ODBC_NoConnection) << "call " << call << ": " << domain->diagText();
    Api().SQLFreeHandle(SQL_HANDLE_STMT, statement);
  }
  domain->Disconnect();
  domain->Connect();
  ASSERT_EQ(domain->result(), ODBC_OK) << domain->diagText();
  EXPECT_EQ(RunSql(*domain, "SELECT 1"), "");
}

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
  const SQLHENV environment = Odbc().environment;
  const plat::HMODULE module = Odbc().module;
  auto second = Connect(Db::kSqlite, result, false, 6);
  ASSERT_EQ(result, ODBC_OK) << second->diagText();
  EXPECT_EQ(Odbc().environment, environment);
  EXPECT_EQ(Odbc().module, module);
  EXPECT_EQ(Odbc().useCount, 2);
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
SQLRETURN SQL_API QuoteAnswer(SQLHDBC, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT*) {
  if (g_quoteAnswer == nullptr || type != SQL_IDENTIFIER_QUOTE_CHAR) return SQL_ERROR;
  std::snprintf(static_cast<char*>(value), static_cast<std::size_t>(size), "%s", g_quoteAnswer);
  return SQL_SUCCESS;
}

TEST_F(SqliteTest, TheQuoteIsTheFirstCharacterOfTheAnswer) {
  const struct {
    const char* answer;  // null: the call fails
    const char* quote;
  } cases[] = {{" ", ""}, {"", "\""}, {"`", "`"}, {"[]", "["}, {nullptr, "\""}};
  OdbcResult result = ODBC_Error;
  auto domain = Connect(Db::kSqlite, result);
  ASSERT_EQ(result, ODBC_OK) << domain->diagText();
  for (const auto& c : cases) {
    g_quoteAnswer = c.answer;
    Odbc().api.SQLGetInfo = &QuoteAnswer;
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
SQLRETURN SQL_API RecordConnect(SQLHDBC connection, SQLCHAR* source, SQLSMALLINT sourceLength, SQLCHAR* account,
                                SQLSMALLINT accountLength, SQLCHAR* password, SQLSMALLINT passwordLength) {
  g_connectCall = {true, account, password, accountLength, passwordLength};
  return g_realConnect(connection, source, sourceLength, account, accountLength, password, passwordLength);
}

TEST_F(SqliteTest, AnEmptyAccountOrPasswordReachesTheDriverAsNoText) {
  OdbcResult result = ODBC_Error;
  for (const char* given : {static_cast<const char*>(nullptr), ""}) {
    RODBCDomain domain(result, DataSources::kSqliteSource, given, given, 5, false);
    ASSERT_EQ(result, ODBC_OK) << domain.diagText();
    g_realConnect = Odbc().api.SQLConnect;
    Odbc().api.SQLConnect = &RecordConnect;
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
  unlink(Sources().SqliteFile().c_str());
  OdbcResult result = ODBC_Error;
  auto domain = Connect(Db::kSqlite, result);
  ASSERT_EQ(result, ODBC_OK) << domain->diagText();
  ASSERT_EQ(RunSql(*domain, "CREATE TABLE probe (Name TEXT, size VARCHAR(20), n INTEGER, data BLOB, at TIMESTAMP)"), "");
  std::vector<RODBCColInfo> columns = {{"stale", 1, 0, 1, 0}};
  ASSERT_TRUE(domain->DescribeTable("probe", columns));
  std::vector<std::string> names;
  for (const RODBCColInfo& c : columns) names.push_back(c.name);
  // The binary column cannot carry text and is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Name", "size", "n", "at"}));
  EXPECT_EQ(columns[1].position, 2);
  EXPECT_EQ(columns[1].type, SQL_VARCHAR);
  EXPECT_EQ(columns[1].size, 20u);
  EXPECT_EQ(columns[3].position, 5);

  // The driver's message arrives cut to 249 characters, on one line.
  const std::string longName(300, 'x');
  EXPECT_FALSE(domain->DescribeTable(longName, columns));
  EXPECT_TRUE(columns.empty());
  EXPECT_EQ(domain->result(), ODBC_Error);
  EXPECT_EQ(domain->diagText().rfind("[HY000]", 0), 0u) << domain->diagText();
  EXPECT_EQ(domain->diagText().size(), 7u + 249u) << domain->diagText();
}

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
  LogCapture log(5);
  {
    OdbcResult result = ODBC_Error;
    RODBCDomain domain(result, DataSources::kSqliteSource, "someone", "s3cret-Pw", 5, true);
    ASSERT_EQ(result, ODBC_OK) << domain.diagText();
    ASSERT_EQ(domain.SetCoupling(DefaultCoupling()), ODBC_OK) << domain.diagText();
    std::vector<RODBCColInfo> columns;
    EXPECT_FALSE(domain.DescribeTable("no_such_table", columns));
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
    domain.SetLogging(false);
    EXPECT_EQ(RunSql(domain, "SELECT 1"), "");
    EXPECT_FALSE(domain.DescribeTable("no_such_table", columns));
    EXPECT_TRUE(log.lines().empty());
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
    log.Clear();
  }
  EXPECT_FALSE(log.Holds("SQLDisconnect"));
  EXPECT_TRUE(log.Holds("ODBC    SQLFreeHandle(2,0x"));
}

}  // namespace
