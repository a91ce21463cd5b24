/*
 * Exercises the single-field updates, address blocking, deletion and group saves against real
 * tables, on SQLite and PostgreSQL. A test couples a domain, usually stores the account Bob, calls
 * the operation through RODBCDomain, and then compares both what the domain loads and what plain
 * SQL finds in the tables. Reading the tables directly matters because a write and a read that
 * were wrong in the same way would still agree with each other. Names are often passed in another
 * case than the stored one, to show that the match ignores case.
 */
#include "server/odbc/odbc_writer.h"

#include <gtest/gtest.h>

#include <functional>

#include "server/odbc/odbc_test_fixture.h"

namespace {

using namespace odbc_test;

// The domain is held here so that the helpers and the test body work on the same connection. It is
// empty until Couple runs, so each test calls that first.
class WriterTest : public BothDatabases {
 protected:
  // May be called again within a test: the new domain replaces the old one, which is how some
  // tests go on with a different coupling.
  void Couple(const std::vector<std::string>& sql = {}, RCoupleStr couple = DefaultCoupling()) {
    domain_ = Coupled(db(), couple, sql);
  }
  // An account Bob with two IP rules and three directory rules.
  void AddBob() {
    // An ASSERT in a helper returns from the helper only, so a failed save here is reported but
    // the test that called it carries on.
    RUserSettings bob;
    bob.Name = "Bob";
    bob.Password = "old";
    bob.SKEYValues = "99 ke1234 0123";
    bob.IPAccess = {"A|10.*.*.*", "D|10.0.0.9"};
    // With the default coupling the first of these goes into the users row, and the other two
    // become rows 1 and 2 of ftp_user_dirs.
    bob.Access = {"C:\\a|RL", "C:\\b|RL", "C:\\c|RL"};
    ASSERT_EQ(domain_->SaveUserSettings(bob, "", true), ODBC_OK) << domain_->diagText();
  }
  std::vector<std::string> Rows(const std::string& sql) { return Query(*domain_, sql); }
  // Gives one text for each rule row, such as "1:Bob:A|10.*.*.*", so that a single comparison
  // covers numbering, owner and rule. Ordering by owner and then index keeps the result stable
  // when several accounts have rules.
  std::vector<std::string> Rules(const std::string& table) {
    return Rows("SELECT rule_index || ':' || name || ':' || access_rule FROM " + table + " ORDER BY name, rule_index");
  }
  // Meant for tables with exactly one account. Any other number of rows gives a text such as "<0
  // rows>", which fails the comparison and shows the reason in its message.
  std::string Column(const std::string& column) {
    std::vector<std::string> rows = Rows("SELECT " + column + " FROM ftp_users");
    return rows.size() == 1 ? rows[0] : "<" + std::to_string(rows.size()) + " rows>";
  }

