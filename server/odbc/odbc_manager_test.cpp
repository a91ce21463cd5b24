/*
 * Drives the manager against a SQLite data source, with a fake host in place of the settings hub
 * and a clock the tests set by hand. Tests configure domains in the host, load them, move the
 * clock and call the timer's tick themselves, so no test waits for real time. What happened is
 * then read from the host's online flags, the manager's two lists and the captured start-up log.
 * Tables are changed through a separate connection, behind the manager's back.
 */
#include "server/odbc/odbc_manager.h"

#include <gtest/gtest.h>

#include <map>

#include "server/odbc/odbc_test_fixture.h"

namespace {

using namespace odbc_test;

// The hub as the store sees it: settings by domain ID, and the online
// flags the store sets.
class FakeHost : public RODBCStoreHost {
 public:
  void ReadDomainSettingsFromFile(RDomainSettings& out, const RDomainInfo& domain) override {
    // The count shows how many domains had their settings read from the file.
    ++fileReads;
    // The index operator makes default settings for an unknown ID and keeps them, so a domain that
    // was never configured can still be loaded. LoadDomainSettings below uses find and refuses
    // such an ID.
    out = settings[domain.DomainID];
  }
  bool LoadDomainSettings(RDomainSettings& out, int domainId) override {
    auto it = settings.find(domainId);
    if (it == settings.end()) return false;
    out = it->second;
    return true;
  }
  void SetDomainOnline(int domainId, bool online) override { this->online[domainId] = online; }

  std::map<int, RDomainSettings> settings;
  std::map<int, bool> online;
  int fileReads = 0;
};

RDomainInfo Domain(int id, StorageKind kind = StorageKind::Odbc) {
  RDomainInfo d;
  d.DomainID = id;
  d.Kind = kind;
  return d;
}

int Occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  // Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
  // "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ManagerTest : public SqliteTest {
 protected:
  void SetUp() override {
    SqliteTest::SetUp();
    // A skip in the base SetUp returns from that function alone; without this check the schema
    // would be built for a test that is being skipped.
    if (IsSkipped()) return;
    FreshSchema(Db::kSqlite);
  }
  // An ODBC domain's settings for a data source, coupled to the shipped schema.
  void Configure(int id, const std::string& source, bool logging = false) {
    RDomainSettings s;
    s.ODBC.ODBCSource = source;
    s.ODBC.Couple = DefaultCoupling();
    s.LogODBC = logging;
    host_.settings[id] = s;
  }
  // A statement on the SQLite database, through a connection of its own.
  void Sql(const std::string& sql) {
    OdbcResult result = ODBC_Error;
    std::unique_ptr<RODBCDomain> admin = Connect(Db::kSqlite, result);
    // A failed assertion leaves this helper, not the test that called it.
    ASSERT_EQ(RunSql(*admin, sql), "");
  }
  void CreateUsersTable() {
    for (const std::string& statement : SchemaStatements(Db::kSqlite)) {
      // Picks the statements by their text, so the tables that were not dropped are not created a
      // second time.
      if (statement.find("ftp_users (") != std::string::npos) Sql(statement);
    }
  }

  LogCapture log_{3};
  FakeHost host_;
  // This is 2023-11-14 22:13:20 UTC. The expiry dates in the listing test are set against it.
  std::int64_t now_ = 1'700'000'000;
  // Declared last and so destroyed first: its clock reads now_ and it holds a reference to host_,
  // and both must still exist while it closes its connections.
  RODBCManager manager_{host_, [this] { return now_; }};
};

TEST_F(ManagerTest, EachOdbcDomainGoesOnlineOrWaits) {
  Configure(3, DataSources::kSqliteSource);
  Configure(4, "");
  Configure(5, DataSources::kPgDownSource);
  manager_.LoadDomains({Domain(2, StorageKind::IniFile), Domain(3), Domain(4), Domain(5)});
  // Four domains but three reads: domain 2 is not an ODBC one and is passed over before its
  // settings are read. It gets no online flag either.
  EXPECT_EQ(host_.fileReads, 3);
  EXPECT_EQ(manager_.OnlineDomains(), std::vector<int>{3});
  EXPECT_EQ(manager_.RetryDomains(), (std::vector<int>{4, 5}));
  EXPECT_TRUE(manager_.active());
  EXPECT_EQ(host_.online, (std::map<int, bool>{{3, true}, {4, false}, {5, false}}));
  const std::string startUp = log_.StartUpLog();
  EXPECT_EQ(Occurrences(startUp, " - PROBLEM: No ODBC data source specifed\n"), 1) << startUp;
  EXPECT_EQ(Occurrences(startUp, " - PROBLEM: ODBC database error, message: [08001]"), 1) << startUp;
  EXPECT_NE(manager_.FindDomain(3), nullptr);
  EXPECT_EQ(manager_.FindDomain(4), nullptr);

  // A waiting domain has no accounts and takes no writes, silently.
  RUserSettings user;
  user.Name = "bob";
  EXPECT_FALSE(manager_.SaveUserSettings(user, "", true, 4));
  EXPECT_FALSE(manager_.LoadUserSettings(user, "bob", 4));
  EXPECT_FALSE(manager_.ExistUser("bob", 4));
  EXPECT_EQ(log_.StartUpLog(), startUp);
  EXPECT_TRUE(manager_.SaveUserSettings(user, "", true, 3));
  // Stored as "bob" and found as "BOB", because account names are matched without regard to case.
  EXPECT_TRUE(manager_.LoadUserSettings(user, "BOB", 3));

  // A reload without ODBC domains drops everything and stops the timer.
  manager_.LoadDomains({Domain(2, StorageKind::IniFile)});
  EXPECT_TRUE(manager_.OnlineDomains().empty());
  EXPECT_TRUE(manager_.RetryDomains().empty());
  EXPECT_FALSE(manager_.active());
  EXPECT_FALSE(manager_.LoadUserSettings(user, "bob", 3));
}

