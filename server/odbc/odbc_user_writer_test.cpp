#include "server/odbc/odbc_user_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "server/odbc/odbc_test_fixture.h"

namespace {

using namespace odbc_test;

// Every field changed from FullAccount's value, lists included.
RUserSettings OtherValues(const std::string& name) {
  RUserSettings u;
  u.Name = name;
  u.Password = "pw-2";
  u.SKEYValues = "98 ke1234 FEDCBA9876543210";
  u.HomeDir = "C:\\ftp\\other";
  u.LoginMesFile = "C:\\ftp\\other.txt";
  u.Access = {"C:\\ftp\\other|RL---"};
  u.IPAccess = {"A|127.0.0.1"};
  u.MaxUsersLoginPerIP = 9;
  u.SpeedLimitUp = 7;
  u.SpeedLimitDown = 8;
  u.MaxNrUsers = 0;
  u.TimeOut = 0;
  u.SessionTimeOut = 1;
  u.RatioUp = 0;
  u.RatioDown = 0;
  u.RatiosCredit = 0.125f;
  u.QuotaCurrent = 1;
  u.QuotaMaximum = 2;
  u.Expire = 1950000000;
  u.Maintenance = MaintenanceLevel::ReadOnly;
  u.PasswordType = 1;
  u.Ratio = RatioType::FilesPerSession;
  u.Group = {"other"};
  u.Note = {"one line"};
  return u;
}

class UserWriterTest : public BothDatabases {
 protected:
  RUserSettings Load(std::string_view name, OdbcResult expected = ODBC_OK) {
    RUserSettings user;
    EXPECT_EQ(domain_->LoadUserSettings(user, name), expected) << name << ": " << domain_->diagText();
    return user;
  }
  void Save(const RUserSettings& user, std::string_view previous, OdbcResult expected = ODBC_OK) {
    EXPECT_EQ(domain_->SaveUserSettings(user, previous, previous.empty()), expected) << domain_->diagText();
  }
  // The rule rows of a table as "index:owner:rule", in index order.
  std::vector<std::string> Rules(const std::string& table) {
    return Query(*domain_, "SELECT rule_index || ':' || name || ':' || access_rule FROM " + table +
                               " ORDER BY name, rule_index");
  }

