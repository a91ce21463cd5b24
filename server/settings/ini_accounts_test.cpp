/*
 * Pins down how RIniAccounts keeps accounts and groups as text: numbered User<N> and Group<N>
 * lists in a domain's section, plus a [USER=name|domain] or [GROUP=name|domain] section holding
 * the settings. A typical test lays down a hand-written file with Put, calls through Accounts()
 * and compares whole sections or the record read back, so a stray key fails as surely as a wrong
 * one. The clock stands still at kNow and log messages land in log_, which makes expiry
 * repeatable. The two tests on long lists count file parses and rewrites instead of measuring
 * time.
 */
#include "server/settings/ini_accounts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "platform/atomic_file.h"
#include "platform/profile_image.h"
#include "server/settings/account_name.h"
#include "server/settings/ini_test_fixture.h"
#include "server/settings/path_spelling_cases.h"

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay outside the
// unnamed namespace. Lists show only their sizes and some fields, such as LoginMesFile and
// NeedSecure, are not printed: two records that compare unequal can look the same in a failure
// message.
void PrintTo(const RUserSettings& u, std::ostream* os) {
  *os << u.Name << " pw=" << u.Password << " skey=" << u.SKEYValues << " home=" << u.HomeDir
      << " off=" << u.Disabled << " quota=" << u.QuotaOn << "/" << u.QuotaMaximum << "/" << u.QuotaCurrent
      << " expire=" << u.Expire << " limits=" << u.MaxUsersLoginPerIP << "," << u.SpeedLimitUp << ","
      << u.SpeedLimitDown << "," << u.MaxNrUsers << "," << u.TimeOut << "," << u.SessionTimeOut
      << " ratio=" << int(u.Ratio) << "/" << u.RatioUp << "/" << u.RatioDown << "/" << u.RatiosCredit
      << " maint=" << int(u.Maintenance) << " pwtype=" << int(u.PasswordType) << " lists="
      << u.Access.size() << "," << u.IPAccess.size() << "," << u.Group.size() << "," << u.Note.size();
}