TEST_F(ManagerTest, WaitingDomainsAreRetriedUntil190SecondsHavePassed) {
  // With the table gone the connection still opens but the coupling fails, which gives domain 3 a
  // fault that can be mended later in the test.
  Sql("DROP TABLE ftp_users");
  Configure(3, DataSources::kSqliteSource, true);
  Configure(4, "");
  Configure(6, DataSources::kSqliteSource);
  manager_.LoadDomains({Domain(3), Domain(4)});
  ASSERT_EQ(manager_.RetryDomains(), (std::vector<int>{3, 4}));
  const std::string problem = "PROBLEM: ODBC database error, message: [ODBC] Table \"ftp_users\" not found!\n";
  EXPECT_EQ(Occurrences(log_.StartUpLog(), problem), 1) << log_.StartUpLog();

  // A retry that fails leaves no trace.
  now_ += 13;
  manager_.OnTimer();
  EXPECT_EQ(manager_.RetryDomains(), (std::vector<int>{3, 4}));
  // Still one line after a second failure: the reload logs the problem, the retry does not.
  EXPECT_EQ(Occurrences(log_.StartUpLog(), problem), 1);
  EXPECT_EQ(host_.online[3], false);

  // One that succeeds brings the domain online, with its log switch.
  CreateUsersTable();
  now_ += 13;
  manager_.OnTimer();
  EXPECT_EQ(manager_.OnlineDomains(), std::vector<int>{3});
  EXPECT_EQ(manager_.RetryDomains(), std::vector<int>{4});
  EXPECT_EQ(host_.online[3], true);
  EXPECT_EQ(Occurrences(log_.StartUpLog(), " - ODBC database connected after retry - domain now online\n"), 1);
  ASSERT_NE(manager_.FindDomain(3), nullptr);
  // The retry reads the domain's settings again, and the log switch set by Configure comes with
  // them.
  EXPECT_TRUE(manager_.FindDomain(3)->logging());
  EXPECT_TRUE(manager_.active());

  // 190 seconds from the reload are still in time; the first tick after
  // them gives up.
  now_ = 1'700'000'000 + 190;
  manager_.OnTimer();
  EXPECT_EQ(manager_.RetryDomains(), std::vector<int>{4});
  now_ += 1;
  manager_.OnTimer();
  EXPECT_TRUE(manager_.RetryDomains().empty());
  EXPECT_FALSE(manager_.active());
  EXPECT_EQ(host_.online[4], false);

  // A reload starts afresh; a domain that a retry cannot find stays waiting.
  Configure(4, "");
  manager_.LoadDomains({Domain(4), Domain(7)});
  EXPECT_EQ(manager_.RetryDomains(), (std::vector<int>{4, 7}));
  // Domain 7 was never configured; the reload made default settings for it. Taking them away makes
  // LoadDomainSettings fail, a different path from a failed connection, and at 100 seconds the
  // time limit plays no part.
  host_.settings.erase(7);
  now_ += 100;
  manager_.OnTimer();
  EXPECT_EQ(manager_.RetryDomains(), (std::vector<int>{4, 7}));
}

