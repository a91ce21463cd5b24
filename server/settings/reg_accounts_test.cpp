/*
 * Tests the registry account store from both sides: raw values are put in and read through the
 * store, and accounts are saved through the store and checked as raw values. This pins the stored
 * form as well as the behaviour. Accounts builds a new store for each call, so what a test sees
 * has gone through the registry and not through a kept object. Log lines land in log_, and the
 * clock stands still at kNow. The last test counts replacements of the registry file and makes
 * chosen ones fail.
 */
#include "server/settings/reg_accounts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "platform/atomic_file.h"
#include "server/settings/path_spelling_cases.h"
#include "server/settings/reg_test_fixture.h"

namespace {

using UserValue = RAccountStore::UserValue;

// Fixed, so that 1000 lies in the past and 1800000000 in the future on any day the tests run.
constexpr std::int64_t kNow = 1700000000;
constexpr int kDomain = 3;

class RegAccountsTest : public RegistryStoreTest {
 protected:
  // The log callback holds this, so the returned store must not outlive the fixture. It notes each
  // line as kind, text and domain, joined by colons.
  RRegAccounts Accounts(RRegAccounts::AccountDeleter deleter = nullptr) {
    return RRegAccounts(
        [] { return kNow; },
        [this](int kind, std::string_view text, int domainId) {
          log_.push_back(std::to_string(kind) + ":" + std::string(text) + ":" + std::to_string(domainId));
        },
        std::move(deleter));
  }
  // Goes through ReadUserList, so looking at the list this way also deletes expired accounts.
  std::vector<std::string> Users(std::vector<bool>* enabled = nullptr) {
    std::vector<std::string> names;
    std::vector<bool> flags;
    Accounts().ReadUserList(names, flags, kDomain);
    if (enabled != nullptr) *enabled = flags;
    return names;
  }
  std::vector<std::string> Groups() {
    std::vector<std::string> names;
    Accounts().ReadGroupList(names, kDomain);
    return names;
  }
  // Sets a name beforehand, so that a read which overwrote it would show up in a comparison.
  RUserSettings ReadUser(const char* name) {
    RUserSettings u;
    u.Name = "as set";
    Accounts().ReadUser(u, name, kDomain);
    return u;
  }
  static RUserSettings User(const char* name) {
    RUserSettings u;
    u.Name = name;
    return u;
  }
  // What a read of the account gives for a key holding only the changes.
  static RUserSettings AsRead() {
    RUserSettings u;
    u.Name = "as set";
    return u;
  }
  // An empty oldName stands for a new account; tests that need another combination call the store
  // directly.
  bool WriteUser(const RUserSettings& u, std::string_view oldName = {}) {
    return Accounts().WriteUser(u, oldName, oldName.empty(), kDomain);
  }
  static std::string Key(const std::string& below) { return std::to_string(kDomain) + "\\" + below; }