namespace {

using UserValue = RAccountStore::UserValue;

// Expiry times are judged against this instant: 5 and 1000 lie in the past, 1800000000 and
// 1900000000 in the future, and 0 means the account does not expire.
constexpr std::int64_t kNow = 1700000000;

class AccountsTest : public IniFileTest {
 protected:
  // Builds a new store over the same file on each call, so what a later call sees has to come from
  // the file and not from something an earlier object remembered. The callbacks capture the
  // fixture or nothing, so the returned object must not outlive the test.
  RIniAccounts Accounts() {
    return RIniAccounts(
        file_, [] { return kNow; },
        [this](int kind, std::string_view text, int domainId) {
          // Joins kind, text and domain with colons, so one string comparison checks all three, as
          // in "2:Expired account carl deleted:1".
          log_.push_back(std::to_string(kind) + ":" + std::string(text) + ":" + std::to_string(domainId));
        });
  }
  // Not a pure read: ReadUserList also deletes expired accounts from the file and logs it, which
  // the test of the long list relies on.
  std::vector<std::string> Users() {
    std::vector<std::string> names;
    std::vector<bool> enabled;
    Accounts().ReadUserList(names, enabled, 1);
    return names;
  }
  RUserSettings ReadUser(const char* name) {
    RUserSettings u;
    Accounts().ReadUser(u, name, 1);
    return u;
  }
  // A record as a caller hands it to WriteUser: default settings and the bare name. The "|1"
  // suffix of a record that was read must not be passed back in, since a name holding '|' is
  // refused.
  static RUserSettings User(const char* name) {
    RUserSettings u;
    u.Name = name;
    return u;
  }
  // What a record read from [USER=<name>|1] holds for a section with only
  // the given changes.
  static RUserSettings AsRead(const char* name) {
    RUserSettings u;
    u.Name = std::string(name) + "|1";
    return u;
  }
  std::vector<std::string> log_;
};

TEST_F(AccountsTest, UserListEntriesAndExpiry) {
  // User6 is missing on purpose: the list ends at the first gap, so bob at User7 is not an
  // account. carl expired at 1000, while dora and ed show entries with fields left out.
  Put("[Domain1]\nUser1=ann|1|0\nUser2=carl|1|1000\nUser3=dora\nUser4=ed|0\nUser5=fay|1|1800000000\n"
      "User7=bob|1|0\n[USER=carl|1]\nPassword=x\n");
  std::vector<std::string> names;
  std::vector<bool> enabled;
  Accounts().ReadUserList(names, enabled, 1);
  EXPECT_EQ(names, (std::vector<std::string>{"ann", "dora", "ed", "fay"}));
  // An entry without an enabled field counts as enabled (dora); only ed's explicit 0 turns an
  // account off.
  EXPECT_EQ(enabled, (std::vector<bool>{true, true, false, true}));
  // The expired account is gone with its section, and the deletion logged.
  EXPECT_FALSE(HasSection("USER=carl|1"));
  // Entries behind carl move down one number with their text unchanged, so "dora" does not gain
  // the missing fields. User7 lies behind the gap and keeps its number.
  EXPECT_EQ(Section("Domain1"), (std::vector<std::string>{"User1=ann|1|0", "User2=dora", "User3=ed|0",
                                                          "User4=fay|1|1800000000", "User7=bob|1|0"}));
  EXPECT_EQ(log_, std::vector<std::string>{"2:Expired account carl deleted:1"});
  EXPECT_FALSE(Accounts().UserExists("bob", 1));
  EXPECT_TRUE(Accounts().UserExists("ANN", 1));
}

TEST_F(AccountsTest, ExpiredAccountsGoThroughTheHubsDeleter) {
  Put("[Domain1]\nUser1=old|1|5\nUser2=new|1|0\n");
  std::vector<std::string> asked;
  // The fourth argument takes over the deletion of expired accounts. Returning false stands for a
  // deletion that failed, which must change the log text and leave the file alone.
  RIniAccounts accounts(
      file_, [] { return kNow; }, [this](int, std::string_view text, int) { log_.emplace_back(text); },
      [&](const std::string& name, int) {
        asked.push_back(name);
        return false;
      });
  std::vector<std::string> names;
  std::vector<bool> enabled;
  accounts.ReadUserList(names, enabled, 1);
  // An expired account stays out of the list even when it could not be deleted.
  EXPECT_EQ(names, std::vector<std::string>{"new"});
  EXPECT_EQ(asked, std::vector<std::string>{"old"});
  EXPECT_EQ(log_, std::vector<std::string>{"Expired account old could not be deleted"});
  // Nothing was deleted, so a save of "new" must still find its own entry.
  RUserSettings u = User("new");
  u.HomeDir = "c:\\n";
  // Uses the same object that read the list. Had it counted "old" as removed, "new" would be taken
  // for entry 1 and the save would overwrite User1.
  ASSERT_TRUE(accounts.WriteUser(u, "new", false, 1));
  EXPECT_EQ(Section("Domain1"), (std::vector<std::string>{"User1=old|1|5", "User2=new|1|0"}));
}

// expect changes a default record into the one the lines should give; an empty function therefore
// says that the lines are ignored or equal the defaults.
struct ReadCase {
  const char* lines;  // [USER=bob|1] fixture lines
  std::function<void(RUserSettings&)> expect;
};

TEST_F(AccountsTest, EveryAccountKeyReadsByItsRule) {
  // Numbers above a limit are cut to it (MaxUsersLoginPerIP 1000 gives 999), while the negative
  // limits here leave the default. A combined value with too few fields is dropped whole:
  // "ON|1000" lacks the third quota field, so not even the ON counts. With enough fields, each is
  // judged alone: "YES|-5|7" turns the quota on and keeps 7, but not -5. An unknown word for a
  // switch reads as off, so Enable=maybe disables the account. Invalid address rules vanish
  // without leaving a hole in the list.
  const ReadCase cases[] = {
      {"", [](auto&) {}},
      {"Password=secret\nSKEYValues=99 ab12", [](auto& u) { u.Password = "secret", u.SKEYValues = "99 ab12"; }},
      {"HomeDir=C:\\FTP\\Bob\nLoginMesFile=C:\\Msg.TXT",
       [](auto& u) { u.HomeDir = "C:\\FTP\\Bob", u.LoginMesFile = "C:\\Msg.TXT"; }},
      {"Enable=FALSE", [](auto& u) { u.Disabled = true; }},
      {"Enable=maybe", [](auto& u) { u.Disabled = true; }},
      {"Enable=on", [](auto&) {}},
      {"NeedSecure=yes\nRelPaths=1\nHideHidden=ON\nAlwaysAllowLogin=true\nChangePassword=maybe",
       [](auto& u) { u.NeedSecure = u.RelPaths = u.HideHidden = u.AlwaysAllowLogin = true; }},
      {"DiskQuota=ON|1000", [](auto&) {}},
      {"DiskQuota=YES|-5|7", [](auto& u) { u.QuotaOn = true, u.QuotaCurrent = 7; }},
      {"DiskQuota=1|5000000000|x", [](auto& u) { u.QuotaOn = true, u.QuotaMaximum = 5000000000; }},
      {"Expire=abc", [](auto&) {}},
      {"Expire=-7", [](auto&) {}},
      {"Expire=1900000000", [](auto& u) { u.Expire = 1900000000; }},
      {"MaxUsersLoginPerIP=0", [](auto&) {}},
      {"MaxUsersLoginPerIP=1000", [](auto& u) { u.MaxUsersLoginPerIP = 999; }},
      {"MaxNrUsers=-5", [](auto&) {}},
      {"MaxNrUsers=100000", [](auto& u) { u.MaxNrUsers = 99999; }},
      {"TimeOut=2000000", [](auto& u) { u.TimeOut = 999999; }},
      {"SessionTimeOut=-2", [](auto&) {}},
      {"SpeedLimitUp=-3\nSpeedLimitDown=200000000", [](auto& u) { u.SpeedLimitDown = 100000000; }},
      {"Ratios=FilesPerSession|2|3", [](auto&) {}},
      {"Ratios=Foo|2|3|1.5", [](auto& u) { u.RatioUp = 2, u.RatioDown = 3, u.RatiosCredit = 1.5f; }},
      {"Ratios=BytesOverall|-1|100000|-2",
       [](auto& u) { u.Ratio = RatioType::BytesOverall, u.RatioUp = 0, u.RatioDown = 99999; }},
      {"Ratios=filespersession|x|4|1e30",
       [](auto& u) { u.Ratio = RatioType::FilesPerSession, u.RatioDown = 4, u.RatiosCredit = 1e20f; }},
      {"Maintenance=readonly", [](auto& u) { u.Maintenance = MaintenanceLevel::ReadOnly; }},
      {"Maintenance=Boss", [](auto&) {}},
      {"PasswordType=otp s/key md5", [](auto& u) { u.PasswordType = 2; }},
      {"IPAccess1=xyz\nIPAccess2=D|10.*.*.*", [](auto& u) { u.IPAccess = {"D|10.*.*.*"}; }},
      {"IPAccess1=a|1.2.3.4", [](auto& u) { u.IPAccess = {"A|1.2.3.4"}; }},
      {"Access1=C:\\ftp|RWAMELCDP\nAccess3=lost", [](auto& u) { u.Access = {"C:\\ftp|RWAMELCDP"}; }},
      {"Note1=\"  hello  \"\nNote2=\" \"\nNote3=last", [](auto& u) { u.Note = {"  hello", "", "last"}; }},
      {"Group=staff|web", [](auto& u) { u.Group = {"staff", "web"}; }},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.lines);
    // Put replaces the whole file, so no case inherits keys from the one before.
    Put(std::string("[USER=bob|1]\n") + c.lines + "\n");
    // Section names match without regard to case; the record carries the name asked for.
    RUserSettings expected = AsRead("BOB");
    c.expect(expected);
    const RUserSettings read = ReadUser("BOB");
    EXPECT_EQ(read, expected);
    // Without the read buffer's spare room: 100,000 kept accounts would
    // hold 2 KiB per value.
    for (const std::string* text : {&read.Password, &read.SKEYValues, &read.HomeDir}) EXPECT_LT(text->capacity(), 64u);
    for (const std::string& rule : read.Access) EXPECT_LT(rule.capacity(), 64u);
  }
}

