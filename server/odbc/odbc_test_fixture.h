// The data sources of the ODBC tests and the small helpers that use them.
//
// One test environment per test binary writes a test-local odbcinst.ini and
// odbc.ini, points ODBCSYSINI and ODBCINI at them, and offers two data
// sources: "velto_sqlite" (SQLite's ODBC driver, a database file in the
// environment's folder) and "velto_pg" (PostgreSQL's ODBC driver and a
// PostgreSQL server that the environment starts on first use and stops at
// the end). "velto_pg_down" names a port where nothing listens. A test for
// a database whose driver or server is not installed skips with the reason;
// one whose server does not start fails.
//
// Tests only; main thread.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/test_folder.h"
#include "server/odbc/odbc_domain.h"
#include "server/odbc/odbc_library.h"
#include "server/odbc/pg_test_server.h"
#include "server/runtime/ftps_logger.h"

namespace odbc_test {

enum class Db { kSqlite, kPostgres };

inline const char* DbName(Db db) { return db == Db::kSqlite ? "SQLite" : "PostgreSQL"; }

class DataSources : public ::testing::Environment {
 public:
  static constexpr char kSqliteSource[] = "velto_sqlite";
  static constexpr char kPgSource[] = "velto_pg";
  static constexpr char kPgDownSource[] = "velto_pg_down";

  void SetUp() override {
    // Kept loaded for the whole run, whatever the binding and the driver
    // manager load and free: libraries that leave allocations behind when
    // unloaded and loaded again would otherwise fill the leak report with
    // frames of modules that are gone.
    for (const std::string& library : {std::string("libodbc.so.2"), SqliteDriver(), PgDriver()}) {
      [[maybe_unused]] plat::HMODULE kept = plat::LoadLibrary(library.c_str());
    }
    setenv("ODBCSYSINI", folder_.path().c_str(), 1);
    setenv("ODBCINI", folder_.File("odbc.ini").c_str(), 1);
    std::ofstream(folder_.File("odbcinst.ini")) << "[VeltoSQLite]\nDriver=" << SqliteDriver()
                                                << "\n\n[VeltoPostgreSQL]\nDriver=" << PgDriver() << "\n";
    WriteSources();
  }
  void TearDown() override { pg_.reset(); }

  // Empty when the database can be used, else why not. *missing tells a
  // driver or server that is not installed (the test skips) from one that
  // failed (the test fails).
  std::string Unavailable(Db db, bool* missing) {
    const std::string driver = db == Db::kSqlite ? SqliteDriver() : PgDriver();
    *missing = true;
    if (access(driver.c_str(), R_OK) != 0) return "ODBC driver " + driver + " is not installed";
    if (db == Db::kSqlite) return {};
    if (!pg_) {
      pg_ = std::make_unique<PgTestServer>();
      pgStarted_ = pg_->Start();
      WriteSources();
    }
    *missing = pg_->absent();
    return pgStarted_ ? std::string() : pg_->problem();
  }

  const char* Source(Db db) const { return db == Db::kSqlite ? kSqliteSource : kPgSource; }
  const char* Account(Db db) const { return db == Db::kSqlite ? nullptr : PgTestServer::kUser; }
  const char* Password(Db db) const { return db == Db::kSqlite ? nullptr : PgTestServer::kPassword; }
  std::string SqliteFile() const { return folder_.File("accounts.db"); }

 private:
  static std::string SqliteDriver() { return ODBC_DRIVER_DIR "/libsqlite3odbc.so"; }
  static std::string PgDriver() { return ODBC_DRIVER_DIR "/psqlodbca.so"; }

  void WriteSources() {
    const int port = pg_ && pgStarted_ ? pg_->port() : 0;
    std::ofstream ini(folder_.File("odbc.ini"));
    // A short busy time-out: a locked database must not hold a test long.
    ini << "[" << kSqliteSource << "]\nDriver=VeltoSQLite\nDatabase=" << SqliteFile() << "\nTimeout=2000\n\n";
    ini << "[" << kPgSource << "]\nDriver=VeltoPostgreSQL\nServername=127.0.0.1\nPort=" << port
        << "\nDatabase=postgres\n\n";
    ini << "[" << kPgDownSource << "]\nDriver=VeltoPostgreSQL\nServername=127.0.0.1\nPort=" << ClosedPort()
        << "\nDatabase=postgres\n";
  }

  // Port 1 on loopback: nothing listens there, a connect is refused at once.
  static int ClosedPort() { return 1; }