  std::vector<std::string> log_;
};

// Covers the forms a list value can take: with and without a bar, with an odd flag, expired, not
// yet expired and empty. Only dee, whose 1000 lies before kNow, is left out and deleted.
TEST_F(RegAccountsTest, UserListFlagsAndExpiry) {
  PutAll(Key("UserList"), {{"ann", "0|0"}, {"bob", "1"}, {"cy", "x"}, {"dee", "1|1000"}, {"eve", "1|0999"},
                           {"fay", "1|1800000000"}, {"gus", ""}});
  // Gives dee a settings key, so that the check below can see the delete reach it as well as the
  // list value.
  Put(Key("UserSettings\\dee"), "Password", "p");

  std::vector<bool> enabled;
  EXPECT_EQ(Users(&enabled), (std::vector<std::string>{"ann", "bob", "cy", "eve", "fay", "gus"}));
  // Only ann starts with '0'; the "x" of cy and the empty value of gus count as enabled.
  EXPECT_EQ(enabled, (std::vector<bool>{false, true, true, true, true, true}));
  // "1|0999" starts its number with '0', which never expires.
  EXPECT_EQ(Values(Key("UserList")).count("dee"), 0u);
  EXPECT_FALSE(KeyExists(Key("UserSettings\\dee")));
  EXPECT_EQ(log_, (std::vector<std::string>{"2:Expired account dee deleted:3"}));
}

// A deleter given to the store takes the place of DeleteUser. It answers false for older, and that
// account is still left out of the names: an expired user is not shown even when the delete fails.
TEST_F(RegAccountsTest, ExpiredUsersGoThroughTheHubsDeleter) {
  PutAll(Key("UserList"), {{"old", "1|5"}, {"older", "0|6"}});
  std::vector<std::string> deleted;
  std::vector<std::string> names;
  std::vector<bool> enabled;
  Accounts([&](const std::string& name, int domainId) {
    deleted.push_back(name + "@" + std::to_string(domainId));
    return name == "old";
  }).ReadUserList(names, enabled, kDomain);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(deleted, (std::vector<std::string>{"old@3", "older@3"}));
  EXPECT_EQ(log_, (std::vector<std::string>{"2:Expired account old deleted:3",
                                            "2:Expired account older could not be deleted:3"}));
}

// Compares the whole struct after a save and a read, so a setting lost on the way needs no check
// of its own to be noticed.
TEST_F(RegAccountsTest, EveryUserSettingRoundTrips) {
  RUserSettings u = User("carol");
  u.Password = "$1$salt$hash";
  u.HomeDir = "c:\\ftp\\carol";
  u.LoginMesFile = "c:\\ftp\\welcome.txt";
  u.Disabled = true;
  u.NeedSecure = u.RelPaths = u.HideHidden = u.AlwaysAllowLogin = u.ChangePassword = true;
  u.QuotaOn = true;
  // More than 32 bits can hold, so a narrower number anywhere on the way would change it.
  u.QuotaMaximum = 5000000000;
  u.QuotaCurrent = 42;
  u.Expire = 1800000000;
  u.MaxUsersLoginPerIP = 3;
  u.SpeedLimitUp = 1000;
  u.SpeedLimitDown = 2000;
  u.MaxNrUsers = 0;
  u.TimeOut = 600;
  u.SessionTimeOut = 7200;
  u.Ratio = RatioType::BytesOverall;
  u.RatioUp = 2;
  u.RatioDown = 5;
  // Exact in binary, so it can be compared for equality after the trip through text.
  u.RatiosCredit = 1.5f;
  u.Maintenance = MaintenanceLevel::Group;
  u.PasswordType = 2;
  u.Access = {"C:\\FTP\\*|RWLCDM", "C:\\PUB\\*|RL"};
  u.IPAccess = {"D|10.0.0.1", "A|*.*.*.*"};
  u.Group = {"staff", "ops"};
  // The empty note in the middle must keep its place and must not cut off the third.
  u.Note = {"first", "", "third"};
  ASSERT_TRUE(WriteUser(u));

  // Uses another letter case than the save did; the name still has to find the key.
  RUserSettings read = ReadUser("Carol");
  RUserSettings expected = u;
  expected.Name = "as set";
  EXPECT_EQ(read, expected);
  // Without the read buffer's spare room: 100,000 kept accounts would
  // hold 2 KiB per value.
  for (const std::string* text : {&read.Password, &read.HomeDir, &read.Access[0], &read.Note[0]}) {
    EXPECT_LT(text->capacity(), 64u);
  }
  EXPECT_EQ(Values(Key("UserList")), (std::map<std::string, std::string>{{"carol", "0|1800000000"}}));
  std::map<std::string, std::string> values = Values(Key("UserSettings\\carol"));
  EXPECT_EQ(values["Enable"], "0");
  EXPECT_EQ(values["NeedSecure"], "1");
  EXPECT_EQ(values["Note2"], " ");
  EXPECT_EQ(values["Group"], "staff|ops");
  EXPECT_EQ(values.count("SKEYValues"), 0u);

  std::vector<std::string> groups;
  Accounts().ReadUserGroups(groups, kDomain, "CAROL");
  EXPECT_EQ(groups, u.Group);
}

// Password and HomeDir are written even when empty, while other values are left out as long as
// they equal their defaults. ANONYMOUS gets no Password value even though one is set.
TEST_F(RegAccountsTest, DefaultsAreNotStored) {
  ASSERT_TRUE(WriteUser(User("dan")));
  EXPECT_EQ(Values(Key("UserSettings\\dan")), (std::map<std::string, std::string>{{"Password", ""}, {"HomeDir", ""}}));
  EXPECT_EQ(ReadUser("dan"), AsRead());
  RUserSettings anonymous = User("ANONYMOUS");
  anonymous.Password = "secret";
  ASSERT_TRUE(WriteUser(anonymous));
  EXPECT_EQ(Values(Key("UserSettings\\ANONYMOUS")).count("Password"), 0u);
}

// A switch is on with "1x" but not with "TRUE" or "on", and for the same reason an Enable of "yes"
// reads as disabled.
TEST_F(RegAccountsTest, StoredValuesReadByTheRegistryRules) {
  struct Case {
    const char* name;
    const char* text;
    bool RUserSettings::*field;
    bool value;
  };
  const Case cases[] = {
      {"NeedSecure", "TRUE", &RUserSettings::NeedSecure, false},
      {"NeedSecure", "1x", &RUserSettings::NeedSecure, true},
      {"RelPaths", "on", &RUserSettings::RelPaths, false},
      {"Enable", "yes", &RUserSettings::Disabled, true},
      {"Enable", "1", &RUserSettings::Disabled, false},
      {"Enable", "0", &RUserSettings::Disabled, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "=" + c.text);
    // The account has no list value, and reading its settings does not ask for one.
    Put(Key("UserSettings\\x"), c.name, c.text);
    EXPECT_EQ(ReadUser("x").*c.field, c.value);
  }
  // On reading, notes lose trailing blanks, the rule letter becomes upper case, the rule "bad" is
  // dropped without leaving a hole, and 5000 is cut to 999.
  PutAll(Key("UserSettings\\x"), {{"Note1", "x   "}, {"Note2", " "}, {"Note3", "z"}, {"IPAccess1", "a|10.*"},
                                  {"IPAccess2", "bad"}, {"IPAccess3", "d|1.2.3.4"}, {"MaxUsersLoginPerIP", "5000"},
                                  {"HomeDir", "C:\\Home"}, {"Group", ""}});
  RUserSettings u = ReadUser("x");
  EXPECT_EQ(u.Note, (std::vector<std::string>{"x", "", "z"}));
  EXPECT_EQ(u.IPAccess, (std::vector<std::string>{"A|10.*", "D|1.2.3.4"}));
  EXPECT_EQ(u.MaxUsersLoginPerIP, 999);
  EXPECT_EQ(u.HomeDir, "C:\\Home");
  EXPECT_TRUE(u.Group.empty());
}

TEST_F(RegAccountsTest, PathsAreReadInTheOneSpelling) {
  std::vector<std::pair<std::string, std::string>> rules;
  // The size is taken before the new rule is added, so the numbering starts at Access1.
  for (const RSpellingCase& c : RuleSpellingCases()) rules.emplace_back("Access" + std::to_string(rules.size() + 1), c.written);
  PutAll(Key("UserSettings\\bob"), rules);
  Put(Key("UserSettings\\bob"), "HomeDir", kHomeSpelling.written);
  PutAll(Key("GroupSettings\\staff"), rules);
  const RUserSettings bob = ReadUser("bob");
  EXPECT_EQ(bob.HomeDir, kHomeSpelling.loaded);
  EXPECT_EQ(bob.Access, Loaded(RuleSpellingCases()));
  RGroupSettings staff;
  Accounts().ReadGroup(staff, "staff", kDomain);
  EXPECT_EQ(staff.Access, Loaded(RuleSpellingCases()));
}

// A rename stores only what the new settings hold: the TimeOut of 60 and the SKEYValues of bob
// must not turn up under rob.
TEST_F(RegAccountsTest, RenamingStartsAFreshKey) {
  RUserSettings bob = User("bob");
  bob.Password = "pw";
  bob.TimeOut = 60;
  ASSERT_TRUE(WriteUser(bob));
  // Put in past the store, so the rename has a value to drop that the save itself did not write.
  Put(Key("UserSettings\\bob"), "SKEYValues", "99 seed");

  RUserSettings rob = User("rob");
  rob.Password = "pw";
  ASSERT_TRUE(WriteUser(rob, "bob"));
  EXPECT_EQ(ValueNames(Key("UserList")), std::vector<std::string>{"rob"});
  EXPECT_FALSE(KeyExists(Key("UserSettings\\bob")));
  EXPECT_EQ(Values(Key("UserSettings\\rob")), (std::map<std::string, std::string>{{"Password", "pw"}, {"HomeDir", ""}}));

  // Letter case only: the list and the key take the new case.
  RUserSettings upper = User("ROB");
  // The names are equal without regard to case, so WriteAccount takes the way of a plain save and
  // does not delete the old settings key.
  ASSERT_TRUE(WriteUser(upper, "rob"));
  EXPECT_EQ(ValueNames(Key("UserList")), std::vector<std::string>{"ROB"});
  EXPECT_EQ(Users(), std::vector<std::string>{"ROB"});
}

// Saves bob twice under one name. The key is kept, and WriteAccount deletes each stored value the
// second save does not write, among them the three notes and the long access rule.
TEST_F(RegAccountsTest, SavedKeyHoldsOnlyWhatIsWritten) {
  RUserSettings bob = User("bob");
  bob.TimeOut = 60;
  bob.Access = {std::string(600, 'a'), "b"};  // too long for a list scan
  bob.Note = {"1", "2", "3"};
  ASSERT_TRUE(WriteUser(bob));
  Put(Key("UserSettings\\bob"), "SKEYValues", "99 seed");
  RUserSettings plain = User("bob");
  plain.Password = "pw";
  ASSERT_TRUE(WriteUser(plain, "bob"));
  EXPECT_EQ(Values(Key("UserSettings\\bob")), (std::map<std::string, std::string>{{"Password", "pw"}, {"HomeDir", ""}}));

  // A key left behind by an unlisted name gives nothing to a new account.
  PutAll(Key("UserSettings\\ghost"), {{"Password", "old"}, {"Access1", "C:\\*|RWL"}});
  // With settings but no list value, ghost counts as new, and its old password and access rule
  // must be gone.
  ASSERT_TRUE(WriteUser(User("ghost")));
  EXPECT_EQ(ReadUser("ghost"), AsRead());
}

// A refusal has to leave the list and the settings as they were, not just return false.
TEST_F(RegAccountsTest, WritesThatWouldClashAreRefused) {
  ASSERT_TRUE(WriteUser(User("amy")));
  ASSERT_TRUE(WriteUser(User("ben")));
  const std::map<std::string, std::string> before = Values(Key("UserList"));
  struct Case {
    const char* name;
    const char* oldName;
    bool isNew;
  };
  const Case cases[] = {
      {"AMY", "", true},        // new, but listed
      {"amy", "ben", false},    // rename onto another account
      {"zed", "nobody", false}, // old name not listed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RUserSettings u = User(c.name);
    u.Password = "changed";
    EXPECT_FALSE(Accounts().WriteUser(u, c.oldName, c.isNew, kDomain));
  }
  EXPECT_EQ(Values(Key("UserList")), before);
  // The first save of amy stored an empty password, so "changed" here would mean that a refused
  // save had still written.
  EXPECT_EQ(Values(Key("UserSettings\\amy"))["Password"], "");
  EXPECT_FALSE(KeyExists(Key("UserSettings\\zed")));
}

// Tries names with separators, brackets, a quote, an embedded zero byte, no characters and too
// many, on writes and lookups alike.
TEST_F(RegAccountsTest, NamesThatWouldBreakAKeyAreRefused) {
  const std::string tooLong(200, 'n');
  // The length 3 is given because the text would otherwise end at the zero byte.
  const std::string cases[] = {"a\\b", "..\\..\\x", "a/b", "a|b", "[x]", "a=b", "q\"", std::string("a\0b", 3),
                               "", tooLong};
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    RUserSettings u = User("");
    // Assigned as a string, because User takes a C string and would cut the name at the zero byte.
    u.Name = name;
    u.Password = "p";
    EXPECT_FALSE(WriteUser(u));
    RGroupSettings g;
    g.Name = name;
    EXPECT_FALSE(Accounts().WriteGroup(g, "", true, kDomain));
    EXPECT_FALSE(Accounts().UserExists(name, kDomain));
    EXPECT_FALSE(Accounts().SetUserValue(UserValue::Password, "p", name, kDomain));
  }
  // A group name in the account's list is held to the same rule.
  RUserSettings member = User("member");
  member.Group = {"ok", "bad|name"};
  EXPECT_FALSE(WriteUser(member));
  // Not even the domain's key may exist, as the refusals come before anything is created.
  EXPECT_FALSE(KeyExists(std::to_string(kDomain)));
  EXPECT_FALSE(KeyExists("a"));