  std::unique_ptr<RODBCDomain> domain_;
};

TEST_P(UserWriterTest, EveryFieldRoundTrips) {
  domain_ = Coupled(db());
  const RUserSettings full = FullAccount("Bob");
  Save(full, "");
  EXPECT_EQ(Load("bob"), full);
  EXPECT_EQ(Query(*domain_, "SELECT access_rule FROM ftp_users"), std::vector<std::string>{full.Access[0]});
  // The users row holds the first rule, the rule table the others.
  EXPECT_EQ(Rules("ftp_user_dirs"), (std::vector<std::string>{"1:Bob:C:\\ftp\\pub|RL---", "2:Bob:C:\\ftp\\in|-W---"}));
  EXPECT_EQ(Rules("ftp_user_ips"), (std::vector<std::string>{"1:Bob:D|10.0.0.*", "2:Bob:A|*.*.*.*"}));

  const RUserSettings other = OtherValues("Bob");
  Save(other, "Bob");
  EXPECT_EQ(Load("BOB"), other);
  EXPECT_EQ(Rules("ftp_user_dirs"), std::vector<std::string>{});
  EXPECT_EQ(Rules("ftp_user_ips"), std::vector<std::string>{"1:Bob:A|127.0.0.1"});

  // Back to the defaults a row without values reads as.
  RUserSettings plain;
  plain.Name = "Bob";
  plain.TimeOut = 3600;
  plain.MaxUsersLoginPerIP = -1;
  plain.MaxNrUsers = -1;
  Save(plain, "Bob");
  EXPECT_EQ(Load("bob"), plain);
  EXPECT_EQ(Query(*domain_, "SELECT count(*) FROM ftp_user_ips"), std::vector<std::string>{"0"});
}

TEST_P(UserWriterTest, RenamesMoveTheRules) {
  domain_ = Coupled(db());
  RUserSettings bob = FullAccount("bob");
  Save(bob, "");
  const struct {
    const char* to;
    const char* from;
  } renames[] = {{"Bob", "bob"}, {"robert", "BOB"}};
  for (const auto& r : renames) {
    bob.Name = r.to;
    Save(bob, r.from);
    EXPECT_EQ(Load(r.to).Name, r.to);
    EXPECT_EQ(Query(*domain_, "SELECT name FROM ftp_users"), std::vector<std::string>{r.to});
    const std::string to = r.to;
    EXPECT_EQ(Rules("ftp_user_ips"), (std::vector<std::string>{"1:" + to + ":D|10.0.0.*", "2:" + to + ":A|*.*.*.*"}));
    EXPECT_EQ(Rules("ftp_user_dirs").size(), 2u);
    EXPECT_EQ(Rules("ftp_user_dirs")[0].rfind("1:" + to + ":", 0), 0u);
  }
  EXPECT_EQ(Load("bob", ODBC_NotFound).Name, "");
}

TEST_P(UserWriterTest, OnlyChangedColumnsAreWritten) {
  domain_ = Coupled(db(), DefaultCoupling(), {}, true);
  LogCapture log(5);
  RUserSettings bob = FullAccount("bob");
  Save(bob, "");
  auto count = [&log](std::string_view part) {
    return std::count_if(log.lines().begin(), log.lines().end(),
                         [part](const std::string& line) { return line.find(part) != std::string::npos; });
  };

  // Unchanged: the stored account is read (users row, two rule tables) and
  // nothing runs after it.
  log.Clear();
  Save(bob, "bob");
  EXPECT_EQ(count("SQLExecute("), 3);
  EXPECT_EQ(count("SQLExecDirect("), 0);
  EXPECT_EQ(count("SQLFreeHandle("), 0) << "the save's own statement is freed untraced";

  log.Clear();
  bob.MaxNrUsers = 7;
  Save(bob, "bob");
  EXPECT_EQ(count("SQLExecute("), 3);
  EXPECT_EQ(count("SQLBindParameter("), 2);
  EXPECT_TRUE(log.Holds(",UPDATE \"ftp_users\" SET \"max_logins\" = ? WHERE \"name\" = ?,-3) --> 0")) << "update";
  EXPECT_EQ(Query(*domain_, "SELECT max_logins FROM ftp_users"), std::vector<std::string>{"7"});
  EXPECT_EQ(Load("bob").MaxNrUsers, 7);
}

TEST_P(UserWriterTest, TheFirstRuleGoesWhereTheUsersRowHasRoom) {
  const struct {
    const char* what;
    std::vector<std::string> sql;
    std::vector<std::string> rows;
  } cases[] = {
      {"rule column in the users row", {}, {"1:Ann:b", "2:Ann:c"}},
      {"no rule column in the users row", {"ALTER TABLE ftp_users DROP COLUMN access_rule"},
       {"1:Ann:a", "2:Ann:b", "3:Ann:c"}},
  };
  for (const auto& c : cases) {
    domain_ = Coupled(db(), DefaultCoupling(), c.sql);
    RUserSettings ann;
    ann.Name = "Ann";
    ann.Access = {"a", "b", "c"};
    Save(ann, "");
    EXPECT_EQ(Rules("ftp_user_dirs"), c.rows) << c.what;
    EXPECT_EQ(Load("ann").Access, ann.Access) << c.what;
  }
  // Without a rule table, only the users row's rule is kept.
  RCoupleStr noRuleTables = DefaultCoupling();
  noRuleTables.Tables = {"ftp_users", "", "", "", "", ""};
  domain_ = Coupled(db(), noRuleTables);
  RUserSettings ann;
  ann.Name = "Ann";
  ann.Access = {"a", "b"};
  ann.IPAccess = {"A|*.*.*.*"};
  Save(ann, "");
  EXPECT_EQ(Load("ann").Access, std::vector<std::string>{"a"});
  EXPECT_EQ(Load("ann").IPAccess, std::vector<std::string>{});
}

// A text the row cannot hold whole is refused before anything is written,
// and the account keeps what it had: every text column, the users row's
// folder rule and the rows of both rule tables take 127 characters, not 128.
TEST_P(UserWriterTest, TextsLongerThanTheirColumnAreRefusedWhole) {
  domain_ = Coupled(db());
  const RUserSettings bob = FullAccount("bob");
  Save(bob, "");
  using Set = void (*)(RUserSettings&, const std::string&);
  const struct {
    const char* what;
    Set set;
  } cases[] = {
      {"Name", [](RUserSettings& u, const std::string& t) { u.Name = t; }},
      {"Password", [](RUserSettings& u, const std::string& t) { u.Password = t; }},
      {"One-time password state", [](RUserSettings& u, const std::string& t) { u.SKEYValues = t; }},
      {"Home folder", [](RUserSettings& u, const std::string& t) { u.HomeDir = t; }},
      {"Login message file", [](RUserSettings& u, const std::string& t) { u.LoginMesFile = t; }},
      {"Folder rule", [](RUserSettings& u, const std::string& t) { u.Access[0] = t; }},  // the users row's
      {"Folder rule", [](RUserSettings& u, const std::string& t) { u.Access[2] = t; }},  // a rule row
      {"IP rule", [](RUserSettings& u, const std::string& t) { u.IPAccess[1] = t; }},
      {"Member groups", [](RUserSettings& u, const std::string& t) { u.Group = {t}; }},
      {"Notes", [](RUserSettings& u, const std::string& t) { u.Note = {t}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RUserSettings longer = bob;
    c.set(longer, std::string(128, 'x'));
    Save(longer, "bob", ODBC_Error);
    EXPECT_EQ(domain_->diagText().rfind(std::string(c.what) + " of ", 0), 0u) << domain_->diagText();
    EXPECT_NE(domain_->diagText().find(" not stored: "), std::string::npos) << domain_->diagText();
    EXPECT_EQ(Load("bob"), bob) << "nothing of the record is written";
    longer.Name = "new";
    c.set(longer, std::string(128, 'x'));
    Save(longer, "", ODBC_Error);
    EXPECT_EQ(Query(*domain_, "SELECT count(*) FROM ftp_users"), std::vector<std::string>{"1"});

    RUserSettings fits = bob;
    c.set(fits, std::string(127, 'x'));
    Save(fits, "bob");
    EXPECT_EQ(Load(fits.Name), fits);
    Save(bob, fits.Name);
  }
  // A name beyond the key's 383 characters is looked up by its start.
  EXPECT_EQ(Load("bob" + std::string(400, 'x'), ODBC_NotFound).Name, "");

  // A column the data source describes as narrower holds that many.
  domain_ = Coupled(db(), DefaultCoupling(),
                    {"ALTER TABLE ftp_users DROP COLUMN home_dir", "ALTER TABLE ftp_users ADD COLUMN home_dir VARCHAR(40)"});
  RUserSettings carol = FullAccount("carol");
  carol.HomeDir = std::string(41, 'h');
  Save(carol, "", ODBC_Error);
  EXPECT_EQ(domain_->diagText(), "Home folder of carol not stored: 41 characters, its column holds 40");
  carol.HomeDir.pop_back();
  Save(carol, "");
  EXPECT_EQ(Load("carol"), carol);
}

// Member groups and notes share one column each, joined by bars: a list
// that would not read back as it is (a bar inside an entry splits it, a cut
// drops or shortens entries) is refused before anything is written.
TEST_P(UserWriterTest, JoinedListsThatWouldNotReadBackAreRefused) {
  domain_ = Coupled(db());
  const RUserSettings bob = FullAccount("bob");
  Save(bob, "");
  struct Case {
    std::vector<std::string> RUserSettings::*list;
    std::vector<std::string> entries;
    const char* what;
  };
  const Case cases[] = {
      {&RUserSettings::Note, {"a | b"}, "Notes of "},
      {&RUserSettings::Note, {std::string(128, 'n')}, "Notes of "},
      {&RUserSettings::Note, {std::string(63, 'n'), std::string(64, 'm')}, "Notes of "},
      {&RUserSettings::Group, {std::string(100, 'g'), std::string(100, 'h')}, "Member groups of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entries.front().substr(0, 8));
    RUserSettings changed = bob;
    changed.*c.list = c.entries;
    changed.TimeOut = 1;
    Save(changed, "bob", ODBC_Error);
    EXPECT_EQ(domain_->diagText().rfind(std::string(c.what) + "bob not stored: ", 0), 0u) << domain_->diagText();
    EXPECT_EQ(Load("bob"), bob) << "nothing of the record is written";
    changed.Name = "new";
    Save(changed, "", ODBC_Error);
    EXPECT_EQ(Query(*domain_, "SELECT count(*) FROM ftp_users"), std::vector<std::string>{"1"});
  }
  // Exactly the column's width fits.
  RUserSettings full = bob;
  full.Note = {std::string(63, 'n'), std::string(63, 'm')};
  Save(full, "bob");
  EXPECT_EQ(Load("bob").Note, full.Note);
}

TEST_P(UserWriterTest, FailedWritesAreReported) {
  domain_ = Coupled(db());
  RUserSettings bob = FullAccount("bob");
  Save(bob, "");
  // The name is taken: the insert fails and nothing more is written.
  RUserSettings twin = OtherValues("BOB");
  Save(twin, "", ODBC_Error);
  EXPECT_NE(domain_->diagText().find("]"), std::string::npos) << domain_->diagText();
  EXPECT_EQ(Load("bob"), bob);
  // An account deleted by someone else is not found and not written again.
  ASSERT_EQ(RunSql(*domain_, "DELETE FROM ftp_users"), "");
  Save(bob, "bob", ODBC_NotFound);
  EXPECT_EQ(Query(*domain_, "SELECT count(*) FROM ftp_users"), std::vector<std::string>{"0"});
  // A template the data source refuses fails when it first runs.
  RCoupleStr broken = DefaultCoupling();
  broken.SQLUpdate = "UPDATE '$Table$' SET ['$Column$' = ?,] WHERE '$Name$' = ? AND";
  domain_ = Coupled(db(), broken);
  Save(bob, "");
  bob.TimeOut = 1;
  Save(bob, "bob", ODBC_Error);
  EXPECT_EQ(Load("bob").TimeOut, 60);
}

INSTANTIATE_TEST_SUITE_P(Drivers, UserWriterTest, ::testing::Values(Db::kSqlite, Db::kPostgres), DbParamName);

}  // namespace
