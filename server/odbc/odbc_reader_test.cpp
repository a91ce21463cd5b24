/*
 * Runs the domain's reading operations against real SQLite and PostgreSQL tables filled by plain
 * SQL. Each test couples a domain, inserts rows and compares what comes back, covering missing
 * accounts, expiry, a select template that returns the wrong row, rule order and path spelling.
 * Output lists often start with a stale entry, so a reader that forgets to clear them fails.
 */
#include "server/odbc/odbc_reader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "server/odbc/odbc_test_fixture.h"
#include "server/settings/path_spelling_cases.h"

namespace {

using namespace odbc_test;

// Each test has to assign domain_ before it calls Insert, which runs its SQL through that domain.
// Insert takes one parenthesised row in the order name, disabled, expires, member_groups. A failed
// ASSERT inside it returns from the helper only, so the test itself goes on.
class ReaderTest : public BothDatabases {
 protected:
  void Insert(const std::string& values) {
    ASSERT_EQ(RunSql(*domain_, "INSERT INTO ftp_users (name, disabled, expires, member_groups) VALUES " + values),
              "");
  }
  // The name column's case-blind collation, as the schema writes it.
  std::string NoCase() const { return db() == Db::kSqlite ? "COLLATE NOCASE" : "COLLATE velto_nocase"; }

  std::unique_ptr<RODBCDomain> domain_;
};

TEST_P(ReaderTest, AnAccountWithoutARowIsNotFoundAndKeepsTheDefaults) {
  domain_ = Coupled(db());
  RUserSettings user;
  // A value from an earlier use of the record, which the load must wipe even though it finds no
  // row.
  user.Password = "left over";
  EXPECT_EQ(domain_->LoadUserSettings(user, "nobody"), ODBC_NotFound);
  RUserSettings defaults;
  // The row default for this field differs from a freshly made record, so it is set by hand before
  // the two are compared.
  defaults.TimeOut = 3600;
  EXPECT_EQ(user, defaults);
  EXPECT_EQ(domain_->ExistUser("nobody"), ODBC_NotFound);
  std::vector<std::string> groups = {"stale"};
  EXPECT_EQ(domain_->GetUserGroupList(groups, "nobody"), ODBC_NotFound);
  EXPECT_TRUE(groups.empty());
}

TEST_P(ReaderTest, TheUserListLeavesOutNamelessAndExpiredAccounts) {
  domain_ = Coupled(db());
  // Expiry is read as local standard time; the clock is UTC here.
  ScopedTimeZone utc("UTC");
  // A fixed clock lets the rows below sit one second before, exactly at and one second after now.
  domain_->SetClock([] { return std::int64_t{1900000000}; });  // 2030-03-17 17:46:40
  Insert("('Ann', 0, NULL, NULL)");
  Insert("('Bob', 1, '2030-03-17 17:46:41', 'staff|web|')");
  Insert("('Cid', NULL, '2030-03-17 17:46:40', NULL)");   // expires this second: still listed
  Insert("('Dee', 0, '2030-03-17 17:46:39', NULL)");      // expired
  Insert("('Eve', 0, '1980-06-01 00:00:00', NULL)");      // 1980: no expiry
  Insert("('', 0, NULL, NULL)");
  ASSERT_EQ(RunSql(*domain_, "UPDATE ftp_users SET disabled = 0 WHERE name = 'Eve'"), "");
  std::vector<std::string> names = {"stale"};
  std::vector<bool> enabled = {true};
  std::vector<std::string> expired = {"stale"};
  ASSERT_EQ(domain_->LoadUserList(names, enabled, expired), ODBC_OK) << domain_->diagText();
  // Name and flag are paired before sorting, so the check does not depend on row order yet still
  // catches a flag that slipped to another account.
  std::vector<std::pair<std::string, bool>> listed;
  for (std::size_t i = 0; i < names.size(); ++i) listed.emplace_back(names[i], enabled[i]);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, bool>>{
                        {"Ann", true}, {"Bob", false}, {"Cid", true}, {"Eve", true}}));
  EXPECT_EQ(expired, std::vector<std::string>{"Dee"});

  std::vector<std::string> groups;
  ASSERT_EQ(domain_->GetUserGroupList(groups, "BOB"), ODBC_OK);
  // The closing bar of 'staff|web|' yields a third, empty entry. Asking for BOB also shows that
  // the lookup ignores case.
  EXPECT_EQ(groups, (std::vector<std::string>{"staff", "web", ""}));
  groups = {"stale"};
  // Ann exists but her groups column is NULL: the answer is ODBC_OK, with the stale entry gone.
  ASSERT_EQ(domain_->GetUserGroupList(groups, "ann"), ODBC_OK);
  EXPECT_TRUE(groups.empty());
}