// Whatever spelling a hand-written file holds, the home folder and the
// rules of accounts and groups are read in the one spelling.
TEST_F(AccountsTest, PathsAreReadInTheOneSpelling) {
  // The same numbered rules go under the user and the group, which shows that both readers bring
  // paths to the same spelling. Numbers run from 1 without a gap, because a gap would end the list
  // early.
  std::string rules;
  int n = 0;
  for (const RSpellingCase& c : RuleSpellingCases()) rules += "Access" + std::to_string(++n) + "=" + c.written + "\n";
  Put(std::string("[USER=bob|1]\nHomeDir=") + kHomeSpelling.written + "\n" + rules + "[GROUP=staff|1]\n" + rules);
  const RUserSettings bob = ReadUser("bob");
  EXPECT_EQ(bob.HomeDir, kHomeSpelling.loaded);
  EXPECT_EQ(bob.Access, Loaded(RuleSpellingCases()));
  RGroupSettings staff;
  Accounts().ReadGroup(staff, "staff", 1);
  EXPECT_EQ(staff.Access, Loaded(RuleSpellingCases()));
}

// section is the complete expected section in file order, so a key written without need fails the
// case too.
struct WriteCase {
  std::function<void(RUserSettings&)> change;
  std::vector<std::string> section;  // [USER=bob|1] as written
};