  // The longest name whose key path still fits is taken.
  const std::string prefix = RegDomainPath(kDomain, "UserSettings\\");
  // Brings the path to exactly kRegMaxPathLength, the last length SettingsPath takes; one more
  // character would be refused.
  const std::string longest(kRegMaxPathLength - prefix.size(), 'n');
  ASSERT_TRUE(WriteUser(User(longest.c_str())));
  EXPECT_TRUE(Accounts().UserExists(longest, kDomain));
}

// A list value counts only when it is text: bob is stored as a number and so does not exist. Users
// and groups have separate lists, so the user ann is no group.
TEST_F(RegAccountsTest, ExistenceNeedsATextListValue) {
  EXPECT_FALSE(Accounts().UserExists("bob", kDomain));  // no list key
  PutValue(Key("UserList"), "bob", plat::REG_DWORD, std::string(4, '\0'));
  Put(Key("UserList"), "ann", "1|0");
  Put(Key("GroupList"), "staff", "");
  EXPECT_FALSE(Accounts().UserExists("bob", kDomain));
  EXPECT_TRUE(Accounts().UserExists("ANN", kDomain));
  EXPECT_TRUE(Accounts().GroupExists("Staff", kDomain));
  EXPECT_FALSE(Accounts().GroupExists("ann", kDomain));
}