TEST_P(ReaderTest, ATemplateThatReturnsAnotherRowFindsNoAccount) {
  RCoupleStr couple = DefaultCoupling();
  // The reversed comparison returns everyone except the account asked for, sorted by name: asking
  // for cid gives Ann and then Bob.
  couple.SQLListName = "SELECT * FROM '$Table$' WHERE '$Name$' <> ? ORDER BY '$Name$'";
  domain_ = Coupled(db(), couple);
  Insert("('Ann', 0, NULL, 'a')");
  Insert("('Bob', 0, NULL, 'b')");
  Insert("('Cid', 0, NULL, 'c')");
  RUserSettings user;
  // Asked for Cid, the first row is Ann's: the load takes it, the others
  // see it names someone else.
  ASSERT_EQ(domain_->LoadUserSettings(user, "cid"), ODBC_OK);
  EXPECT_EQ(user.Name, "Ann");
  EXPECT_EQ(domain_->ExistUser("cid"), ODBC_NotFound);
  std::vector<std::string> groups;
  EXPECT_EQ(domain_->GetUserGroupList(groups, "cid"), ODBC_NotFound);
  EXPECT_TRUE(groups.empty());
  // The rows after the first are read past: the next statement runs.
  EXPECT_EQ(domain_->ExistUser("ann"), ODBC_NotFound);
  // Here the first row is Bob's, and the load accepts it just as it accepted Ann's, because only
  // the other lookups compare names.
  EXPECT_EQ(domain_->LoadUserSettings(user, "ann"), ODBC_OK);
}

TEST_P(ReaderTest, RulesComeInTheOrderTheListStatementGives) {
  // The rule table is made again with a text rule_index, so the list statement sorts by characters
  // instead of by number. Its name column keeps the case-blind collation, because the rows below
  // spell the owner ANN and ann while the account is Ann.
  domain_ = Coupled(db(), DefaultCoupling(),
                    {"DROP TABLE ftp_user_dirs",
                     "CREATE TABLE ftp_user_dirs (name text " + NoCase() + ", access_rule text, rule_index text)"});
  Insert("('Ann', 0, NULL, NULL)");
  // Inserted in an order that matches neither sort: by number the result would be 1, 2, 10, 11, as
  // text it is 1, 10, 11, 2.
  for (const char* index : {"2", "11", "1", "10"}) {
    ASSERT_EQ(RunSql(*domain_, std::string("INSERT INTO ftp_user_dirs VALUES ('ANN', 'rule ") + index + "', '" +
                                   index + "')"),
              "");
  }
  ASSERT_EQ(RunSql(*domain_, "INSERT INTO ftp_user_dirs VALUES ('ann', NULL, '3')"), "");
  ASSERT_EQ(RunSql(*domain_, "INSERT INTO ftp_user_dirs VALUES ('ann', '', '4')"), "");
  RUserSettings ann;
  ASSERT_EQ(domain_->LoadUserSettings(ann, "Ann"), ODBC_OK) << domain_->diagText();
  // Character indexes sort as text; NULL and empty rules add nothing.
  EXPECT_EQ(ann.Access, (std::vector<std::string>{"rule 1", "rule 10", "rule 11", "rule 2"}));
}

// Whatever spelling the rows hold, home folders and rules are read in the
// one spelling: the row's own rule and those of the rule tables alike.
TEST_P(ReaderTest, PathsAreReadInTheOneSpelling) {
  domain_ = Coupled(db());
  const std::vector<RSpellingCase>& rules = RuleSpellingCases();
  // The first case goes into the account row itself and the rest into the rule tables with their
  // position as rule_index. The loaded list must then equal the cases in their own order, which
  // also proves that the row's rule comes first.
  ASSERT_EQ(RunSql(*domain_, std::string("INSERT INTO ftp_users (name, home_dir, access_rule) VALUES ('Ann', '") +
                                 kHomeSpelling.written + "', '" + rules[0].written + "')"),
            "");
  ASSERT_EQ(RunSql(*domain_, std::string("INSERT INTO ftp_groups (name, access_rule) VALUES ('Staff', '") +
                                 rules[0].written + "')"),
            "");
  for (std::size_t i = 1; i < rules.size(); ++i) {
    // Owners are written in lower case here, against Ann and Staff in the account rows, so the
    // rules are found only if names compare without regard to case.
    for (const auto& [table, owner] : {std::pair{"ftp_user_dirs", "ann"}, std::pair{"ftp_group_dirs", "staff"}}) {
      ASSERT_EQ(RunSql(*domain_, std::string("INSERT INTO ") + table + " (name, access_rule, rule_index) VALUES ('" +
                                     owner + "', '" + rules[i].written + "', " + std::to_string(i) + ")"),
                "");
    }
  }
  RUserSettings ann;
  ASSERT_EQ(domain_->LoadUserSettings(ann, "Ann"), ODBC_OK) << domain_->diagText();
  EXPECT_EQ(ann.HomeDir, kHomeSpelling.loaded);
  EXPECT_EQ(ann.Access, Loaded(rules));
  RGroupSettings staff;
  ASSERT_EQ(domain_->LoadGroupSettings(staff, "staff"), ODBC_OK) << domain_->diagText();
  EXPECT_EQ(staff.Access, Loaded(rules));
}

// Runs each test above once per database, with the database in the test's name.
INSTANTIATE_TEST_SUITE_P(Drivers, ReaderTest, ::testing::Values(Db::kSqlite, Db::kPostgres), DbParamName);

}  // namespace