TEST_F(ManagerTest, WithoutTheDriverManagerDomainsAreNotRetried) {
  SetOdbcLibraryNameForTesting(ODBC_STUB_LIBRARY);
  // All three have a working data source, so the library alone can keep them offline.
  for (int id : {3, 4, 5}) Configure(id, DataSources::kSqliteSource);
  manager_.LoadDomains({Domain(3), Domain(4), Domain(5)});
  SetOdbcLibraryNameForTesting("");
  const std::string line = " - PROBLEM: Unable to load ODBC library (" ODBC_STUB_LIBRARY
                           " lacks SQLTables) - No ODBC support\n";
  // Each domain attempts the binding for itself and logs its own line, hence three.
  EXPECT_EQ(Occurrences(log_.StartUpLog(), line), 3) << log_.StartUpLog();
  EXPECT_EQ(host_.online, (std::map<int, bool>{{3, false}, {4, false}, {5, false}}));
  EXPECT_TRUE(manager_.RetryDomains().empty());
  EXPECT_FALSE(manager_.active());
  // Every failed domain has been destroyed by now, and with it its claim on the library.
  EXPECT_EQ(Odbc().useCount, 0);
}

TEST_F(ManagerTest, RemovingAndLoggingConcernOneDomain) {
  Configure(3, DataSources::kSqliteSource);
  Configure(4, "");
  manager_.LoadDomains({Domain(3), Domain(4)});
  manager_.SetDomainLogging(true, 3);
  manager_.SetDomainLogging(true, 4);  // waiting: nothing to switch
  ASSERT_NE(manager_.FindDomain(3), nullptr);
  EXPECT_TRUE(manager_.FindDomain(3)->logging());
  // An ID in neither list is ignored.
  manager_.RemoveDomain(Domain(9));
  EXPECT_EQ(manager_.OnlineDomains(), std::vector<int>{3});
  EXPECT_EQ(manager_.RetryDomains(), std::vector<int>{4});
  manager_.RemoveDomain(Domain(4));
  EXPECT_TRUE(manager_.RetryDomains().empty());
  manager_.RemoveDomain(Domain(3));
  EXPECT_TRUE(manager_.OnlineDomains().empty());
  // Removing changes no online flag: the domain is being deleted.
  EXPECT_EQ(host_.online, (std::map<int, bool>{{3, true}, {4, false}}));
}

TEST_F(ManagerTest, DatabaseErrorsAreLoggedAndAnsweredFalse) {
  Configure(3, DataSources::kSqliteSource);
  manager_.LoadDomains({Domain(3)});
  RUserSettings bob;
  bob.Name = "Bob";
  ASSERT_TRUE(manager_.SaveUserSettings(bob, "", true, 3));
  const std::string before = log_.StartUpLog();
  // Absent: false, nothing logged.
  EXPECT_FALSE(manager_.ExistUser("ann", 3));
  EXPECT_TRUE(manager_.ExistUser("bob", 3));
  EXPECT_FALSE(manager_.SetUserPassword("x", "ann", 3));
  EXPECT_EQ(log_.StartUpLog(), before);
  // A failed write is reported, to the caller and in the start-up log.
  EXPECT_FALSE(manager_.SaveUserSettings(bob, "", true, 3));
  EXPECT_EQ(Occurrences(log_.StartUpLog(), " - PROBLEM: ODBC database error, message: \"[HY000]"), 1)
      << log_.StartUpLog();
  // A database error reads as absent, and is logged.
  Sql("DROP TABLE ftp_users");
  EXPECT_FALSE(manager_.ExistUser("bob", 3));
  EXPECT_EQ(Occurrences(log_.StartUpLog(), " - PROBLEM: ODBC database error, message: \"[HY000]"), 2);
  manager_.ReportError(ODBC_NotFound, *manager_.FindDomain(3));
  manager_.ReportError(ODBC_NoCoupling, *manager_.FindDomain(3));
  EXPECT_EQ(Occurrences(log_.StartUpLog(), "PROBLEM"), 2);
}

TEST_F(ManagerTest, ListingDeletesExpiredAccountsLineByLine) {
  // The stored dates carry no time zone. In UTC, Eve's is one second before now_; in another zone
  // it could lie hours after it.
  ScopedTimeZone utc("UTC");
  Configure(3, DataSources::kSqliteSource);
  manager_.LoadDomains({Domain(3)});
  Sql("INSERT INTO ftp_users (name, expires) VALUES ('Ann', NULL), ('Dee', '2023-01-01 00:00:00'), "
      "('Eve', '2023-11-14 22:13:19')");  // both before now_
  std::vector<std::string> names;
  std::vector<bool> enabled;
  manager_.LoadUserList(names, enabled, 3);
  EXPECT_EQ(names, std::vector<std::string>{"Ann"});
  EXPECT_EQ(enabled, std::vector<bool>{true});
  EXPECT_TRUE(log_.Holds("Expired account Dee deleted"));
  EXPECT_TRUE(log_.Holds("Expired account Eve deleted"));
  OdbcResult result = ODBC_Error;
  // Reads the table over a fresh connection, to show that the rows are gone and not just left out
  // of the listing.
  std::unique_ptr<RODBCDomain> admin = Connect(Db::kSqlite, result);
  EXPECT_EQ(Query(*admin, "SELECT name FROM ftp_users"), std::vector<std::string>{"Ann"});
}

}  // namespace