// The flag is held in two places, so the settings value and the list are both checked after a
// change.
TEST_F(RegAccountsTest, EnableChangesTheAccountAndItsListValue) {
  ASSERT_TRUE(WriteUser(User("bob")));
  ASSERT_TRUE(Accounts().SetUserEnable(false, "BOB", kDomain));
  EXPECT_EQ(Values(Key("UserSettings\\bob"))["Enable"], "0");
  std::vector<bool> enabled;
  EXPECT_EQ(Users(&enabled), std::vector<std::string>{"bob"});
  EXPECT_EQ(enabled, std::vector<bool>{false});
  EXPECT_TRUE(ReadUser("bob").Disabled);

  ASSERT_TRUE(Accounts().SetUserEnable(true, "bob", kDomain));
  EXPECT_EQ(Values(Key("UserSettings\\bob")).count("Enable"), 0u);
  // The account has no expiry, so a 0 follows the bar.
  EXPECT_EQ(Values(Key("UserList"))["bob"], "1|0");
  EXPECT_FALSE(Accounts().SetUserEnable(false, "nobody", kDomain));
}

// The deny rule goes in front and the readable rules follow, renumbered. The rule that allows the
// rest is added only where no other rule was left.
TEST_F(RegAccountsTest, BlockingAnAddressPutsADenyRuleFirst) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> stored;
    std::map<std::string, std::string> after;
  };
  const Case cases[] = {
      {{}, {{"IPAccess1", "D|10.1.1.1"}, {"IPAccess2", "A|*.*.*.*"}}},
      {{{"IPAccess1", "a|10.*"}}, {{"IPAccess1", "D|10.1.1.1"}, {"IPAccess2", "A|10.*"}}},
      // Rules that do not read are dropped and leave nothing behind.
      {{{"IPAccess1", "bad"}, {"IPAccess2", "worse"}, {"IPAccess3", "A|1.*"}},
       {{"IPAccess1", "D|10.1.1.1"}, {"IPAccess2", "A|1.*"}}},
  };
  for (const Case& c : cases) {
    // Gives each case a fresh registry, so that bob can be saved as new again.
    TearDown();
    SetUp();
    ASSERT_TRUE(WriteUser(User("bob")));
    PutAll(Key("UserSettings\\bob"), c.stored);
    ASSERT_TRUE(Accounts().SetUserBlockIP("10.1.1.1", "bob", kDomain));
    std::map<std::string, std::string> values = Values(Key("UserSettings\\bob"));
    // Drops Password and HomeDir, which a plain save stores as well.
    std::erase_if(values, [](const auto& v) { return !v.first.starts_with("IPAccess"); });
    EXPECT_EQ(values, c.after);
  }
  // The user bob exists at this point, so it is the empty address that is refused.
  EXPECT_FALSE(Accounts().SetUserBlockIP("", "bob", kDomain));
  EXPECT_FALSE(Accounts().SetUserBlockIP("10.1.1.1", "nobody", kDomain));
}

