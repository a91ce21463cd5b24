// SETDOMAIN moving a domain's accounts into a SQLite data source and out
// again, once from the settings file and once from the registry store.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "server/admin/account_test_support.h"
#include "server/admin/domain_test_support.h"

namespace {

using Names = std::vector<std::string>;

// The one reply expected for every refused move below, whatever the cause.
const Lines kNotMoved = {"550 Domain could not be moved to the new store; nothing was changed"};

// Each test runs once per starting store, which GetParam() names, and moves the domain between
// that store and the SQLite source.
class DomainMoveTest : public AccountCommandsTest {
 protected:
  void SetUp() override {
    odbc_test::RequireDatabase(odbc_test::Db::kSqlite);
    // A skip or fatal failure inside RequireDatabase only returns from that call, so SetUp has to
    // stop by itself.
    if (IsSkipped() || HasFatalFailure()) return;
    odbc_test::FreshSchema(odbc_test::Db::kSqlite);
    // Every run has the ODBC store, whatever the domain starts in.
    odbcStore_ = [this](RODBCStoreHost& host) { return std::make_unique<RODBCManager>(host, [this] { return now_; }); };
    AccountCommandsTest::SetUp();
  }

  // Sends SETDOMAIN as the System administrator and returns the reply. The ODBC lines are sent for
  // moves out of the database too, and lines in more are appended last.
  Lines Move(StorageKind kind, const std::string& source = odbc_test::DataSources::kSqliteSource,
             const std::vector<std::string>& more = {}) {
    // The name is read back from the hub so that the request does not also rename the domain.
    const RDomainInfo d = Info(id_);
    std::vector<std::string> request = {
        "SETDOMAIN",
        "Domain=" + d.Name + "|0.0.0.0|" + std::to_string(port_) + "|" + std::to_string(id_) + "|" +
            std::to_string(static_cast<int>(kind)),
        "ODBCSource=" + source + "||", std::string("ODBCTables=") + kOdbcTables,
        std::string("ODBCColumns=") + kOdbcColumns};
    request.insert(request.end(), more.begin(), more.end());
    return Ask(System(), request);
  }

  std::int32_t CacheTTL() {
    RDomainSettings settings;
    // A failed load is reported here, but the helper still returns whatever settings holds.
    EXPECT_TRUE(hub_->LoadDomainSettings(settings, id_));
    return settings.CacheTTL;
  }

  // Every account and group of the domain as the hub reads them.
  struct Accounts {
    std::vector<RUserSettings> users;
    std::vector<RGroupSettings> groups;
    // The vectors compare element by element, so equality covers the order of the accounts as well
    // as their fields.
    bool operator==(const Accounts&) const = default;
  };
  Accounts All() {
    Accounts out;
    Names users = UserNames();
    // Two stores may list the same accounts in different orders; sorting by name keeps that from
    // counting as a difference.
    std::sort(users.begin(), users.end());
    for (const std::string& name : users) {
      RUserSettings user;
      EXPECT_TRUE(hub_->LoadUser(user, name, id_)) << name;
      user.Name = name;  // the settings file adds "|<domain ID>"
      out.users.push_back(user);
    }
    Names groups = GroupNames();
    std::sort(groups.begin(), groups.end());
    for (const std::string& name : groups) {
      RGroupSettings group;
      EXPECT_TRUE(hub_->LoadGroup(group, name, id_)) << name;
      group.Name = name;
      out.groups.push_back(group);
    }
    return out;
  }

  // The first column of a table's rows, read over a connection of its own.
  static Names Rows(const std::string& table) {
    OdbcResult result = ODBC_OK;
    std::unique_ptr<RODBCDomain> d = odbc_test::Connect(odbc_test::Db::kSqlite, result);
    EXPECT_EQ(result, ODBC_OK);
    // After a failed connection the list is empty and could match an expected Names{}, but the
    // check above has already failed the test.
    return result == ODBC_OK ? odbc_test::Query(*d, "SELECT name FROM " + table + " ORDER BY name") : Names{};
  }
  static void Sql(const std::string& statement) {
    OdbcResult result = ODBC_OK;
    std::unique_ptr<RODBCDomain> d = odbc_test::Connect(odbc_test::Db::kSqlite, result);
    // A failed assertion leaves only this helper. The calling test is marked as failed but runs
    // on.
    ASSERT_EQ(result, ODBC_OK);
    ASSERT_EQ(odbc_test::RunSql(*d, statement), "");
  }
  // Both files the hub writes, the settings file and the registry store.
  std::string Files() const {
    std::stringstream registry;
    // If the registry file does not exist, nothing is inserted and str() is still empty, so this
    // works for either starting store.
    registry << std::ifstream(dir_ + "/VeltoRegistry.dat").rdbuf();
    return Contents() + "\n--\n" + registry.str();
  }