  plat::TestFolder folder_;
  std::unique_ptr<PgTestServer> pg_;
  bool pgStarted_ = false;
};

inline DataSources& Sources() {
  static DataSources* const sources = [] {
    auto* s = new DataSources;
    ::testing::AddGlobalTestEnvironment(s);  // gtest owns it
    return s;
  }();
  return *sources;
}
// Registered before main runs, so its SetUp precedes every test.
inline DataSources& kSourcesRegistered = Sources();

// The log while it exists: the ODBC lines of one domain and the start-up log.
class LogCapture {
 public:
  explicit LogCapture(int domainId)
      : logger_(plat::HWND{}, StartUpLogPath(folder_.path()), true, [this](std::string_view line) { Keep(line); }) {
    RFTPSLogClient client;
    client.domainId = domainId;
    client.screen[kLogOdbc] = true;
    client.screen[kLogSystem] = true;
    logger_.SetDomainClients({client});
  }

  // The texts logged, without their category and date.
  const std::vector<std::string>& lines() const { return lines_; }
  void Clear() { lines_.clear(); }
  std::string StartUpLog() const {
    std::ifstream file(logger_.startUpLogPath());
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  bool Holds(std::string_view part) const {
    for (const std::string& line : lines_) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  void Keep(std::string_view line) {
    const std::size_t dash = line.find(" - ");
    lines_.emplace_back(dash == std::string_view::npos ? line : line.substr(dash + 3));
  }

  plat::TestFolder folder_;
  std::vector<std::string> lines_;
  RFTPSLogger logger_;
};

// The process's time zone while it exists (TZ), the old one after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    const char* old = std::getenv("TZ");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (hadOld_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::string old_;
  bool hadOld_ = false;
};

// ---- Helpers on a connected domain ---------------------------------------

inline const ROdbcApi& Api() { return Odbc().api; }

inline SQLCHAR* Sql(const std::string& text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())); }

// The driver's first diagnostic of a statement, for failure messages.
inline std::string StatementError(SQLHSTMT statement) {
  SQLCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLCHAR message[512] = {};
  SQLSMALLINT length = 0;
  Api().SQLGetDiagRec(SQL_HANDLE_STMT, statement, 1, state, &native, message, sizeof message, &length);
  return std::string("[") + reinterpret_cast<char*>(state) + "]" + reinterpret_cast<char*>(message);
}

// Runs one statement on the domain's connection; the first column of every
// row it returns goes to rows. Empty on success, else the driver's error.
inline std::string RunSql(RODBCDomain& domain, const std::string& sql, std::vector<std::string>* rows = nullptr) {
  SQLHANDLE statement = SQL_NULL_HANDLE;
  if (!SqlSucceeded(Api().SQLAllocHandle(SQL_HANDLE_STMT, domain.connection(), &statement))) return "no statement";
  std::string error;
  const SQLRETURN code = Api().SQLExecDirect(statement, Sql(sql), SQL_NTS);
  if (!SqlSucceeded(code) && code != SQL_NO_DATA) error = StatementError(statement) + " in: " + sql;
  SQLSMALLINT columns = 0;
  if (error.empty() && rows != nullptr && SqlSucceeded(Api().SQLNumResultCols(statement, &columns)) && columns > 0) {
    char value[400];
    SQLLEN length = 0;
    Api().SQLBindCol(statement, 1, SQL_C_CHAR, value, sizeof value, &length);
    while (SqlSucceeded(Api().SQLFetch(statement))) rows->push_back(length > 0 ? value : "");
  }
  Api().SQLFreeHandle(SQL_HANDLE_STMT, statement);
  return error;
}

// The first column of every row sql returns; a failure fails the test.
inline std::vector<std::string> Query(RODBCDomain& domain, const std::string& sql) {
  std::vector<std::string> rows;
  EXPECT_EQ(RunSql(domain, sql, &rows), "");
  return rows;
}

// The statements of a schema file, comments dropped.
inline std::vector<std::string> SchemaStatements(Db db) {
  std::ifstream file(std::string(ODBC_SCHEMA_DIR) + (db == Db::kSqlite ? "/sqlite.sql" : "/postgresql.sql"));
  std::string text;
  for (std::string line; std::getline(file, line);) {
    const std::size_t comment = line.find("--");
    text += line.substr(0, comment) + "\n";
  }
  std::vector<std::string> statements;
  std::stringstream split(text);
  for (std::string s; std::getline(split, s, ';');) {
    if (s.find_first_not_of(" \n\t") != std::string::npos) statements.push_back(s);
  }
  return statements;
}

// A connection to the test data source of db.
inline std::unique_ptr<RODBCDomain> Connect(Db db, OdbcResult& result, bool logging = false, int domainId = 5) {
  DataSources& s = Sources();
  return std::make_unique<RODBCDomain>(result, s.Source(db), s.Account(db), s.Password(db), domainId, logging);
}