  std::unique_ptr<RODBCDomain> domain_;
};

TEST_P(WriterTest, SingleFieldUpdatesWriteTheirColumn) {
  Couple();
  AddBob();
  // The cases run in order on the same account. Enabling comes after disabling, so its "0" proves
  // a write, and the account ends up enabled for the check at the end.
  const struct {
    const char* what;
    std::function<OdbcResult(RODBCDomain&)> update;
    const char* column;
    std::vector<std::string> values;  // any of them: the database's own text form
  } cases[] = {
      {"password", [](RODBCDomain& d) { return d.SetUserPassword("new pw", "bob"); }, "password", {"new pw"}},
      {"S/KEY state", [](RODBCDomain& d) { return d.SetUserSKEYState("98 ke1234 4567", "BOB"); }, "skey",
       {"98 ke1234 4567"}},
      {"disable", [](RODBCDomain& d) { return d.SetUserEnable(false, "bob"); }, "disabled", {"1"}},
      {"enable", [](RODBCDomain& d) { return d.SetUserEnable(true, "bob"); }, "disabled", {"0"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.update(*domain_), ODBC_OK) << c.what << ": " << domain_->diagText();
    const std::string value = Column(c.column);
    EXPECT_NE(std::find(c.values.begin(), c.values.end(), value), c.values.end()) << c.what << ": " << value;
  }
  // The password update ends the one-time-password sequence.
  ASSERT_EQ(domain_->SetUserSKEYState("97 ke1234 89AB", "bob"), ODBC_OK);
  ASSERT_EQ(domain_->SetUserPassword("newer", "bob"), ODBC_OK);
  EXPECT_EQ(Column("skey"), "");
  // The same values are read through the domain as well, which shows that the disabled column is
  // turned back into the flag correctly.
  RUserSettings bob;
  ASSERT_EQ(domain_->LoadUserSettings(bob, "bob"), ODBC_OK);
  EXPECT_EQ(bob.Password, "newer");
  EXPECT_EQ(bob.SKEYValues, "");
  EXPECT_FALSE(bob.Disabled);
}

// Ratio credit and quota used are booked: the data source adds each change
// to what the row holds, whatever else was booked onto it, and the row's
// new value comes back as a read gives it.
TEST_P(WriterTest, RunningFiguresAreBookedOntoTheRow) {
  Couple();
  AddBob();
  // The change must be added by the data source. 600 with a change of -1000 would be -400, and
  // both the row and the returned figure must say 0. The 5000000000 case does not fit in 32 bits,
  // so a narrower type anywhere on the way would show.
  const struct {
    const char* what;
    // Pasted into the UPDATE as it stands, which lets a case start from NULL as well as from a
    // number.
    const char* before;  // the row's value, as SQL
    std::int64_t change;
    std::int64_t stored;
  } quota[] = {
      {"adds", "0", 600, 600},
      {"past 32 bits", "5000000000", 100, 5000000100},
      {"frees", "600", -100, 500},
      {"never below 0", "600", -1000, 0},
      {"NULL counts as 0", "NULL", 5, 5},
  };
  for (const auto& c : quota) {
    // Each case sets its own starting value, so no case depends on the result of the one before.
    ASSERT_EQ(RunSql(*domain_, std::string("UPDATE ftp_users SET quota_used = ") + c.before), "");
    std::optional<std::int64_t> stored;
    EXPECT_EQ(domain_->SetUserQuotaUsed(c.change, "BOB", stored), ODBC_OK) << c.what << ": " << domain_->diagText();
    // An empty optional never equals a number, so this also fails when the row was not read back.
    EXPECT_EQ(stored, c.stored) << c.what;
    EXPECT_EQ(Column("quota_used"), std::to_string(c.stored)) << c.what;
  }
  // These fractions are exact in binary, so the floats can be compared for equality. Unlike the
  // quota, a credit may go below 0 in the row and only its reading is limited to 0.
  const struct {
    const char* what;
    const char* before;
    float change;
    float stored;
  } credit[] = {
      {"adds", "0", 2.5f, 2.5f},
      {"takes", "3", -1.25f, 1.75f},
      {"NULL counts as 0", "NULL", 1.5f, 1.5f},
      {"below 0 reads as 0", "1", -3, 0},
  };
  for (const auto& c : credit) {
    ASSERT_EQ(RunSql(*domain_, std::string("UPDATE ftp_users SET ratio_credit = ") + c.before), "");
    std::optional<float> stored;
    EXPECT_EQ(domain_->SetUserRatioCredit(c.change, "bob", stored), ODBC_OK) << c.what << ": " << domain_->diagText();
    EXPECT_EQ(stored, c.stored) << c.what;
  }
  // Relies on the last case above: 1 with a change of -3 leaves -2 in the row, although the stored
  // value returned for it was 0.
  EXPECT_EQ(std::stod(Column("ratio_credit")), -2.0) << "the row keeps what was booked";
}

// Two connections stand for two servers sharing the tables: what each
// books adds up in the row, and each gets back what both booked.
TEST_P(WriterTest, TwoConnectionsBookOntoOneRow) {
  Couple();
  AddBob();
  // The second domain must join the tables that already hold Bob, not start with new ones, so it
  // is coupled with fresh off.
  std::unique_ptr<RODBCDomain> other = Coupled(db(), DefaultCoupling(), {}, false, /*fresh=*/false);
  std::int64_t used = 0;
  float credit = 0;
  for (int i = 1; i <= 10; ++i) {
    // Odd steps go to the second connection and even ones to the first, so each booking lands on a
    // figure the other side wrote last.
    RODBCDomain& server = i % 2 ? *other : *domain_;
    std::optional<std::int64_t> storedUsed;
    ASSERT_EQ(server.SetUserQuotaUsed(100 * i, "bob", storedUsed), ODBC_OK) << server.diagText();
    used += 100 * i;
    // After step 1 books 100 on one connection, step 2 books 200 on the other and must get 300. A
    // server adding to a total of its own would answer 200.
    EXPECT_EQ(storedUsed, used) << i;
    std::optional<float> storedCredit;
    ASSERT_EQ(server.SetUserRatioCredit(static_cast<float>(i), "bob", storedCredit), ODBC_OK) << server.diagText();
    credit += static_cast<float>(i);
    EXPECT_EQ(storedCredit, credit) << i;
  }
  // The steps add up to 100 times the sum of 1 to 10, which is 5500; the credit is that sum
  // itself, 55.
  EXPECT_EQ(Column("quota_used"), "5500");
  EXPECT_EQ(std::stod(Column("ratio_credit")), 55.0);
}

// A session's one-time-password state replaces only the state it read, so
// that one challenge, and one password, is taken once across servers.
TEST_P(WriterTest, AOneTimePasswordStateMovesOnOnlyFromTheStateRead) {
  Couple();
  AddBob();  // state "99 ke1234 0123"
  bool replaced = false;
  std::string current;
  // The expected state is the one AddBob stored, so this replacement must succeed and return the
  // new state.
  EXPECT_EQ(domain_->ReplaceUserSKEYState("98 ke1234 4567", "99 ke1234 0123", "BOB", replaced, current), ODBC_OK)
      << domain_->diagText();
  EXPECT_TRUE(replaced);
  EXPECT_EQ(current, "98 ke1234 4567");
  EXPECT_EQ(Column("skey"), "98 ke1234 4567");
  // Another server moved the state on: nothing written, the row's state back.
  EXPECT_EQ(domain_->ReplaceUserSKEYState("97 ke1234 89AB", "99 ke1234 0123", "bob", replaced, current), ODBC_OK);
  EXPECT_FALSE(replaced);
  EXPECT_EQ(current, "98 ke1234 4567");
  EXPECT_EQ(Column("skey"), "98 ke1234 4567");
  // A state that is NULL counts as empty.
  ASSERT_EQ(RunSql(*domain_, "UPDATE ftp_users SET skey = NULL"), "");
  // Passing an empty expected state must match the NULL just set. A plain SQL comparison with NULL
  // is never true, so the statement has to treat this case specially.
  EXPECT_EQ(domain_->ReplaceUserSKEYState("0 0 ABCD 999 seed", "", "bob", replaced, current), ODBC_OK);
  EXPECT_TRUE(replaced);
  EXPECT_EQ(Column("skey"), "0 0 ABCD 999 seed");
  // The unconditional update still writes whatever the row holds.
  EXPECT_EQ(domain_->SetUserSKEYState("", "bob"), ODBC_OK);
  EXPECT_EQ(Column("skey"), "");
}

TEST_P(WriterTest, AnUpdateOfNoRowIsNotFound) {
  Couple();
  AddBob();
  // Bob exists throughout, so an update that ignored its key would find a row and return ODBC_OK
  // instead. Every operation is called with a name that no account or group has.
  const std::function<OdbcResult(RODBCDomain&)> updates[] = {
      [](RODBCDomain& d) { return d.SetUserPassword("x", "nobody"); },
      [](RODBCDomain& d) {
        std::optional<float> stored;
        return d.SetUserRatioCredit(1, "nobody", stored);
      },
      [](RODBCDomain& d) {
        std::optional<std::int64_t> stored;
        return d.SetUserQuotaUsed(1, "nobody", stored);
      },
      [](RODBCDomain& d) {
        bool replaced = false;
        std::string current;
        // The conditional update first finds no match, and the read that follows finds no row
        // either; that second answer is what turns the result into ODBC_NotFound.
        return d.ReplaceUserSKEYState("1", "", "nobody", replaced, current);
      },
      [](RODBCDomain& d) { return d.SetUserSKEYState("1", "nobody"); },
      [](RODBCDomain& d) { return d.SetUserEnable(false, "nobody"); },
      [](RODBCDomain& d) { return d.DeleteUser("nobody"); },
      [](RODBCDomain& d) { return d.DeleteGroup("nobody"); },
      [](RODBCDomain& d) {
        RGroupSettings g;
        g.Name = "x";
        // A save that is not marked as new must not fall back to inserting the group, which the
        // count of 0 below confirms.
        return d.SaveGroupSettings(g, "nobody", false);
      },
  };
  int i = 0;
  for (const auto& update : updates) EXPECT_EQ(update(*domain_), ODBC_NotFound) << "update " << i++;
  // The existing account must be untouched by the updates that named another one.
  EXPECT_EQ(Column("password"), "old");
  EXPECT_EQ(Rows("SELECT count(*) FROM ftp_groups"), std::vector<std::string>{"0"});
}

TEST_P(WriterTest, ColumnsTheCouplingLeavesOutAreNotWritten) {
  RCoupleStr couple = DefaultCoupling();
  // Only the coupling forgets these columns; the table still has them, so the SQL below can look
  // at what was left in them.
  for (int column : {kUserSkey, kUserRatioCredit, kUserDisabled}) couple.Columns[column].clear();
  Couple({}, couple);
  AddBob();
  std::optional<float> credit;
  EXPECT_EQ(domain_->SetUserRatioCredit(3, "bob", credit), ODBC_OK);
  // ODBC_OK alone does not say that anything was booked. The empty optional is what tells the
  // caller that there is no figure to take over.
  EXPECT_EQ(credit, std::nullopt);
  EXPECT_EQ(domain_->SetUserSKEYState("1", "bob"), ODBC_OK);
  bool replaced = false;
  std::string current;
  // The expected "x" matches nothing that was stored, yet the call reports a replacement because
  // there is no column to compare it with.
  EXPECT_EQ(domain_->ReplaceUserSKEYState("2", "x", "bob", replaced, current), ODBC_OK);
  EXPECT_TRUE(replaced) << "no column: nothing to move on from";
  EXPECT_EQ(domain_->SetUserEnable(false, "bob"), ODBC_OK);
  ASSERT_EQ(domain_->SetUserPassword("new", "bob"), ODBC_OK);
  // Without the S/KEY column the password update sets the password only.
  EXPECT_EQ(Column("password"), "new");
  EXPECT_EQ(Column("skey"), "");
  // Both columns are still NULL after the insert and after the updates, so neither kind of write
  // touched them.
  EXPECT_EQ(Rows("SELECT count(*) FROM ftp_users WHERE ratio_credit IS NULL AND disabled IS NULL"),
            std::vector<std::string>{"1"});
}

TEST_P(WriterTest, BlockingPutsADenyRuleFirst) {
  Couple();
  // Ann starts without any IP rule, the case in which blocking has to add the wildcard rule behind
  // the new one.
  RUserSettings ann;
  ann.Name = "Ann";
  ASSERT_EQ(domain_->SaveUserSettings(ann, "", true), ODBC_OK);
  ASSERT_EQ(domain_->SetUserBlockIP("10.0.0.1", "ann"), ODBC_OK) << domain_->diagText();
  // The rows carry "ann", the spelling passed to the call, while the account is stored as "Ann".
  EXPECT_EQ(Rules("ftp_user_ips"), (std::vector<std::string>{"1:ann:D|10.0.0.1", "2:ann:A|*.*.*.*"}));
  // Again: the rule goes in front once more.
  ASSERT_EQ(domain_->SetUserBlockIP("10.0.0.1", "Ann"), ODBC_OK);
  EXPECT_EQ(Rules("ftp_user_ips"),
            (std::vector<std::string>{"1:Ann:D|10.0.0.1", "2:Ann:D|10.0.0.1", "3:Ann:A|*.*.*.*"}));

  AddBob();
  ASSERT_EQ(domain_->SetUserBlockIP("192.168.1.5", "Bob"), ODBC_OK);
  RUserSettings bob;
  ASSERT_EQ(domain_->LoadUserSettings(bob, "bob"), ODBC_OK);
  // Bob's two earlier rules keep their order and move back by one place, with no wildcard rule
  // added since the list was not empty.
  EXPECT_EQ(bob.IPAccess, (std::vector<std::string>{"D|192.168.1.5", "A|10.*.*.*", "D|10.0.0.9"}));
  // Without an IP table there is nowhere to block.
  RCoupleStr couple = DefaultCoupling();
  // In this coupling entry 4 names the table of the accounts' IP rules. The call answers before it
  // looks for the account, so the name does not matter.
  couple.Tables[4].clear();
  Couple({}, couple);
  EXPECT_EQ(domain_->SetUserBlockIP("10.0.0.1", "ann"), ODBC_OK);
}

TEST_P(WriterTest, DeletingAnAccountTakesItsRules) {
  Couple();
  AddBob();
  // Ann is the bystander: her row and her rule must survive when Bob is deleted.
  RUserSettings ann;
  ann.Name = "Ann";
  ann.IPAccess = {"A|*.*.*.*"};
  ASSERT_EQ(domain_->SaveUserSettings(ann, "", true), ODBC_OK);
  ASSERT_EQ(domain_->DeleteUser("BOB"), ODBC_OK) << domain_->diagText();
  EXPECT_EQ(Rows("SELECT name FROM ftp_users"), std::vector<std::string>{"Ann"});
  EXPECT_EQ(Rules("ftp_user_ips"), std::vector<std::string>{"1:Ann:A|*.*.*.*"});
  EXPECT_EQ(Rules("ftp_user_dirs"), std::vector<std::string>{});
  // The account's own row first: without it nothing is deleted.
  ASSERT_EQ(RunSql(*domain_, "DELETE FROM ftp_users"), "");
  EXPECT_EQ(domain_->DeleteUser("ann"), ODBC_NotFound);
  EXPECT_EQ(Rules("ftp_user_ips"), std::vector<std::string>{"1:Ann:A|*.*.*.*"});
}

TEST_P(WriterTest, GroupsRoundTripAndRename) {
  Couple();
  RGroupSettings staff;
  staff.Name = "Staff";
  staff.Access = {"C:\\a|RL", "C:\\b|RL", "C:\\c|RL"};
  staff.IPAccess = {"D|10.*.*.*", "A|*.*.*.*"};
  staff.Note = {"first", "second"};
  ASSERT_EQ(domain_->SaveGroupSettings(staff, "", true), ODBC_OK) << domain_->diagText();
  EXPECT_EQ(Rows("SELECT access_rule || ':' || notes FROM ftp_groups"),
            std::vector<std::string>{"C:\\a|RL:first|second"});
  // The first folder rule is in the groups row, as the query above shows, so the rule table starts
  // its numbering at 1 with the second one.
  EXPECT_EQ(Rules("ftp_group_dirs"), (std::vector<std::string>{"1:Staff:C:\\b|RL", "2:Staff:C:\\c|RL"}));
  RGroupSettings loaded;
  ASSERT_EQ(domain_->LoadGroupSettings(loaded, "STAFF"), ODBC_OK);
  EXPECT_EQ(loaded, staff);
  EXPECT_EQ(domain_->ExistGroup("staff"), ODBC_OK);

  // Notes the row could not give back are refused, the group left alone.
  for (const std::vector<std::string>& notes : {std::vector<std::string>{"x|y"}, {std::string(128, 'n')}}) {
    RGroupSettings noted = staff;
    noted.Note = notes;
    // The IP rules are changed as well, so a save that wrote anything despite the refusal would
    // show up in the comparison below.
    noted.IPAccess.clear();
    EXPECT_EQ(domain_->SaveGroupSettings(noted, "staff", false), ODBC_Error);
    EXPECT_EQ(domain_->diagText().rfind("Notes of Staff not stored: ", 0), 0u) << domain_->diagText();
    // Cleared before each load, so that values left from the previous one cannot make the
    // comparison pass.
    loaded = {};
    ASSERT_EQ(domain_->LoadGroupSettings(loaded, "staff"), ODBC_OK);
    EXPECT_EQ(loaded, staff);
  }

  // A rename updates the row found under the old name and moves the rules.
  RGroupSettings crew = staff;
  crew.Name = "Crew";
  crew.Note.clear();
  // The IP list changes with the rename while the folder rules stay the same, so both kinds are
  // shown to move to the new owner.
  crew.IPAccess = {"A|127.0.0.1"};
  // The previous name is given in lower case although the row says "Staff"; the update and both
  // rule deletions must still find their rows.
  ASSERT_EQ(domain_->SaveGroupSettings(crew, "staff", false), ODBC_OK) << domain_->diagText();
  EXPECT_EQ(Rows("SELECT name FROM ftp_groups"), std::vector<std::string>{"Crew"});
  EXPECT_EQ(Rules("ftp_group_ips"), std::vector<std::string>{"1:Crew:A|127.0.0.1"});
  // Only rows owned by "Crew" may remain. A leftover "Staff" row would mean that the old rules
  // were deleted under the wrong name.
  EXPECT_EQ(Rules("ftp_group_dirs"), (std::vector<std::string>{"1:Crew:C:\\b|RL", "2:Crew:C:\\c|RL"}));
  loaded = {};
  ASSERT_EQ(domain_->LoadGroupSettings(loaded, "crew"), ODBC_OK);
  EXPECT_EQ(loaded, crew);
  EXPECT_EQ(domain_->ExistGroup("staff"), ODBC_NotFound);

  std::vector<std::string> names;
  ASSERT_EQ(domain_->LoadGroupList(names), ODBC_OK);
  EXPECT_EQ(names, std::vector<std::string>{"Crew"});
  ASSERT_EQ(domain_->DeleteGroup("CREW"), ODBC_OK);
  EXPECT_EQ(Rows("SELECT count(*) FROM ftp_groups"), std::vector<std::string>{"0"});
  // Deleting the group has to empty both rule tables too, since no other owner is left in them.
  EXPECT_EQ(Rules("ftp_group_dirs"), std::vector<std::string>{});
  EXPECT_EQ(Rules("ftp_group_ips"), std::vector<std::string>{});
}

// A group's texts follow the accounts' rule: 127 characters fit each
// column, 128 refuse the save whole.
TEST_P(WriterTest, GroupTextsLongerThanTheirColumnAreRefusedWhole) {
  Couple();
  RGroupSettings staff;
  staff.Name = "Staff";
  staff.Access = {"C:\\a|RL", "C:\\b|RL"};
  staff.IPAccess = {"A|*.*.*.*"};
  staff.Note = {"first"};
  ASSERT_EQ(domain_->SaveGroupSettings(staff, "", true), ODBC_OK) << domain_->diagText();
  using Set = void (*)(RGroupSettings&, const std::string&);
  const struct {
    const char* what;
    Set set;
  } cases[] = {
      {"Name", [](RGroupSettings& g, const std::string& t) { g.Name = t; }},
      {"Folder rule", [](RGroupSettings& g, const std::string& t) { g.Access[0] = t; }},  // the groups row's
      {"Folder rule", [](RGroupSettings& g, const std::string& t) { g.Access[1] = t; }},  // a rule row
      {"IP rule", [](RGroupSettings& g, const std::string& t) { g.IPAccess[0] = t; }},
      {"Notes", [](RGroupSettings& g, const std::string& t) { g.Note = {t}; }},
  };
  // Uses EXPECT because a lambda that returns a value cannot contain an ASSERT, which needs a void
  // function.
  auto load = [this](std::string_view name) {
    RGroupSettings group;
    EXPECT_EQ(domain_->LoadGroupSettings(group, name), ODBC_OK) << name;
    return group;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy of the stored group and changes one text, so a refusal
    // can only come from that text.
    RGroupSettings longer = staff;
    c.set(longer, std::string(128, 'x'));
    EXPECT_EQ(domain_->SaveGroupSettings(longer, "staff", false), ODBC_Error);
    // Searching backwards from position 0 and finding 0 means the message starts with this label,
    // so the refusal names the right field.
    EXPECT_EQ(domain_->diagText().rfind(std::string(c.what) + " of ", 0), 0u) << domain_->diagText();
    EXPECT_EQ(load("staff"), staff);
    RGroupSettings fits = staff;
    c.set(fits, std::string(127, 'x'));
    ASSERT_EQ(domain_->SaveGroupSettings(fits, "staff", false), ODBC_OK) << domain_->diagText();
    EXPECT_EQ(load(fits.Name), fits);
    // Puts the original back for the next case. It goes by fits.Name because in the "Name" case
    // the group is now stored under 127 x's.
    ASSERT_EQ(domain_->SaveGroupSettings(staff, fits.Name, false), ODBC_OK) << domain_->diagText();
  }
}

// A password the column cannot hold is refused, the old one kept.
TEST_P(WriterTest, APasswordLongerThanItsColumnIsRefused) {
  Couple();
  AddBob();
  // The single-field update applies the same limit as a full save: 128 characters are refused and
  // 127 are stored whole.
  EXPECT_EQ(domain_->SetUserPassword(std::string(128, 'p'), "bob"), ODBC_Error);
  EXPECT_EQ(domain_->diagText().rfind("Password of bob not stored: ", 0), 0u) << domain_->diagText();
  // The old password is still there, so the text was refused before the statement ran and not cut
  // to fit.
  EXPECT_EQ(Column("password"), "old");
  EXPECT_EQ(domain_->SetUserPassword(std::string(127, 'p'), "bob"), ODBC_OK);
  EXPECT_EQ(Column("password"), std::string(127, 'p'));
}

TEST_P(WriterTest, GroupsWithoutRuleColumnOrTable) {
  Couple({"ALTER TABLE ftp_groups DROP COLUMN access_rule"});
  RGroupSettings staff;
  staff.Name = "Staff";
  staff.Access = {"a", "b", "c"};
  ASSERT_EQ(domain_->SaveGroupSettings(staff, "", true), ODBC_OK) << domain_->diagText();
  // With no rule column in the groups row, the first rule takes index 1 in the rule table and all
  // three are kept there.
  EXPECT_EQ(Rules("ftp_group_dirs"), (std::vector<std::string>{"1:Staff:a", "2:Staff:b", "3:Staff:c"}));
  // Without a groups table, groups are neither stored nor found.
  RCoupleStr couple = DefaultCoupling();
  // Entry 1 names the groups table in this coupling. Saving and deleting then succeed without
  // doing anything, while the lookups report that nothing was found.
  couple.Tables[1].clear();
  Couple({}, couple);
  EXPECT_EQ(domain_->SaveGroupSettings(staff, "", true), ODBC_OK);
  EXPECT_EQ(domain_->DeleteGroup("staff"), ODBC_OK);
  EXPECT_EQ(domain_->ExistGroup("staff"), ODBC_NotFound);
  RGroupSettings loaded;
  EXPECT_EQ(domain_->LoadGroupSettings(loaded, "staff"), ODBC_NotFound);
  // Starts with an entry so that the check below proves the list is emptied and not just left
  // alone.
  std::vector<std::string> names = {"stale"};
  EXPECT_EQ(domain_->LoadGroupList(names), ODBC_OK);
  EXPECT_TRUE(names.empty());
  // The table itself still exists in the database, so the count shows that the save above wrote
  // nothing to it.
  EXPECT_EQ(Rows("SELECT count(*) FROM ftp_groups"), std::vector<std::string>{"0"});
}

// Parameterized tests run only once they are instantiated; this line runs each of them against
// both databases.
INSTANTIATE_TEST_SUITE_P(Drivers, WriterTest, ::testing::Values(Db::kSqlite, Db::kPostgres), DbParamName);

}  // namespace