TEST_F(AccountsTest, AccountSectionHoldsOnlyWhatDiffersAndReadsBack) {
  // Password and HomeDir are written even when empty; other keys appear only when they differ from
  // the default, which is why MaxNrUsers=0 is there. Details of a feature that is switched off are
  // not stored: QuotaMaximum 9 without QuotaOn, or RatioUp 4 without a Ratio, writes nothing.
  const WriteCase cases[] = {
      {[](auto&) {}, {"Password=", "HomeDir="}},
      {[](auto& u) { u.Password = "pw", u.HomeDir = "c:\\h", u.LoginMesFile = "c:\\m"; },
       {"Password=pw", "HomeDir=c:\\h", "LoginMesFile=c:\\m"}},
      {[](auto& u) { u.Disabled = true; }, {"Password=", "HomeDir=", "Enable=0"}},
      {[](auto& u) { u.NeedSecure = u.RelPaths = u.HideHidden = u.AlwaysAllowLogin = u.ChangePassword = true; },
       {"Password=", "HomeDir=", "NeedSecure=1", "RelPaths=1", "HideHidden=1", "AlwaysAllowLogin=1",
        "ChangePassword=1"}},
      {[](auto& u) { u.QuotaOn = true, u.QuotaMaximum = 5000000000, u.QuotaCurrent = 12; },
       {"Password=", "HomeDir=", "DiskQuota=1|5000000000|12"}},
      {[](auto& u) { u.QuotaMaximum = 9; }, {"Password=", "HomeDir="}},
      {[](auto& u) { u.Expire = 1900000000; }, {"Password=", "HomeDir=", "Expire=1900000000"}},
      {[](auto& u) {
         u.MaxUsersLoginPerIP = 3, u.SpeedLimitUp = 1000, u.SpeedLimitDown = 2000, u.TimeOut = 60;
         u.SessionTimeOut = 3600, u.MaxNrUsers = 0;
       },
       {"Password=", "HomeDir=", "MaxUsersLoginPerIP=3", "SpeedLimitUp=1000", "SpeedLimitDown=2000", "TimeOut=60",
        "SessionTimeOut=3600", "MaxNrUsers=0"}},
      {[](auto& u) { u.Ratio = RatioType::BytesPerSession, u.RatioUp = 2, u.RatioDown = 5, u.RatiosCredit = 1.5f; },
       {"Password=", "HomeDir=", "Ratios=BytesPerSession|2|5|1.500000"}},
      {[](auto& u) { u.RatioUp = 4; }, {"Password=", "HomeDir="}},
      {[](auto& u) { u.Maintenance = MaintenanceLevel::Domain, u.PasswordType = 1; },
       {"Password=", "HomeDir=", "Maintenance=Domain", "PasswordType=OTP S/KEY MD4"}},
      {[](auto& u) {
         // Notes are written in quotes so that the leading blanks of "  two" survive. The empty
         // note in the middle is stored as a quoted blank and reads back as empty, which keeps "x"
         // at its place in the list.
         u.IPAccess = {"D|10.*", "A|*"}, u.Note = {"  two", "", "x"}, u.Access = {"C:\\|R"};
         u.Group = {"staff", "web"};
       },
       {"Password=", "HomeDir=", "IPAccess1=D|10.*", "IPAccess2=A|*", "Note1=\"  two\"", "Note2=\" \"",
        "Note3=\"x\"", "Access1=C:\\|R", "Group=staff|web"}},
  };
  for (const WriteCase& c : cases) {
    // The last expected line serves as the label of the case in a failure message.
    SCOPED_TRACE(c.section.back());
    // bob must not be listed yet, because WriteUser refuses to create a name that exists.
    Put("");
    RUserSettings u = User("bob");
    c.change(u);
    ASSERT_TRUE(Accounts().WriteUser(u, "", true, 1));
    // The list entry repeats two settings of the section as name|enabled|expiry: the disabled case
    // gives "bob|0|0", the expiring one "bob|1|1900000000".
    EXPECT_EQ(Section("Domain1"), std::vector<std::string>{"User1=bob|" + std::string(u.Disabled ? "0" : "1") +
                                                           "|" + std::to_string(u.Expire)});
    EXPECT_EQ(Section("USER=bob|1"), c.section);
    RUserSettings back = ReadUser("bob");
    // Brings the record in line with what the file can return: the name gains its domain suffix,
    // and the numbers of a quota or ratio that is off fall back to their defaults. In the case
    // with RatioUp 4 and no Ratio, back holds 1, so u must as well.
    u.Name = "bob|1";
    if (!u.QuotaOn) u.QuotaMaximum = u.QuotaCurrent = 0;
    if (u.Ratio == RatioType::None) u.RatioUp = u.RatioDown = 1;
    EXPECT_EQ(back, u);
  }
}

TEST_F(AccountsTest, SaveOfExistingAccountRewritesItsSectionFromNothing) {
  Put("[Domain1]\nUser1=ann|1|0\nUser2=bob|1|0\nUser3=cy|1|0\n"
      "[USER=bob|1]\nPassword=old\nSKEYValues=98 seed\nRatios=FilesOverall|1|1|0\nDiskQuota=1|5|1\n"
      "Maintenance=System\nStale=1\n");
  // Every setting but the password is at its default here, so the old ratio, quota, maintenance
  // and S/KEY lines must go. Even a key the store does not know, Stale, does not survive a save.
  RUserSettings bob = User("bob");
  bob.Password = "new";
  // The old name finds its entry without regard to case.
  ASSERT_TRUE(Accounts().WriteUser(bob, "BOB", false, 1));
  EXPECT_EQ(Section("USER=bob|1"), (std::vector<std::string>{"Password=new", "HomeDir="}));

  RUserSettings anon = User("Anonymous");
  anon.Password = "guest";
  ASSERT_TRUE(Accounts().WriteUser(anon, "", true, 1));
  // For Anonymous the password is left out altogether; not even the empty Password key that other
  // accounts get is written.
  EXPECT_EQ(Section("USER=Anonymous|1"), std::vector<std::string>{"HomeDir="});
}