// An empty database with the shipped schema; failures are test failures.
inline void FreshSchema(Db db) {
  if (db == Db::kSqlite) unlink(Sources().SqliteFile().c_str());
  OdbcResult result = ODBC_Error;
  std::unique_ptr<RODBCDomain> admin = Connect(db, result);
  ASSERT_EQ(result, ODBC_OK) << admin->diagText();
  if (db == Db::kPostgres) {
    ASSERT_EQ(RunSql(*admin, "DROP SCHEMA public CASCADE"), "");
    ASSERT_EQ(RunSql(*admin, "CREATE SCHEMA public"), "");
  }
  for (const std::string& statement : SchemaStatements(db)) ASSERT_EQ(RunSql(*admin, statement), "");
}

// The shipped schema's names, as a domain's settings would hold them.
inline RCoupleStr DefaultCoupling() {
  RCoupleStr c;
  c.Tables = {"ftp_users", "ftp_groups", "ftp_user_dirs", "ftp_group_dirs", "ftp_user_ips", "ftp_group_ips"};
  c.IndexColumn = "rule_index";
  c.Columns = {"name",           "password",        "skey",          "home_dir",        "login_message",
               "access_rule",    "disabled",        "need_secure",   "lock_home",       "hide_hidden",
               "always_login",   "change_password", "quota_enabled", "max_logins_per_ip", "speed_up",
               "speed_down",     "max_logins",      "idle_timeout",  "session_timeout", "ratio_up",
               "ratio_down",     "ratio_credit",    "quota_used",    "quota_max",       "expires",
               "admin_level",    "password_type",   "ratio_type",    "member_groups",   "notes"};
  return c;
}

// A coupled connection to a fresh database with the shipped schema, changed
// by sql before the coupling; with fresh false, to the database as it is.
inline std::unique_ptr<RODBCDomain> Coupled(Db db, const RCoupleStr& couple = DefaultCoupling(),
                                            const std::vector<std::string>& sql = {}, bool logging = false,
                                            bool fresh = true) {
  if (fresh) FreshSchema(db);
  OdbcResult result = ODBC_Error;
  std::unique_ptr<RODBCDomain> domain = Connect(db, result, logging);
  EXPECT_EQ(result, ODBC_OK) << domain->diagText();
  for (const std::string& statement : sql) EXPECT_EQ(RunSql(*domain, statement), "");
  EXPECT_EQ(domain->SetCoupling(couple), ODBC_OK) << domain->diagText();
  return domain;
}

// An account with every field away from what a row without values reads
// as: three directory rules, two IP rules.
inline RUserSettings FullAccount(const std::string& name) {
  RUserSettings u;
  u.Name = name;
  u.Password = "pw-1";
  u.SKEYValues = "99 ke1234 0123456789ABCDEF";
  u.HomeDir = "C:\\ftp\\" + name;
  u.LoginMesFile = "C:\\ftp\\welcome.txt";
  u.Access = {"C:\\ftp\\home|RWAMLCDP", "C:\\ftp\\pub|RL---", "C:\\ftp\\in|-W---"};
  u.IPAccess = {"D|10.0.0.*", "A|*.*.*.*"};
  u.Disabled = true;
  u.NeedSecure = u.RelPaths = u.HideHidden = u.AlwaysAllowLogin = u.ChangePassword = u.QuotaOn = true;
  u.MaxUsersLoginPerIP = 3;
  u.SpeedLimitUp = 100;
  u.SpeedLimitDown = 200;
  u.MaxNrUsers = 5;
  u.TimeOut = 60;
  u.SessionTimeOut = 7200;
  u.RatioUp = 2;
  u.RatioDown = 3;
  u.RatiosCredit = 2.5f;
  u.QuotaCurrent = 5000000000;
  u.QuotaMaximum = 9000000000;
  u.Expire = 1940000000;  // 2031
  u.Maintenance = MaintenanceLevel::Domain;
  u.PasswordType = 2;
  u.Ratio = RatioType::BytesOverall;
  u.Group = {"staff", "web"};
  u.Note = {"line one", "line two"};
  return u;
}

// Skips the current test when db's driver or server is not installed, and
// fails it when the server would not start. For a fixture's SetUp.
inline void RequireDatabase(Db db) {
  bool missing = false;
  const std::string why = Sources().Unavailable(db, &missing);
  if (why.empty()) return;
  if (missing) GTEST_SKIP() << why;
  FAIL() << why;
}

// Fixtures for tests run against both databases, or one of them.
class BothDatabases : public ::testing::TestWithParam<Db> {
 protected:
  void SetUp() override { RequireDatabase(GetParam()); }
  Db db() const { return GetParam(); }
};
class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override { RequireDatabase(Db::kSqlite); }
};
class PostgresTest : public ::testing::Test {
 protected:
  void SetUp() override { RequireDatabase(Db::kPostgres); }
};

inline std::string DbParamName(const ::testing::TestParamInfo<Db>& info) { return DbName(info.param); }

}  // namespace odbc_test