// The values go in as stored text and are checked by reading the user back, so each text must have
// the form ReadUser takes apart.
TEST_F(RegAccountsTest, SingleValueWrites) {
  ASSERT_TRUE(WriteUser(User("bob")));
  Put(Key("UserSettings\\bob"), "SKEYValues", "99 seed");
  ASSERT_TRUE(Accounts().SetUserValue(UserValue::Password, "new", "bob", kDomain));
  ASSERT_TRUE(Accounts().SetUserValue(UserValue::Ratios, "FilesOverall|1|2|3.000000", "bob", kDomain));
  ASSERT_TRUE(Accounts().SetUserValue(UserValue::DiskQuota, "1|100|50", "bob", kDomain));
  std::map<std::string, std::string> values = Values(Key("UserSettings\\bob"));
  EXPECT_EQ(values["Password"], "new");
  // Was put in before the new password, so its absence shows that the password write dropped it.
  EXPECT_EQ(values.count("SKEYValues"), 0u);
  RUserSettings u = ReadUser("bob");
  EXPECT_EQ(u.Ratio, RatioType::FilesOverall);
  EXPECT_EQ(u.QuotaMaximum, 100);
  EXPECT_EQ(u.QuotaCurrent, 50);

  ASSERT_TRUE(Accounts().SetUserValue(UserValue::SKEYState, "98 seed", "bob", kDomain));
  EXPECT_EQ(ReadUser("bob").SKEYValues, "98 seed");
  ASSERT_TRUE(Accounts().SetUserValue(UserValue::SKEYState, "", "bob", kDomain));
  EXPECT_EQ(Values(Key("UserSettings\\bob")).count("SKEYValues"), 0u);

  // Never create a key for an account that has none.
  EXPECT_FALSE(Accounts().SetUserValue(UserValue::Password, "x", "nobody", kDomain));
  EXPECT_FALSE(Accounts().SetUserValue(UserValue::SKEYState, "1 s", "nobody", kDomain));
  EXPECT_FALSE(KeyExists(Key("UserSettings\\nobody")));
}