TEST_F(AccountsTest, RenameKeepsTheEntryNumber) {
  Put("[Domain1]\nUser1=ann|1|0\nUser2=bob|1|0\nUser3=cy|1|0\n[USER=bob|1]\nPassword=b\n[USER=cy|1]\nPassword=c\n");
  // The record carries the new name and the second argument of WriteUser the old one, which is how
  // a rename is told from a plain save.
  RUserSettings rob = User("rob");
  rob.Password = "b";
  ASSERT_TRUE(Accounts().WriteUser(rob, "bob", false, 1));
  EXPECT_EQ(Section("Domain1"), (std::vector<std::string>{"User1=ann|1|0", "User2=rob|1|0", "User3=cy|1|0"}));
  EXPECT_FALSE(HasSection("USER=bob|1"));
  EXPECT_EQ(Section("USER=rob|1"), (std::vector<std::string>{"Password=b", "HomeDir="}));

  // Only the letter case changes: same entry, same section, nothing lost.
  RUserSettings upper = User("ROB");
  upper.Password = "b";
  // Section names match without regard to case, so [USER=rob|1] and [USER=ROB|1] are the same
  // section. Dropping the old one after writing the new one would erase the account.
  ASSERT_TRUE(Accounts().WriteUser(upper, "rob", false, 1));
  EXPECT_EQ(Section("Domain1")[1], "User2=ROB|1|0");
  EXPECT_EQ(ReadUser("ROB").Password, "b");

  // Onto another account's name, or from a name not listed: refused, nothing written.
  std::string before = Contents();
  EXPECT_FALSE(Accounts().WriteUser(User("cy"), "ROB", false, 1));
  EXPECT_FALSE(Accounts().WriteUser(User("zed"), "nobody", false, 1));
  EXPECT_FALSE(Accounts().WriteUser(User("ann"), "", true, 1));
  EXPECT_EQ(Contents(), before);
}

TEST_F(AccountsTest, SavingAnExpiredAccountDeletesItAndWritesNothing) {
  Put("[Domain1]\nUser1=ann|1|1000\n[USER=ann|1]\nPassword=a\n");
  // The expiry that counts is the 1000 in the list entry; the record being saved carries none.
  // Saving therefore cannot revive an account whose time has run out, and the result is false
  // although the file changes.
  EXPECT_FALSE(Accounts().WriteUser(User("ann"), "ann", false, 1));
  EXPECT_TRUE(Section("Domain1").empty());
  EXPECT_FALSE(HasSection("USER=ann|1"));
}

TEST_F(AccountsTest, DeleteMovesLaterEntriesDown) {
  Put("[Domain1]\nUser1=a|1|0\nUser2=b|1|0\nUser3=c|0|0\nUser4=d|1|0\n[USER=b|1]\nPassword=x\n[USER=zz|1]\nPassword=y\n");
  ASSERT_TRUE(Accounts().DeleteUser("B", 1));
  // c keeps its disabled flag while moving from User3 to User2. Closing the gap is vital, since a
  // reader stops at the first missing number and would lose c and d.
  EXPECT_EQ(Section("Domain1"), (std::vector<std::string>{"User1=a|1|0", "User2=c|0|0", "User3=d|1|0"}));
  EXPECT_FALSE(HasSection("USER=b|1"));
  // A name that is not listed changes no entry; its section still goes.
  ASSERT_TRUE(Accounts().DeleteUser("zz", 1));
  EXPECT_EQ(Section("Domain1").size(), 3u);
  EXPECT_FALSE(HasSection("USER=zz|1"));
}

TEST_F(AccountsTest, EnableChangesListEntryAndSection) {
  // Three shapes of entry: complete, name only, and a name with an empty second field.
  Put("[Domain1]\nUser1=ann|1|1900000000\nUser2=dora\nUser3=ed|\n");
  ASSERT_TRUE(Accounts().SetUserEnable(false, "ann", 1));
  ASSERT_TRUE(Accounts().SetUserEnable(false, "dora", 1));
  ASSERT_TRUE(Accounts().SetUserEnable(false, "ed", 1));
  // Only the enabled field changes. ann keeps her expiry, the bare "dora" is filled up to three
  // fields, and "ed|" gets its flag without an expiry being added.
  EXPECT_EQ(Section("Domain1"), (std::vector<std::string>{"User1=ann|0|1900000000", "User2=dora|0|0", "User3=ed|0"}));
  EXPECT_EQ(Section("USER=dora|1"), std::vector<std::string>{"Enable=0"});
  EXPECT_TRUE(ReadUser("dora").Disabled);
  ASSERT_TRUE(Accounts().SetUserEnable(true, "dora", 1));
  EXPECT_EQ(Section("Domain1")[1], "User2=dora|1|0");
  // Accepts either outcome of switching back to the default: the section is gone, or it is there
  // without keys.
  EXPECT_FALSE(HasSection("USER=dora|1") && !Section("USER=dora|1").empty());
  // An unlisted name is refused before its section is touched; otherwise an Enable key would
  // create a section without an account.
  EXPECT_FALSE(Accounts().SetUserEnable(true, "nobody", 1));
  EXPECT_FALSE(HasSection("USER=nobody|1"));
}