  // Carol has a value in every list and a one-time-password state; the
  // group has rules and a note.
  void AddAccounts() {
    AddGroup("staff", {"/srv/staff|RL"}, {"A|10.*.*.*"}, {"group note"});
    RUserSettings carol = User("Carol");
    carol.HomeDir = "/srv/carol";
    carol.Group = {"staff"};
    // Carol's access, address and note lists have two entries each, so a store that returns them
    // in another order fails the comparison.
    carol.Access = {"/srv/carol|RWAMLCDP", "/srv/pub|RL"};
    carol.IPAccess = {"D|10.0.0.*", "A|*.*.*.*"};
    carol.Note = {"first", "second"};
    carol.QuotaOn = true;
    // Larger than 4294967295, so a store that cuts the value to 32 bits shows up in the
    // comparison.
    carol.QuotaMaximum = 5000000000;
    carol.Ratio = RatioType::BytesOverall;
    carol.RatioUp = 2;
    carol.Expire = kNow + 86400;
    carol.Maintenance = L::Group;
    ASSERT_TRUE(hub_->SaveUser(carol, "", id_));
    // This state, the used quota and the ratio credit have hub calls of their own, made once the
    // account exists.
    ASSERT_TRUE(hub_->SetUserSKEYState("99 ke1234 0123456789ABCDEF", "Carol", id_));
    ASSERT_TRUE(hub_->SetUserQuotaUsed(12345, 12345, "Carol", id_).has_value());
    ASSERT_TRUE(hub_->SetUserRatioCredit(2.5f, 2.5f, "Carol", id_).has_value());
    ASSERT_TRUE(hub_->SaveUser(User("dan"), "", id_));
  }
};

// Takes one snapshot at the start and compares every later state with it: after the move in, after
// a reload, after the move back and after a second reload.
TEST_P(DomainMoveTest, AccountsMoveIntoTheDatabaseAndBack) {
  AddAccounts();
  const Accounts before = All();
  // Rules out a comparison of two empty lists, which would pass without proving anything.
  ASSERT_EQ(before.users.size(), 2u);

  ASSERT_EQ(Move(StorageKind::Odbc), domain_replies::kSaved);
  EXPECT_EQ(Info(id_).Kind, StorageKind::Odbc);
  EXPECT_TRUE(Info(id_).Online);
  const Lines record = Ask(System(), {"GETDOMAIN", "IP=0.0.0.0", "PortNo=" + std::to_string(port_)});
  EXPECT_NE(std::find(record.begin(), record.end(), "200-Store=StoreODBC"), record.end());
  EXPECT_EQ(All(), before);
  EXPECT_EQ(Rows("ftp_users"), (Names{"Carol", "dan"}));
  EXPECT_EQ(Rows("ftp_groups"), Names{"staff"});
  // Files() joins both file-based stores, so one search serves either parameter.
  EXPECT_EQ(Files().find("Carol"), std::string::npos) << "the old store keeps nothing of the accounts";
  Reload();
  EXPECT_TRUE(Info(id_).Online) << "the settings file names the data source";
  EXPECT_EQ(All(), before);

  ASSERT_EQ(Move(GetParam()), domain_replies::kSaved);
  EXPECT_EQ(Info(id_).Kind, GetParam());
  EXPECT_EQ(All(), before);
  // The tables for folders and addresses are checked too, so that rows left behind without their
  // account are noticed.
  for (const char* table : {"ftp_users", "ftp_groups", "ftp_user_dirs", "ftp_user_ips", "ftp_group_dirs"}) {
    EXPECT_EQ(Rows(table), Names{}) << table;
  }
  Reload();
  EXPECT_EQ(All(), before);
}

// The first move sends no CacheTTL and keeps 36000; the next two send 600 on the way out and 60 on
// the way back in, so the setting is tried in both directions.
TEST_P(DomainMoveTest, AMovedDomainKeepsItsCacheLifetimeUnlessTheRequestSetsOne) {
  AddAccounts();
  ASSERT_EQ(CacheTTL(), 36000);
  ASSERT_EQ(Move(StorageKind::Odbc), domain_replies::kSaved);
  EXPECT_EQ(CacheTTL(), 36000);
  ASSERT_EQ(Move(GetParam(), odbc_test::DataSources::kSqliteSource, {"CacheTTL=600"}), domain_replies::kSaved);
  EXPECT_EQ(CacheTTL(), 600);
  ASSERT_EQ(Move(StorageKind::Odbc, odbc_test::DataSources::kSqliteSource, {"CacheTTL=60"}), domain_replies::kSaved);
  EXPECT_EQ(CacheTTL(), 60);
  Reload();
  EXPECT_EQ(CacheTTL(), 60) << "as stored";
}

// Three moves into the database are refused, then two out of it. After each, the store kind and
// the database rows are checked, and the accounts are compared with a snapshot taken before the
// attempt.
TEST_P(DomainMoveTest, AMoveThatCannotCompleteChangesNothing) {
  AddAccounts();
  struct Case {
    const char* what;
    std::string source;
    std::string sql;        // run on the database first
    const char* eveNote;    // an account the row cannot hold, when set
    Names rowsAfter;
  };
  // Zed must still be there afterwards: undoing a refused move may not clear rows that were in the
  // database before it.
  const Case cases[] = {
      {"an unknown data source", "velto_none", "", nullptr, {}},
      {"a data source that holds accounts already", odbc_test::DataSources::kSqliteSource,
       "INSERT INTO ftp_users (name, password) VALUES ('Zed', 'x')", nullptr, {"Zed"}},
      {"an account whose note the row cannot hold", odbc_test::DataSources::kSqliteSource, "", "a | b", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the case before left; Zed's row would otherwise make the third case fail for the
    // second one's reason.
    odbc_test::FreshSchema(odbc_test::Db::kSqlite);
    if (!c.sql.empty()) Sql(c.sql);
    if (c.eveNote != nullptr) {
      RUserSettings eve = User("eve");
      eve.Note = {c.eveNote};
      ASSERT_TRUE(hub_->SaveUser(eve, "", id_));
    }
    // Both snapshots are taken after eve is saved, so she belongs to the state that must survive.
    const Accounts before = All();
    const std::string files = Files();
    EXPECT_EQ(Move(StorageKind::Odbc, c.source), kNotMoved);
    EXPECT_EQ(Info(id_).Kind, GetParam());
    EXPECT_EQ(All(), before);
    EXPECT_EQ(Files(), files);
    EXPECT_EQ(Rows("ftp_users"), c.rowsAfter) << "a partial copy is removed again";
    EXPECT_EQ(Rows("ftp_user_ips"), Names{});
    if (c.eveNote != nullptr) {
      // Left in place, eve would also block the move further down that has to succeed.
      ASSERT_TRUE(hub_->DeleteUser("eve", id_));
    }
  }

  // Out of a data source that is not connected nothing can be read.
  odbc_test::FreshSchema(odbc_test::Db::kSqlite);
  ASSERT_EQ(Move(StorageKind::Odbc), domain_replies::kSaved);
  const Accounts moved = All();
  hub_->SetDomainOnline(id_, false);
  EXPECT_EQ(Move(GetParam()), kNotMoved);
  EXPECT_EQ(Info(id_).Kind, StorageKind::Odbc);
  // Rows opens its own connection, so it can read the tables while the domain is offline.
  EXPECT_EQ(Rows("ftp_users"), (Names{"Carol", "dan"}));
  // The domain must be online again before All() can read its accounts.
  hub_->SetDomainOnline(id_, true);
  EXPECT_EQ(All(), moved);

  // Nor out of one whose accounts cannot all be read: what fails to read
  // is not taken for missing, and the rows stay.
  const std::string files = Files();
  // Only the address table goes away. The user rows stay readable, so the move meets a partial
  // failure, not an empty source.
  Sql("ALTER TABLE ftp_user_ips RENAME TO ftp_user_ips_away");
  EXPECT_EQ(Move(GetParam()), kNotMoved);
  // The table must be back before the checks below read the accounts through the hub.
  Sql("ALTER TABLE ftp_user_ips_away RENAME TO ftp_user_ips");
  EXPECT_EQ(Info(id_).Kind, StorageKind::Odbc);
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(Rows("ftp_users"), (Names{"Carol", "dan"}));
  EXPECT_EQ(All(), moved);
}

// The database is not a starting store here, since it is the other end of each move.
INSTANTIATE_TEST_SUITE_P(Stores, DomainMoveTest, ::testing::Values(StorageKind::IniFile, StorageKind::Registry),
                         StoreName);

}  // namespace