// Takes one group through save, rename and delete, with lookups in other letter case on the way.
TEST_F(RegAccountsTest, GroupsSaveRenameAndDelete) {
  RGroupSettings g;
  g.Name = "staff";
  g.Access = {"C:\\FTP\\*|RL", "C:\\IN\\*|RWL"};
  ASSERT_TRUE(Accounts().WriteGroup(g, "", true, kDomain));
  EXPECT_EQ(Values(Key("GroupList")), (std::map<std::string, std::string>{{"staff", ""}}));
  RGroupSettings read;
  read.Name = "as set";
  Accounts().ReadGroup(read, "STAFF", kDomain);
  EXPECT_EQ(read.Name, "as set");
  EXPECT_EQ(read.Access, g.Access);
  EXPECT_TRUE(read.Note.empty());

  g.Name = "crew";
  // The empty note comes first, where ending the list early would lose both notes.
  g.Note = {"", "n"};
  g.IPAccess = {"d|10.*"};
  ASSERT_TRUE(Accounts().WriteGroup(g, "staff", false, kDomain));
  EXPECT_EQ(Groups(), std::vector<std::string>{"crew"});
  EXPECT_FALSE(KeyExists(Key("GroupSettings\\staff")));
  // Reuses the struct of the first read, so the new notes and rules must replace what it held.
  Accounts().ReadGroup(read, "crew", kDomain);
  EXPECT_EQ(read.Note, (std::vector<std::string>{"", "n"}));
  EXPECT_EQ(read.IPAccess, std::vector<std::string>{"D|10.*"});

  ASSERT_TRUE(Accounts().DeleteGroup("CREW", kDomain));
  EXPECT_TRUE(Groups().empty());
  EXPECT_FALSE(KeyExists(Key("GroupSettings\\crew")));
}

// The first delete fails because no account has been saved and the list key is missing. The later
// one must leave the settings of ann alone.
TEST_F(RegAccountsTest, DeletingAUserRemovesListValueAndKey) {
  EXPECT_FALSE(Accounts().DeleteUser("bob", kDomain));  // no list key at all
  ASSERT_TRUE(WriteUser(User("bob")));
  ASSERT_TRUE(WriteUser(User("ann")));
  ASSERT_TRUE(Accounts().DeleteUser("Bob", kDomain));
  EXPECT_EQ(Users(), std::vector<std::string>{"ann"});
  EXPECT_FALSE(KeyExists(Key("UserSettings\\bob")));
  EXPECT_TRUE(KeyExists(Key("UserSettings\\ann")));
}