// The deny rule goes to the front and the valid old rules follow, renumbered. Only when no rule
// existed is an allow-all rule added behind it; in the last case the surviving "D|2.*" is enough
// to leave that out. There three keys shrink to two, so IPAccess3 has to be removed as well.
TEST_F(AccountsTest, BlockingAnAddressPutsADenyRuleFirst) {
  const struct {
    const char* rules;
    std::vector<std::string> after;
  } cases[] = {
      {"", {"IPAccess1=D|10.0.0.5", "IPAccess2=A|*.*.*.*"}},
      {"IPAccess1=A|1.*.*.*\nIPAccess2=D|2.*.*.*\n",
       {"IPAccess1=D|10.0.0.5", "IPAccess2=A|1.*.*.*", "IPAccess3=D|2.*.*.*"}},
      // Invalid rules drop out, and no stale key is left to come back as a rule.
      {"IPAccess1=xyz\nIPAccess2=bad\nIPAccess3=D|2.*\n", {"IPAccess1=D|10.0.0.5", "IPAccess2=D|2.*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    Put(std::string("[Domain1]\nUser1=bob|1|0\n[USER=bob|1]\n") + c.rules);
    ASSERT_TRUE(Accounts().SetUserBlockIP("10.0.0.5", "bob", 1));
    EXPECT_EQ(Section("USER=bob|1"), c.after);
  }
}

TEST_F(AccountsTest, SingleKeyWritesOfAListedAccount) {
  Put("[Domain1]\nUser1=bob|1|0\n[USER=bob|1]\nPassword=a\nSKEYValues=99 x\n");
  RIniAccounts accounts = Accounts();
  ASSERT_TRUE(accounts.SetUserValue(UserValue::Password, "b", "bob", 1));
  // Setting the password also removes the stored S/KEY state, which belonged to the old one.
  EXPECT_EQ(Section("USER=bob|1"), std::vector<std::string>{"Password=b"});
  // An empty value is written as "SKEYValues=" and does not delete the key.
  ASSERT_TRUE(accounts.SetUserValue(UserValue::SKEYState, "", "bob", 1));
  // Ratios and DiskQuota take the finished text in the form WriteUser stores, so ReadUser below
  // can parse it.
  ASSERT_TRUE(accounts.SetUserValue(UserValue::Ratios, "FilesOverall|1|2|3.000000", "bob", 1));
  ASSERT_TRUE(accounts.SetUserValue(UserValue::DiskQuota, "1|100|50", "bob", 1));
  EXPECT_EQ(Section("USER=bob|1"), (std::vector<std::string>{"Password=b", "SKEYValues=",
                                                             "Ratios=FilesOverall|1|2|3.000000", "DiskQuota=1|100|50"}));
  RUserSettings u = ReadUser("bob");
  EXPECT_EQ(u.Ratio, RatioType::FilesOverall);
  EXPECT_EQ(u.QuotaCurrent, 50);
  // An account that is not listed gets no orphan section.
  EXPECT_FALSE(accounts.SetUserValue(UserValue::Password, "p", "ghost", 1));
  EXPECT_FALSE(accounts.SetUserBlockIP("1.2.3.4", "ghost", 1));
  EXPECT_FALSE(HasSection("USER=ghost|1"));
}

TEST_F(AccountsTest, GroupsListReadWriteRenameDelete) {
  // Group3 is missing, so "lost" lies outside the list. The web entry carries a stray field after
  // the bar, and its section holds an invalid rule, a lower-case one and a note with blanks at
  // both ends.
  Put("[Domain1]\nGroup1=staff\nGroup2=web|x\nGroup4=lost\n[GROUP=web|1]\nAccess1=C:\\w|R\nIPAccess1=q\n"
      "IPAccess2=d|9.*\nNote1=\" hi \"\n");
  RIniAccounts accounts = Accounts();
  std::vector<std::string> names;
  accounts.ReadGroupList(names, 1);
  EXPECT_EQ(names, (std::vector<std::string>{"staff", "web"}));
  EXPECT_TRUE(accounts.GroupExists("WEB", 1));
  EXPECT_FALSE(accounts.GroupExists("lost", 1));

  RGroupSettings web;
  accounts.ReadGroup(web, "web", 1);
  EXPECT_EQ(web.Name, "web|1");
  EXPECT_EQ(web.Access, std::vector<std::string>{"C:\\w|R"});
  // The invalid "q" is dropped and the letter becomes upper case. Trailing blanks of the note go,
  // leading ones stay.
  EXPECT_EQ(web.IPAccess, std::vector<std::string>{"D|9.*"});
  EXPECT_EQ(web.Note, std::vector<std::string>{" hi"});

  // ReadGroup returned the name as "web|1"; it has to be replaced by a bare name before the record
  // can be written.
  web.Name = "www";
  ASSERT_TRUE(accounts.WriteGroup(web, "web", false, 1));
  // The rename keeps number 2 and sheds the stray "|x"; Group4 behind the gap is not touched.
  EXPECT_EQ(Section("Domain1"), (std::vector<std::string>{"Group1=staff", "Group2=www", "Group4=lost"}));
  EXPECT_FALSE(HasSection("GROUP=web|1"));
  EXPECT_EQ(Section("GROUP=www|1"), (std::vector<std::string>{"IPAccess1=D|9.*", "Access1=C:\\w|R", "Note1=\" hi\""}));

  RGroupSettings fresh;
  fresh.Name = "ops";
  ASSERT_TRUE(accounts.WriteGroup(fresh, "", true, 1));
  // The name now exists, so creating it a second time is refused.
  EXPECT_FALSE(accounts.WriteGroup(fresh, "", true, 1));
  // The new group fills the gap, which brings the entry behind it back into the list.
  accounts.ReadGroupList(names, 1);
  EXPECT_EQ(names, (std::vector<std::string>{"staff", "www", "ops", "lost"}));
  ASSERT_TRUE(accounts.DeleteGroup("STAFF", 1));
  accounts.ReadGroupList(names, 1);
  EXPECT_EQ(names, (std::vector<std::string>{"www", "ops", "lost"}));
  EXPECT_EQ(Section("Domain1").size(), 3u);
}

TEST_F(AccountsTest, NamesThatWouldBreakTheLayoutAreRefused) {
  // Several of these would be read back as something else: '|' separates fields, while brackets
  // and '=' are part of the file's own syntax. Blanks at either end and control characters are
  // refused too.
  const char* bad[] = {"", "a|b", "a\\b", "a/b", "[x", "x]", "a=b", "say\"hi", "o'neil", "tab\there",
                       " lead", "trail ", "bell\x07"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    // A null result means the name is fine; both writers must refuse whatever gives a non-null
    // one.
    EXPECT_NE(AccountNameProblem(name), nullptr);
    EXPECT_FALSE(Accounts().WriteUser(User(name), "", true, 1));
    RGroupSettings g;
    g.Name = name;
    EXPECT_FALSE(Accounts().WriteGroup(g, "", true, 1));
  }
  EXPECT_EQ(AccountNameProblem(std::string(256, 'n')) != nullptr, true);
  for (const char* good : {"bob", "Anna Maria", "x.y-z_1", "user@host"}) EXPECT_EQ(AccountNameProblem(good), nullptr);
  RUserSettings inBadGroup = User("bob");
  // Group names are joined with '|' in one key, so "a|b" would come back as two groups. One bad
  // name refuses the whole account.
  inBadGroup.Group = {"ok", "a|b"};
  EXPECT_FALSE(Accounts().WriteUser(inBadGroup, "", true, 1));
  // Nothing was put into the file beforehand, so an empty file proves that none of the refused
  // calls wrote anything.
  EXPECT_TRUE(Contents().empty());
}

TEST_F(AccountsTest, ValuesThatWouldBreakTheFileLeaveTheAccountUntouched) {
  // A line break in a note would start a line of its own, here a working IPAccess1 rule. The last
  // two are about length: each group name is 250 characters, but joined they make 250 + 1 + 250 =
  // 501.
  const std::function<void(RUserSettings&)> refused[] = {
      [](auto& u) { u.Note = {"line one\nIPAccess1=A|*"}; },
      [](auto& u) { u.HomeDir = "c:\\x\r"; },
      [](auto& u) { u.Access = {std::string(2048, 'a')}; },
      [](auto& u) { u.Group = {std::string(250, 'g'), std::string(250, 'h')}; },
  };
  Put("[Domain1]\nUser1=bob|1|0\n[USER=bob|1]\nPassword=keep\n");
  const std::string before = Contents();
  for (const auto& change : refused) {
    RUserSettings u = User("bob");
    change(u);
    EXPECT_FALSE(Accounts().WriteUser(u, "bob", false, 1));
    // A save rebuilds the section from nothing, so the values have to be checked before the old
    // section is given up; otherwise Password=keep would be lost.
    EXPECT_EQ(Contents(), before);
  }
}

TEST_F(AccountsTest, FailedWritesAreReported) {
  RIniFile unwritable(UnwritablePath());
  // The log callback is null here.
  RIniAccounts accounts(unwritable, [] { return kNow; }, nullptr);
  EXPECT_FALSE(accounts.WriteUser(User("bob"), "", true, 1));
  RGroupSettings g;
  g.Name = "staff";
  EXPECT_FALSE(accounts.WriteGroup(g, "", true, 1));
  // On a writable file, deleting a name that is not listed succeeds, so this false comes from the
  // failed write.
  EXPECT_FALSE(accounts.DeleteUser("bob", 1));
}

}  // namespace

namespace {

// An unknown name is looked up in the whole User<N> list, on the server
// thread, for every login attempt: a long list and a long rule list must
// cost one pass, not one read of the file per entry.
TEST_F(AccountsTest, LargeStoreIsReadInLinearTime) {
  constexpr int kAccounts = 3000;
  constexpr int kRules = 3000;
  std::string text = "[GLOBAL]\nVersion=5.2.0.0\n[Domain1]\n";
  for (int i = 1; i <= kAccounts; ++i) text += "User" + std::to_string(i) + "=user" + std::to_string(i) + "|1|0\n";
  // "ruled" is entry 3001, the very last, so the list must be followed to its end to include it.
  text += "User" + std::to_string(kAccounts + 1) + "=ruled|1|0\n";
  for (int i = 1; i <= kAccounts; ++i) {
    text += "[USER=user" + std::to_string(i) + "|1]\nPassword=pw\nHomeDir=C:\\home\nAccess1=C:\\home|RL\n";
  }
  text += "[USER=ruled|1]\nPassword=pw\n";
  for (int i = 1; i <= kRules; ++i) text += "IPAccess" + std::to_string(i) + "=D|10.1." + std::to_string(i) + "\n";
  text += "IPAccess" + std::to_string(kRules + 1) + "=A|*\n";
  Put(text);

  // Each step read the file once per entry before: thousands of parses.
  // One read of it is one parse (and one more for a file changed within
  // the clock's tick, which is read again to miss no change).
  auto parses = [last = plat::profile_internal::FileParsesForTest()]() mutable {
    const std::uint64_t now = plat::profile_internal::FileParsesForTest();
    const std::uint64_t made = now - last;
    last = now;
    return made;
  };
  EXPECT_EQ(Users().size(), static_cast<std::size_t>(kAccounts + 1));
  EXPECT_LE(parses(), 2u) << "user list";
  // "user30001" begins with the listed "user3000" and must still be unknown: names are compared
  // whole.
  for (const char* unknown : {"nobody", "Nobody2", "user30001"}) {
    EXPECT_FALSE(Accounts().UserExists(unknown, 1));
    EXPECT_LE(parses(), 2u) << unknown;
  }
  // No count is taken after this call, so it shares the limit of two parses with the ReadUser that
  // follows.
  EXPECT_TRUE(Accounts().UserExists("USER3000", 1));
  RUserSettings ruled = ReadUser("ruled");
  EXPECT_LE(parses(), 2u) << "account with many rules";
  ASSERT_EQ(ruled.IPAccess.size(), static_cast<std::size_t>(kRules + 1));
  // The allow rule stands last, behind 3000 deny rules; finding it there shows that the order is
  // kept and nothing is cut off.
  EXPECT_EQ(ruled.IPAccess.back(), "A|*");
}

// Deleting the first entry moves every later one down a number: that must
// be one rewrite of the file, not one per entry (each with its own flush
// to disk), or reading the list at start-up stalls for minutes.
TEST_F(AccountsTest, ExpiredAccountAtTheTopOfALongListGoesInOneRewrite) {
  constexpr int kAccounts = 3000;
  std::string text = "[Domain1]\nUser1=old|1|1000\n";
  // Numbering starts at 2 because "old" holds entry 1, the worst place: 2999 entries have to move.
  for (int i = 2; i <= kAccounts; ++i) text += "User" + std::to_string(i) + "=user" + std::to_string(i) + "|1|0\n";
  text += "[USER=old|1]\nPassword=x\n";
  for (int i = 2; i <= kAccounts; ++i) text += "[USER=user" + std::to_string(i) + "|1]\nPassword=pw\n";
  Put(text);
  const std::uint64_t replaces = plat::file_internal::ReplacesForTest();
  std::vector<std::string> users = Users();
  // The single replace covers both the renumbered list and the removed section of "old".
  EXPECT_EQ(plat::file_internal::ReplacesForTest() - replaces, 1u) << "one rewrite of the file";
  ASSERT_EQ(users.size(), static_cast<std::size_t>(kAccounts - 1));
  EXPECT_EQ(users.front(), "user2");
  EXPECT_EQ(log_, std::vector<std::string>{"2:Expired account old deleted:1"});
  std::vector<std::string> domain = Section("Domain1");
  ASSERT_EQ(domain.size(), static_cast<std::size_t>(kAccounts - 1));
  EXPECT_EQ(domain.front(), "User1=user2|1|0");
  // The last entry moved from 3000 to 2999, and a size of 2999 shows that no leftover User3000
  // remains.
  EXPECT_EQ(domain.back(), "User2999=user3000|1|0");
  EXPECT_FALSE(HasSection("USER=old|1"));
}

}  // namespace