// Saves bob before the registry breaks, so the failures for bob come from the broken registry and
// not from a name that is not listed.
TEST_F(RegAccountsTest, FailedWritesAreReported) {
  ASSERT_TRUE(WriteUser(User("bob")));
  BreakRegistry();
  RUserSettings bob = User("bob");
  bob.Password = "x";
  EXPECT_FALSE(WriteUser(bob, "bob"));
  EXPECT_FALSE(WriteUser(User("new")));
  RGroupSettings g;
  g.Name = "staff";
  EXPECT_FALSE(Accounts().WriteGroup(g, "", true, kDomain));
  EXPECT_FALSE(Accounts().DeleteUser("bob", kDomain));
  EXPECT_FALSE(Accounts().SetUserValue(UserValue::Password, "x", "bob", kDomain));
  EXPECT_FALSE(Accounts().SetUserEnable(false, "bob", kDomain));
  // Reading has no way to report a failure, so the list comes out empty although bob was saved.
  EXPECT_TRUE(Users().empty());
}

// Every save of an account rewrites the registry file once, however many
// values it holds, and a failed rewrite leaves the file as it was.
TEST_F(RegAccountsTest, EverySaveIsOneRewriteOfTheRegistryFile) {
  RUserSettings full = User("bob");
  full.Password = "pw";
  full.TimeOut = 60;
  full.QuotaOn = true;
  full.QuotaMaximum = 5;
  full.Access = {"C:\\a|RL", "C:\\b|RWL", "C:\\c|L"};
  full.IPAccess = {"A|10.*", "D|*"};
  full.Note = {"one", "two"};
  full.Group = {"staff"};
  RGroupSettings staff;
  staff.Name = "staff";
  staff.Access = {"C:\\s|RL"};
  struct Case {
    const char* what;
    std::function<bool()> save;
  };
  // The cases build on each other and must keep this order: the later saves and the rename need
  // bob, the change of letter case needs rob, and the group rename needs staff.
  const Case cases[] = {
      {"new account", [&] { return WriteUser(full); }},
      {"saved again with fewer values", [&] { return WriteUser(User("bob"), "bob"); }},
      {"saved again with every value", [&] { return WriteUser(full, "bob"); }},
      {"renamed", [&] {
         RUserSettings rob = full;
         rob.Name = "rob";
         return WriteUser(rob, "bob");
       }},
      {"renamed in letter case", [&] {
         RUserSettings upper = full;
         upper.Name = "ROB";
         return WriteUser(upper, "rob");
       }},
      {"new group", [&] { return Accounts().WriteGroup(staff, "", true, kDomain); }},
      {"group renamed", [&] {
         RGroupSettings crew = staff;
         crew.Name = "crew";
         return Accounts().WriteGroup(crew, "staff", false, kDomain);
       }},
  };
  const std::string file = plat::RegistryFile();
  for (const Case& c : cases) {
    std::uint64_t before = plat::file_internal::ReplacesForTest();
    ASSERT_TRUE(c.save()) << c.what;
    EXPECT_EQ(plat::file_internal::ReplacesForTest() - before, 1u) << c.what;

    // The same save once more, with its one rewrite failing: reported, and
    // nothing of it stored.
    std::ifstream in(file, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only the next replacement fails, so the following case can save normally again.
    plat::file_internal::FailNextReplaceForTest();
    before = plat::file_internal::ReplacesForTest();
    RUserSettings other = full;
    other.Name = "other";
    EXPECT_FALSE(WriteUser(other)) << c.what;
    // The failed attempt is counted too, so 1 shows that it was tried once and not repeated.
    EXPECT_EQ(plat::file_internal::ReplacesForTest() - before, 1u) << c.what;
    std::ifstream again(file, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), stored)
        << c.what;
  }
  // The account other failed to save in each round, so it must not be listed.
  EXPECT_EQ(Users(), std::vector<std::string>{"ROB"});
  EXPECT_EQ(ReadUser("rob").Access, full.Access);
  EXPECT_EQ(Groups(), std::vector<std::string>{"crew"});
}

}  // namespace
