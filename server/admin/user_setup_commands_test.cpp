/*
 * Runs GETUSERSETUP and SETUSERSETUP as whole requests from administrators of different levels,
 * and checks both the reply lines and the account that ends up stored. A test first puts accounts,
 * groups and the fake server's rights in place, since a caller below System is judged by its own
 * stored record and rules. It then sends requests through the fixture and reads the result back
 * with StoredUser or a second GETUSERSETUP. The hub, the fake server and the domain id are shared
 * by the steps of a test, so many tables build on what their earlier rows stored. The tests are
 * parameterized by storage kind, and a few expect different answers from a database row than from
 * the other stores.
 */
#include "server/admin/user_setup_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "server/admin/account_test_support.h"
#include "server/runtime/scrambled_value.h"

namespace {

// Thin wrappers over the two commands, so that a test names just the caller and the pairs that
// matter. A reply comes back as its lines with the code still in front: "200-" on a line with more
// to follow, "200 " on the last.
class UserSetupTest : public AccountCommandsTest {
 protected:
  Lines Get(const RAdminCaller& caller, const std::string& name) { return As(caller, "GETUSERSETUP", {"User=" + name}); }
  Lines Set(const RAdminCaller& caller, std::initializer_list<std::string> pairs) {
    return As(caller, "SETUSERSETUP", pairs);
  }
  // The GETUSERSETUP reply turned back into the SETUSERSETUP request that
  // the administration program sends for an unchanged account.
  Lines ResendOf(const Lines& get, const std::string& name) {
    // The User line comes from the caller's argument, because a GETUSERSETUP reply does not carry
    // the account's name. Without OldUser the command takes User as the old name too, so the
    // request addresses the same account and not a rename.
    Lines request = Request("SETUSERSETUP", {"User=" + name});
    for (const std::string& line : get) {
      // Both "200-" and the closing "200 " are four characters, so one cut serves every line:
      // "200-HomeDir=/srv/bob" becomes "HomeDir=/srv/bob". The reply must be a successful one; a
      // refusal's text would be passed on as if it were a pair.
      const std::string pair = line.substr(4);
      // These lines tell of the account's groups and of the domain, not of the account. The rest
      // are keys that SETUSERSETUP reads, and all of them have to go back: a list, password or
      // level left out is not kept but emptied or reset.
      if (pair.starts_with("GroupAccess=") || pair.starts_with("GroupIPAccess=") ||
          pair.starts_with("EncryptPasswords=")) {
        continue;
      }
      request.push_back(pair);
    }
    return request;
  }
  // Returns the first reply line with its code, such as "200-Password=pw1", relying on
  // GETUSERSETUP answering Password first. A refusal is a single line, so the size check reports
  // it instead of letting it pass for a password line.
  std::string PasswordShown(const RAdminCaller& caller, const std::string& name) {
    const Lines reply = Get(caller, name);
    EXPECT_GT(reply.size(), 1u);
    return reply.empty() ? "" : reply.front();
  }
};

// One day of seconds past the tests' clock. The account has to be still valid when it is read
// back, as an expired one is removed once it is met.
const std::string kExpire = std::to_string(kNow + 86400);

// Sends the whole key set in one request, and nearly all values differ from a new account's
// defaults, so a key wired to the wrong field shows up. The level is sent as "domain" and answered
// as "Domain", since words match in any letter case but are answered from the table.
TEST_P(UserSetupTest, EveryFieldIsStoredAndAnsweredInKeyOrder) {
  AddGroup("staff", {"/srv/staff|RL", "/srv/x|W"}, {"A|10.*.*.*"});
  AddGroup("sales", {"/srv/sales|R"});
  const Lines saved = Set(System(), {"User=ann",
                                     "Password=pw1",
                                     "HomeDir=C:\\srv\\ann",
                                     "LoginMesFile=/srv/ann/welcome.txt",
                                     "Disable=1",
                                     "NeedSecure=1",
                                     "RelPaths=1",
                                     "HideHidden=1",
                                     "AlwaysAllowLogin=1",
                                     "ChangePassword=1",
                                     "QuotaEnable=1",
                                     "MaxUsersLoginPerIP=3",
                                     "SpeedLimitUp=1000",
                                     "SpeedLimitDown=2000",
                                     "MaxNrUsers=5",
                                     "IdleTimeOut=300",
                                     "SessionTimeOut=3600",
                                     "RatioUp=2",
                                     "RatioDown=7",
                                     "QuotaCurrent=12345",
                                     "QuotaMaximum=5000000000",
                                     "Expire=" + kExpire,
                                     "RatiosCredit=2.5",
                                     "Maintenance=domain",
                                     "PasswordType=Regular",
                                     "Ratios=BytesOverall",
                                     "IPAccess=A|192.168.*.*",
                                     "IPAccess=D|*.*.*.*",
                                     "Access=C:\\srv\\ann|RWAMCDLP",
                                     "Access=C:\\srv\\pub|RL",
                                     "Group=staff",
                                     "Group=gone",
                                     "Group=sales",
                                     "Note=line one = with bar",
                                     "Note=second"});
  // The groups are answered in the order they were asked for, and "gone" is among them though the
  // domain has no such group: an account may name a group that does not exist. No dropped rules
  // can appear here, because a System administrator's rules are not screened.
  EXPECT_EQ(saved, (Lines{"200-User=ann", "200-Group=staff", "200-Group=gone", "200-Group=sales",
                          "200 User settings saved"}));
  // The order is that of the key tables in the command, not of the request: password, texts,
  // switches, 32-bit and 64-bit numbers, credit, the three words, then the lists. 5000000000 does
  // not fit 32 bits and so proves the wide field, and 2.5 comes back as 2.500000 because the
  // credit is printed with six decimals. A group's access rules all come before its IP rules, and
  // one group is finished before the next starts.
  Lines expected{"200-Password=pw1",
                       "200-HomeDir=C:\\srv\\ann",
                       "200-LoginMesFile=/srv/ann/welcome.txt",
                       "200-Disable=1",
                       "200-NeedSecure=1",
                       "200-RelPaths=1",
                       "200-HideHidden=1",
                       "200-AlwaysAllowLogin=1",
                       "200-ChangePassword=1",
                       "200-QuotaEnable=1",
                       "200-MaxUsersLoginPerIP=3",
                       "200-SpeedLimitUp=1000",
                       "200-SpeedLimitDown=2000",
                       "200-MaxNrUsers=5",
                       "200-IdleTimeOut=300",
                       "200-SessionTimeOut=3600",
                       "200-RatioUp=2",
                       "200-RatioDown=7",
                       "200-QuotaCurrent=12345",
                       "200-QuotaMaximum=5000000000",
                       "200-Expire=" + kExpire,
                       "200-RatiosCredit=2.500000",
                       "200-Maintenance=Domain",
                       "200-PasswordType=Regular",
                       "200-Ratios=BytesOverall",
                       "200-IPAccess=A|192.168.*.*",
                       "200-IPAccess=D|*.*.*.*",
                       "200-Access=C:\\srv\\ann|RWAMCDLP",
                       "200-Access=C:\\srv\\pub|RL",
                       "200-Group=staff",
                       "200-Group=gone",
                       "200-Group=sales",
                       // Each group's rules, named as the account spells it; the
                       // missing group adds nothing.
                       "200-GroupAccess=/srv/staff|RL|staff",
                       "200-GroupAccess=/srv/x|W|staff",
                       "200-GroupIPAccess=A|10.*.*.*|staff",
                       "200-GroupAccess=/srv/sales|R|sales",
                       "200 EncryptPasswords=0"};
  // Note is the last of the account's lists, so its lines belong between the last Group line and
  // the first group rule. The first note holds an equals sign of its own, which has to stay part
  // of the value when the pair is split.
  const Lines notes = NoteLines({"line one = with bar", "second"});
  expected.insert(std::find(expected.begin(), expected.end(), "200-GroupAccess=/srv/staff|RL|staff"), notes.begin(),
                  notes.end());
  EXPECT_EQ(Get(System(), "ANN"), expected);
  Reload();
  EXPECT_EQ(Get(System(), "ann"), expected) << "read back from the store, not the cache";
}

TEST_P(UserSetupTest, DefaultsOfANewAccountAndListsReplacedWhole) {
  ASSERT_EQ(Set(System(), {"User=new"}).back(), "200 User settings saved");
  // With nothing but a name, the values are those a fresh record is given, such as -1 for the two
  // user limits and 600 for the idle time. Empty lists give no line at all, so Ratios is followed
  // directly by EncryptPasswords.
  EXPECT_EQ(Get(System(), "new"),
            (Lines{"200-Password=", "200-HomeDir=", "200-LoginMesFile=", "200-Disable=0", "200-NeedSecure=0",
                   "200-RelPaths=0", "200-HideHidden=0", "200-AlwaysAllowLogin=0", "200-ChangePassword=0",
                   "200-QuotaEnable=0", "200-MaxUsersLoginPerIP=-1", "200-SpeedLimitUp=0", "200-SpeedLimitDown=0",
                   "200-MaxNrUsers=-1", "200-IdleTimeOut=600", "200-SessionTimeOut=0", "200-RatioUp=1",
                   "200-RatioDown=1", "200-QuotaCurrent=0", "200-QuotaMaximum=0", "200-Expire=0",
                   "200-RatiosCredit=0.000000", "200-Maintenance=None", "200-PasswordType=Regular",
                   "200-Ratios=None", "200 EncryptPasswords=0"}));

  AddUser("bob", L::None, {"staff"}, {"/srv/bob|RL"}).Note = {"n"};
  // Keys left out keep their stored value, except the lists, the password
  // and the level; words the command does not know change nothing.
  ASSERT_EQ(Set(System(), {"User=bob", "HomeDir=C:\\srv\\b2", "MaxNrUsers=abc", "Ratios=Sometimes",
                           "PasswordType=Regular password", "Disable=TRUE"})
                .back(),
            "200 User settings saved");
  // A number that cannot be read is treated differently from an unknown word: "abc" overwrites
  // MaxNrUsers with 0, while "Sometimes" leaves the stored ratio as it was. "Regular password" is
  // no match for "Regular", since words are compared whole.
  const RUserSettings bob = StoredUser("bob");
  EXPECT_EQ(bob.HomeDir, "C:\\srv\\b2");
  EXPECT_EQ(bob.MaxNrUsers, 0);
  EXPECT_FALSE(bob.Disabled) << "only the value 1 turns a switch on";
  EXPECT_EQ(bob.Ratio, RatioType::None);
  EXPECT_TRUE(bob.Access.empty());
  EXPECT_TRUE(bob.Group.empty());
  EXPECT_TRUE(bob.Note.empty());
  // An absent Password line reads as an empty password, and an empty one is stored as such, so the
  // password the account had is gone. A client that wants to keep it must send back what it was
  // shown.
  EXPECT_EQ(bob.Password, "");
}

// What an administrator reads back for each stored form, and that sending
// it back unchanged keeps the stored form.
TEST_P(UserSetupTest, PasswordFormsShownAndKeptOnAResend) {
  // One stored form of a password: the domain's setting, the type and text sent, what must then be
  // stored, and what a System administrator and all others are shown for it.
  struct Row {
    bool encrypt;
    std::string type;
    std::string password;
    std::string stored;
    std::string shownToSystem;
    std::string shownToOthers;
  };
  const std::string mark = "<<Encrypted>>";
  // The rows follow the branches of StoredPassword and PasswordShown. An encrypting domain keeps
  // an ordinary password as the fake server's "md5(pw)", but a one-time phrase in scrambled form,
  // because it must be readable again to make keys. An empty one-time phrase still shows the mark
  // there, while an empty ordinary password shows nothing. In the last row the mark, in other
  // letter case, is sent for an account that does not exist yet: there is no earlier password to
  // keep, so the placeholder is what gets stored.
  const std::vector<Row> rows = {
      {false, "Regular", "pw", "pw", "pw", mark},
      {false, "OTP S/KEY MD5", "pw", "pw", "pw", mark},
      {false, "Regular", "", "", "", ""},
      {false, "Regular", mark, mark, mark, mark},  // a System administrator's literal text
      {true, "Regular", "pw", "md5(pw)", mark, mark},
      {true, "OTP S/KEY MD4", "abc", ScrambleValue("abc"), mark, mark},
      {true, "Regular", "", "", "", ""},
      {true, "OTP S/KEY MD5", "", "", mark, mark},
      {true, "regular", "<<ENCRYPTED>>", RSetupManager::kPasswordPlaceholder, mark, mark},
  };
  // The Domain administrator needs a stored account, not just a caller record: for callers below
  // System the save looks up the administrator's own settings and rules, and refuses when they are
  // gone.
  AddUser("dadmin", L::Domain);
  int n = 0;
  for (const Row& row : rows) {
    SetEncrypt(row.encrypt);
    const std::string name = "u" + std::to_string(++n);
    SCOPED_TRACE(name + " " + row.type + " '" + row.password + "'");
    // Password is sent before PasswordType, yet the type decides how it is stored. That works
    // because the command holds the password aside until all pairs are read and converts it
    // afterwards.
    ASSERT_EQ(Set(System(), {"User=" + name, "Password=" + row.password, "PasswordType=" + row.type}).back(),
              "200 User settings saved");
    EXPECT_EQ(StoredUser(name).Password, row.stored);
    EXPECT_EQ(PasswordShown(System(), name), "200-Password=" + row.shownToSystem);
    EXPECT_EQ(PasswordShown(Admin(L::Domain, "dadmin"), name), "200-Password=" + row.shownToOthers);
    EXPECT_EQ(PasswordShown(ReadOnly(), name), "200-Password=" + row.shownToOthers);

    // The administration program's save of an account it did not change.
    const RUserSettings before = StoredUser(name);
    // The two callers send back different texts for the same account. In a plain domain the System
    // administrator returns "pw" itself and the Domain administrator returns the mark, which
    // stands for the stored value when it comes from a caller below System. The whole record is
    // compared, so the resend may not disturb any other setting either.
    for (const RAdminCaller& caller : {System(), Admin(L::Domain, "dadmin")}) {
      ASSERT_EQ(Ask(caller, ResendOf(Get(caller, name), name)).back(), "200 User settings saved");
      EXPECT_EQ(StoredUser(name), before) << caller.userName;
    }
  }
}

TEST_P(UserSetupTest, AnonymousKeepsNoPasswordAndSavingClearsOneTimeState) {
  // The name alone decides this: for Anonymous, in any letter case, the given password is
  // discarded before the domain's form is considered.
  ASSERT_EQ(Set(System(), {"User=Anonymous", "Password=guest"}).back(), "200 User settings saved");
  EXPECT_EQ(StoredUser("anonymous").Password, "");
  AddUser("otp");
  // The one-time state is written by a call of its own, and the command's code never touches it;
  // it is the save through the hub that clears it. The reload makes the check read the store.
  ASSERT_TRUE(hub_->SetUserSKEYState("99 seed key", "otp", id_));
  ASSERT_EQ(Set(System(), {"User=otp", "Password=x"}).back(), "200 User settings saved");
  Reload();
  EXPECT_EQ(StoredUser("otp").SKEYValues, "");
}

TEST_P(UserSetupTest, NewAndRenamedAccountsTakeAFreeName) {
  struct Row {
    std::vector<std::string> pairs;
    std::string stored;  // the reply's name
    std::vector<std::string> gone;
  };
  // The rows run in order and build on each other. The first finds "sales" and "sales 1" taken and
  // stores "sales 2"; because of that, the second has to go on to "SALES 3". An OldUser that does
  // not exist makes the request a new account, while one that exists makes it a rename, after
  // which the old name must be gone.
  const std::vector<Row> rows = {
      {{"User=sales", "OldUser=nobody"}, "sales 2", {}},  // sales and sales 1 are taken
      {{"User=SALES", "OldUser=nobody"}, "SALES 3", {}},  // letter case does not make a name free
      {{"User=alice", "OldUser=bob"}, "alice 1", {"bob"}},
      {{"User=Carl", "OldUser=carl"}, "Carl", {}},  // letter case alone: the same account
      {{"User=dora"}, "dora", {}},                  // no OldUser: a new account under User
  };
  for (const char* name : {"sales", "sales 1", "alice", "bob", "carl"}) AddUser(name);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pairs.front());
    Lines request = Request("SETUSERSETUP");
    request.insert(request.end(), row.pairs.begin(), row.pairs.end());
    const Lines reply = Ask(System(), request);
    // The first reply line is how a client learns the name the account really got, which may
    // differ from the one it asked for.
    ASSERT_EQ(reply.front(), "200-User=" + row.stored);
    EXPECT_TRUE(HasUser(row.stored));
    for (const std::string& gone : row.gone) EXPECT_FALSE(HasUser(gone)) << gone;
  }
  Reload();
  std::vector<std::string> names = UserNames();
  std::sort(names.begin(), names.end());
  // Sorted first, so that the order in which a store lists its accounts does not matter. The sort
  // goes by character value, which puts the capitals of "Carl" and "SALES 3" ahead of the small
  // letters.
  EXPECT_EQ(names, (std::vector<std::string>{"Carl", "SALES 3", "alice", "alice 1", "dora", "sales", "sales 1",
                                             "sales 2"}));
  EXPECT_EQ(StoredUser("alice 1").HomeDir, "/srv/bob") << "the renamed account keeps its settings";
}

TEST_P(UserSetupTest, NamesAStoreCannotHoldAreRefusedAndNothingIsStored) {
  AddUser("bob");
  // Each name breaks one rule: a separator or bracket character, a quote, a leading blank, or a
  // length of 256. Each is tried as a new account and as a new name for bob, and both must give
  // the same refusal.
  for (const std::string& name : std::vector<std::string>{"bo|b", "a/b", "a\\b", "[x]", "a=b", "say\"", " pad", std::string(256, 'n')}) {
    SCOPED_TRACE(name);
    const Lines fresh = As(System(), "SETUSERSETUP", {"User=" + name});
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_TRUE(fresh[0].starts_with("501 Bad user name: ")) << fresh[0];
    EXPECT_EQ(As(System(), "SETUSERSETUP", {"User=" + name, "OldUser=bob"})[0], fresh[0]);
  }
  // A good group goes ahead of the bad one on purpose. The request has to be refused as a whole,
  // so bob must not end up in "staff" either, which the check after the loop confirms.
  for (const char* group : {"", "a|b", "x]"}) {
    EXPECT_TRUE(As(System(), "SETUSERSETUP", {"User=bob", "Group=staff", "Group=" + std::string(group)})[0].starts_with(
        "501 Bad group name: "));
  }
  EXPECT_EQ(UserNames(), std::vector<std::string>{"bob"});
  EXPECT_TRUE(StoredUser("bob").Group.empty());
}

// Homes and rules are folders the server reaches through its drive table:
// one that is no full Windows path would be stored as another path (a
// host path lost its leading '/'), so a new one is refused and nothing is
// stored; what the account already holds stays savable. The rule on
// everything ("\") and rules on names name no folder: stored for accounts
// and groups alike.
TEST_P(UserSetupTest, HomesAndRulesThatAreNoFullWindowsPathsAreRefused) {
  AddUser("bob");  // stored with a home the store took as it was given
  // The order of the cases matters. The first one passes only while bob still holds /srv/bob, and
  // later accepted cases move his home. All refused cases stand before the first one that is
  // accepted for newcomer, because a refusal is checked by newcomer not existing.
  const struct {
    std::vector<std::string> pairs;
    const char* refused;  // the reply's start; nullptr: stored
  } cases[] = {
      {{"HomeDir=/srv/bob"}, nullptr},  // what bob holds
      {{"HomeDir=/srv/ftp/x"}, "550 HomeDir /srv/ftp/x is no full Windows path"},
      {{"HomeDir=srv\\ftp\\x"}, "550 HomeDir srv\\ftp\\x is no full Windows path"},
      {{"HomeDir=C:\\srv", "Access=/srv/pub|RL"}, "550 Access /srv/pub is no full Windows path"},
      {{"HomeDir=C:\\srv", "Access=|RL"}, "550 Access  is no full Windows path"},
      {{"HomeDir=C:\\srv", "Access=\\\\|RL"}, "550 Access \\\\ is no full Windows path"},
      {{"HomeDir=C:\\srv", "Access=\\srv\\x|RL"}, "550 Access \\srv\\x is no full Windows path"},
      {{"HomeDir=C:\\srv", "Access=ftp/x|RL"}, "550 Access ftp/x is no full Windows path"},
      {{"HomeDir=\\srv\\x"}, "550 HomeDir \\srv\\x is no full Windows path"},
      {{"HomeDir=\\"}, "550 HomeDir \\ is no full Windows path"},
      {{"HomeDir=secret.txt"}, "550 HomeDir secret.txt is no full Windows path"},
      {{"HomeDir=C:\\srv", "Access=:\\pub|RL"}, "550 Access :\\pub is no full Windows path"},
      {{"HomeDir=c:", "Access=D:\\pub|RL", "Access=\\\\host\\share|RL"}, nullptr},
      {{"HomeDir=C:\\srv", "Access=\\|RWLP", "Access=*.tmp|", "Access=secret.txt|R"}, nullptr},
      // A drive part with wildcards names the folders of every drive.
      {{"HomeDir=C:\\srv", "Access=?:\\|RL", "Access=*:\\pub|RL", "Access=?:|L"}, nullptr},
  };
  for (const auto& c : cases) {
    std::vector<std::string> rules;
    for (const std::string& pair : c.pairs) {
      if (pair.starts_with("Access=")) rules.push_back(pair.substr(7));
    }
    for (const char* name : {"bob", "newcomer"}) {
      // This home is accepted only because it equals what bob already has. A new account holds no
      // earlier home, so for newcomer the same text would be refused.
      if (std::string(name) == "newcomer" && c.pairs[0] == "HomeDir=/srv/bob") continue;
      SCOPED_TRACE(std::string(name) + " " + c.pairs[0] + (c.pairs.size() > 1 ? " " + c.pairs[1] : ""));
      Lines request = Request("SETUSERSETUP", {"User=" + std::string(name)});
      request.insert(request.end(), c.pairs.begin(), c.pairs.end());
      const RUserSettings before = HasUser(name) ? StoredUser(name) : RUserSettings{};
      const Lines reply = Ask(System(), request);
      if (c.refused == nullptr) {
        EXPECT_EQ(reply.back(), "200 User settings saved");
        // Rules are compared with the text that was sent, since a System administrator's rules are
        // stored unscreened. The case without rules has nothing to compare.
        if (!rules.empty()) {
          EXPECT_EQ(StoredUser(name).Access, rules);
        }
        continue;
      }
      ASSERT_EQ(reply.size(), 1u);
      EXPECT_TRUE(reply[0].starts_with(c.refused)) << reply[0];
      if (std::string(name) == "bob") EXPECT_EQ(StoredUser("bob").HomeDir, before.HomeDir);
      else EXPECT_FALSE(HasUser(name));
    }
    // The rules go through SETGROUPSETUP as well, which must refuse with the same words. Cases
    // about a home folder are left out here, as they carry no rules to try.
    const bool ruleRefused = c.refused != nullptr && std::string_view(c.refused).starts_with("550 Access");
    if (rules.empty() || (c.refused != nullptr && !ruleRefused)) continue;
    SCOPED_TRACE("group " + rules[0]);
    Lines request = Request("SETGROUPSETUP", {"Group=team"});
    for (const std::string& rule : rules) request.push_back("Access=" + rule);
    const Lines reply = Ask(System(), request);
    if (ruleRefused) {
      EXPECT_TRUE(reply[0].starts_with(c.refused)) << reply[0];
    } else {
      EXPECT_EQ(reply.back(), "220 Group settings saved");
      EXPECT_EQ(StoredGroup("team").Access, rules);
    }
  }
}

// Who may change which account, and to which level. A refused request
// changes nothing: every request also carries a new password.
TEST_P(UserSetupTest, LevelRules) {
  AddUser("dadmin", L::Domain);
  AddUser("gadmin", L::Group, {"staff"});
  AddUser("member", L::None, {"staff"});
  AddUser("peer", L::Group, {"Staff"});
  AddUser("outsider", L::None, {"sales"});
  AddUser("sys", L::System);
  AddUser("ro", L::ReadOnly);
  const RAdminCaller domainAdmin = Admin(L::Domain, "dadmin");
  const RAdminCaller groupAdmin = Admin(L::Group, "gadmin");
  struct Row {
    RAdminCaller caller;
    std::string user;
    std::string level;  // the Maintenance line's word
    std::string answer;
    L stored;
  };
  const std::string ok = "200 User settings saved";
  const std::string denied = "550 Access denied";
  // Rows on the same account continue from one another: member rises to Group and Domain, falls to
  // None, and is at Group again when the ReadOnly administrator is turned away. Two separate
  // checks are at work: whether the account's stored level is within the caller's reach, which
  // refuses sys even with its level unchanged, and whether the caller may give the level asked
  // for. The last column is the level stored after the row, so a refused row repeats the one
  // before it.
  const std::vector<Row> rows = {
      {domainAdmin, "member", "Group", ok, L::Group},
      {domainAdmin, "member", "Domain", ok, L::Domain},
      {domainAdmin, "member", "System", denied, L::Domain},
      {domainAdmin, "member", "ReadOnly", denied, L::Domain},
      {domainAdmin, "sys", "System", denied, L::System},  // out of reach, even unchanged
      {domainAdmin, "ro", "ReadOnly", denied, L::ReadOnly},
      {domainAdmin, "member", "None", ok, L::None},
      {Caller(L::Domain, kOtherDomain, "dadmin"), "member", "None", denied, L::None},
      {groupAdmin, "member", "Group", ok, L::Group},
      {groupAdmin, "member", "Domain", denied, L::Group},
      {groupAdmin, "peer", "None", ok, L::None},      // groups match without regard to case
      {groupAdmin, "outsider", "None", denied, L::None},
      {groupAdmin, "dadmin", "Domain", denied, L::Domain},  // shares no group
      {ReadOnly(), "member", "None", denied, L::Group},
      {System(), "member", "System", ok, L::System},
      {System(), "sys", "", ok, L::None},  // no Maintenance line asks for None
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caller.userName + "/" + std::to_string(static_cast<int>(row.caller.level)) + " -> " +
                 row.user + " " + row.level);
    const RUserSettings before = StoredUser(row.user);
    // A row with an empty level still sends a Maintenance line. The empty word matches no level,
    // so the request asks for None, the same as if the line were missing.
    Lines request = Request("SETUSERSETUP", {"User=" + row.user, "Password=changed", "Maintenance=" + row.level});
    // The groups are sent again because the request replaces the list. Without this an accepted
    // row would take member out of "staff", and the group administrator's later rows would be
    // refused for the wrong reason.
    for (const std::string& group : before.Group) request.push_back("Group=" + group);
    const Lines reply = Ask(row.caller, request);
    EXPECT_EQ(reply.back(), row.answer);
    const RUserSettings after = StoredUser(row.user);
    EXPECT_EQ(after.Maintenance, row.stored);
    if (row.answer != ok) {
      EXPECT_EQ(after, before);
    }
  }
  // A ReadOnly administrator is refused only once the domain is known.
  EXPECT_EQ(Ask(ReadOnly(), {"SETUSERSETUP", "IP=0.0.0.0", "PortNo=9", "User=x"}).back(), "505 Domain not found");
  EXPECT_FALSE(HasUser("x"));
}

TEST_P(UserSetupTest, GroupAdministratorHandsOnOnlyItsOwnGroups) {
  AddUser("gadmin", L::Group, {"staff", "sales"});
  AddUser("mixed", L::None, {"staff", "guests"});
  const RAdminCaller admin = Admin(L::Group, "gadmin");
  // Returns the groups named in the reply, without its first line (the account) and its last (the
  // result). "200-Group=" is ten characters, hence the cut. This holds as long as the pairs bring
  // no access rules, since a dropped rule would add a line of another kind.
  auto groupsAfter = [&](std::initializer_list<std::string> pairs) {
    const Lines reply = As(admin, "SETUSERSETUP", pairs);
    EXPECT_EQ(reply.back(), "200 User settings saved");
    std::vector<std::string> fromReply;
    for (std::size_t i = 1; i + 1 < reply.size(); ++i) fromReply.push_back(reply[i].substr(10));
    return fromReply;
  };
  using Names = std::vector<std::string>;
  // The requested groups are ignored for a new account, which gets all of the administrator's own.
  // For the administrator's own account the stored groups stay, whatever is asked.
  EXPECT_EQ(groupsAfter({"User=fresh", "Group=guests", "Group=admins"}), (Names{"staff", "sales"}));
  EXPECT_EQ(StoredUser("fresh").Group, (Names{"staff", "sales"}));
  EXPECT_EQ(groupsAfter({"User=gadmin", "Maintenance=Group", "Group=other"}), (Names{"staff", "sales"}));
  // The administrator is in staff and sales. Of mixed's staff and guests, guests stays because the
  // administrator is not in it, staff goes because it was not asked for again, and sales comes in.
  // The next request asks for nothing: sales goes, which would leave only guests and no group in
  // common, so staff is added.
  EXPECT_EQ(groupsAfter({"User=mixed", "Group=sales"}), (Names{"guests", "sales"}));
  EXPECT_EQ(groupsAfter({"User=mixed"}), (Names{"guests", "staff"})) << "the first own group is put back";

  AddUser("lonely", L::Group);
  const RAdminCaller alone = Admin(L::Group, "lonely");
  // An administrator without groups shares none with anybody, not even with its own account. A new
  // account has no groups to compare, so creating one passes, but there are no groups to hand on
  // and the requested "staff" is not stored.
  EXPECT_EQ(As(alone, "SETUSERSETUP", {"User=lonely", "Maintenance=Group"}).back(), "550 Access denied");
  EXPECT_EQ(As(alone, "SETUSERSETUP", {"User=made", "Group=staff"}),
            (Lines{"200-User=made", "200 User settings saved"}));
}

// A rule on every drive is handed on as any other: by a Domain
// administrator that holds it, not by one that holds a drive letter only.
TEST_P(UserSetupTest, ARuleOnEveryDriveIsHandedOnByTheAdministratorThatHoldsIt) {
  AddUser("alldrives", L::Domain, {}, {"?:\\|RWLP"});
  AddUser("onedrive", L::Domain, {}, {"C:\\|RWLP"});
  // These answers are keyed by path alone, so the screening of a requested rule hears the same for
  // both administrators. What separates them is the later check against their own rules, which is
  // why onedrive is refused with "The change gives" instead of having its rule dropped.
  server_.rights["?:\\"] = "RWLP";
  server_.rights["*:\\"] = "RWLP";
  const struct {
    const char* admin;
    const char* rule;
    const char* answer;  // the reply's start
  } rows[] = {
      {"alldrives", "?:\\|RL", "200 User settings saved"},
      {"alldrives", "?:\\|RWLP", "200 User settings saved"},
      {"alldrives", "?:\\|RWLC", "200 User settings saved"},  // screened to what it holds
      {"alldrives", "*:\\|RL", "550 The change gives "},       // names of more than a letter
      {"onedrive", "?:\\|RL", "550 The change gives "},
  };
  int n = 0;
  for (const auto& row : rows) {
    const std::string name = "d" + std::to_string(++n);
    SCOPED_TRACE(std::string(row.admin) + " " + row.rule);
    const Lines reply = As(Admin(L::Domain, row.admin), "SETUSERSETUP",
                           {"User=" + name, "HomeDir=C:\\", "Access=" + std::string(row.rule)});
    EXPECT_TRUE(reply.back().starts_with(row.answer)) << reply.back();
    // A refusal comes before the one write, so a refused row may leave no account behind, not even
    // one without the rule.
    EXPECT_EQ(HasUser(name), std::string_view(row.answer).starts_with("200"));
  }
  // The names count the rows from 1, so d1 and d3 belong to the first and third row. In d3 the
  // right C is missing because the administrator holds R, W, L and P on every drive but not C.
  EXPECT_EQ(StoredUser("d1").Access, Lines{"?:\\|RL"});
  EXPECT_EQ(StoredUser("d3").Access, Lines{"?:\\|RWL"});
}

// A rule that keeps none of the rights it asked for is dropped, and the
// save's reply names it, before its last line: a rule on every drive from
// an administrator that holds two drives, a folder it holds nothing on.
// One cut to what the administrator holds is stored and not named.
TEST_P(UserSetupTest, ARuleDroppedWholeIsNamedInTheReply) {
  AddUser("twodrives", L::Domain, {}, {"C:\\|RWLP", "D:\\|RWLP"});
  server_.rights["C:\\"] = "RWLP";
  server_.rights["D:\\"] = "RWLP";
  const RAdminCaller admin = Admin(L::Domain, "twodrives");
  // In "two" the first rule is cut from RWLC to RWL and stored without a word, while the other two
  // keep nothing and are named in the order they were sent, with the rights as requested. The rule
  // in "refusal" gives no rights to begin with, so nothing was taken from it: it is stored, though
  // the administrator holds nothing on E:.
  const struct {
    const char* user;
    std::vector<std::string> rules;
    Lines reply;
    Lines stored;
  } rows[] = {
      {"every", {"?:\\|RWLP"}, {"200-User=every", "200-DroppedAccess=?:\\|RWLP", "200 User settings saved"}, {}},
      {"two",
       {"C:\\|RWLC", "E:\\x|RL", "?:\\|RWLP"},
       {"200-User=two", "200-DroppedAccess=E:\\x|RL", "200-DroppedAccess=?:\\|RWLP", "200 User settings saved"},
       {"C:\\|RWL"}},
      {"refusal", {"E:\\x|"}, {"200-User=refusal", "200 User settings saved"}, {"E:\\x|"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.user);
    Lines request = Request("SETUSERSETUP", {std::string("User=") + row.user, "HomeDir=C:\\"});
    for (const std::string& rule : row.rules) request.push_back("Access=" + rule);
    EXPECT_EQ(Ask(admin, request), row.reply);
    EXPECT_EQ(StoredUser(row.user).Access, row.stored);
  }
  // A System administrator's rules are stored as given, and none is named.
  EXPECT_EQ(As(System(), "SETUSERSETUP", {"User=every", "HomeDir=C:\\", "Access=?:\\|RWLP"}),
            (Lines{"200-User=every", "200 User settings saved"}));
}

TEST_P(UserSetupTest, ConfinedAdministratorsRulesAndPaths) {
  RUserSettings& dadmin = AddUser("dadmin", L::Domain);
  dadmin.RelPaths = true;
  dadmin.HomeDir = "c:\\srv\\team";
  // Its own rules, which the rights below answer for: P only on C:\srv\pub.
  dadmin.Access = {"C:\\srv\\pub|RLP", "C:\\srv\\flat|RL", "C:\\drop|W"};
  // The record was changed through the reference AddUser returned, and this writes it to the
  // store. The command reads the administrator's home, confinement and rules from its stored
  // account, so all of them must be in place before the first request.
  ASSERT_TRUE(hub_->SaveUser(dadmin, "dadmin", id_));
  AddUser("kept", L::None, {}, {"C:\\srv\\old|RWE"});
  // The domain's reach; C:\elsewhere and C:\drop lie outside it.
  AddUser("member", L::None, {}, {"C:\\srv\\pub|RL", "C:\\srv\\team|LP", "C:\\srv\\none|L"});
  server_.rights["C:\\srv\\pub"] = "RL";
  server_.rights["C:\\srv\\flat"] = "RL";
  server_.rights["C:\\drop"] = "W";
  // The fake server grants RL here, but none of dadmin's own rules covers the folder. A rule on it
  // therefore passes the screening and is stopped by the check of what the account would gain,
  // which names the account, the right and the place.
  server_.rights["C:\\elsewhere"] = "RL";
  server_.rights["c:\\srv\\team\\msg.txt"] = "R";
  const RAdminCaller admin = Admin(L::Domain, "dadmin");
  struct Row {
    std::vector<std::string> pairs;
    std::string answer;
    std::vector<std::string> access;
    std::string home;
  };
  const std::string ok = "200 User settings saved";
  const std::string syntax = "501 Syntax error in command or parameters";
  const std::string team = "c:\\srv\\team";
  // The home column shows two different outcomes. A home outside c:\srv\team, including the empty
  // one of rows that send none, is quietly replaced by the administrator's own. A home inside it
  // is kept and then has to be listable: "sub" is refused, because no rule of dadmin covers the
  // team folder. "team2" counts as outside although it begins with the same letters, and
  // "team\..\x" is resolved to c:\srv\x before it is compared.
  const std::vector<Row> rows = {
      {{"Access=C:\\srv\\pub|RWLP"}, ok, {"C:\\srv\\pub|RLP"}, team},
      {{"Access=C:\\srv\\pub|REE"}, ok, {"C:\\srv\\pub|R"}, team},
      // P only where its own rule has it; a write-only right it holds is
      // handed on though no account reads or lists there.
      {{"Access=C:\\srv\\flat|RLP"}, ok, {"C:\\srv\\flat|RL"}, team},
      {{"Access=C:\\drop|WP"}, ok, {"C:\\drop|W"}, team},
      // A rule that keeps none of the rights it asked for is dropped.
      {{"Access=C:\\srv\\none|RWP"}, ok, {}, team},
      {{"Access=C:\\srv\\pub|rl-x"}, ok, {}, team},
      {{"Access=C:\\srv\\pub|E"}, ok, {}, team},
      // One that asks for none refuses, and may name any folder.
      {{"Access=C:\\srv\\none|P"}, ok, {"C:\\srv\\none|P"}, team},
      {{"Access=C:\\elsewhere|"}, ok, {"C:\\elsewhere|"}, team},
      {{"Access=C:\\elsewhere|RL"}, "550 The change gives n10 R on C:\\elsewhere, which the administrator does not hold",
       {}, ""},
      {{"Access=C:\\srv\\pub"}, syntax, {}, ""},
      {{"Access="}, syntax, {}, ""},
      {{"Access=C:\\srv\\pub\\..\\etc|R"}, "501 Bad folder in access rule: C:\\srv\\pub\\..\\etc", {}, ""},
      {{"HomeDir=D:\\data"}, ok, {}, team},
      // A home lies where the administrator may list, by its rules.
      {{"HomeDir=c:\\srv\\team\\sub"}, "550 HomeDir lies where the administrator may not list", {}, ""},
      {{"HomeDir=c:\\srv\\pub\\sub"}, ok, {}, "c:\\srv\\team"},
      {{"HomeDir=c:\\srv\\team2"}, ok, {}, team},
      {{"HomeDir=c:\\srv\\team\\..\\x"}, ok, {}, team},
      {{"LoginMesFile=c:\\srv\\team\\msg.txt"}, ok, {}, team},
      {{"LoginMesFile=/etc/shadow"}, "550 Access denied to LoginMesFile", {}, ""},
  };
  int n = 0;
  for (const Row& row : rows) {
    // Accounts are numbered by row. One expected refusal contains the name n10, so a row added or
    // removed above it changes that text.
    const std::string name = "n" + std::to_string(++n);
    SCOPED_TRACE(name + " " + row.pairs.front());
    // RelPaths=0 asks for an account that is not locked in its home. The check at the end of the
    // loop expects it to be locked all the same, because the administrator is.
    Lines request = Request("SETUSERSETUP", {"User=" + name, "RelPaths=0"});
    request.insert(request.end(), row.pairs.begin(), row.pairs.end());
    EXPECT_EQ(Ask(admin, request).back(), row.answer);
    if (row.answer != ok) {
      EXPECT_FALSE(HasUser(name));
      continue;
    }
    const RUserSettings user = StoredUser(name);
    EXPECT_EQ(user.Access, row.access);
    EXPECT_EQ(user.HomeDir, row.home);
    EXPECT_TRUE(user.RelPaths) << "a confined administrator's new accounts are confined";
  }
  // A rule the account holds is kept as stored, in any letter case; a
  // System administrator's rules are stored as given.
  ASSERT_EQ(As(admin, "SETUSERSETUP", {"User=kept", "HomeDir=/srv/kept", "Access=C:\\SRV\\OLD|rwe"}).back(), ok);
  EXPECT_EQ(StoredUser("kept").Access, std::vector<std::string>{"C:\\srv\\old|RWE"});
  EXPECT_EQ(StoredUser("kept").HomeDir, "/srv/kept") << "an unchanged home folder stays";
  // "odd" has no bar and so no rights part. From the confined administrator a rule without a bar
  // was a syntax error, because the screening has to take it apart.
  ASSERT_EQ(As(System(), "SETUSERSETUP", {"User=kept", "Access=odd"}).back(), ok);
  EXPECT_EQ(StoredUser("kept").Access, std::vector<std::string>{"odd"});
  ASSERT_FALSE(server_.questions.empty());
  // The fake server records what it is asked. The first entry belongs to the first row and shows
  // that the question is put for the administrator who sends the request, not for the account
  // being saved.
  EXPECT_EQ(server_.questions.front(), "dadmin@127.0.0.1 " + std::to_string(id_) + " C:\\srv\\pub 9");
}

TEST_P(UserSetupTest, ReadingAnAccountFrame) {
  AddUser("gadmin", L::Group, {"staff"});
  AddUser("member", L::None, {"staff"});
  AddUser("outsider", L::None, {"sales"});
  RUserSettings& late = AddUser("late");
  // One second before the tests' clock, so the account is already expired. Reading it has to
  // answer as if there were no such account.
  late.Expire = kNow - 1;
  ASSERT_TRUE(hub_->SaveUser(late, "late", id_));
  const std::string port = "PortNo=" + std::to_string(port_);
  // Only the first reply line is compared, which for a successful read is the password. The table
  // shows that keys match in any letter case, that the port is read from its leading digits, and
  // that the last of two User lines counts. A group administrator hears "Access denied" for an
  // account that does not exist, because the shared group is checked before the lookup; it cannot
  // tell that case from an account outside its groups.
  ExpectFirstLines({
      {System(), {"GETUSERSETUP", "IP=0.0.0.0"}, "501 Syntax error in command or parameters"},
      {System(), {"GETUSERSETUP", "IP=0.0.0.0", port}, "501 Syntax error in command or parameters"},
      {System(), {"GETUSERSETUP", "IP= 0.0.0.0", port, "User=member"}, "505 Domain not found"},
      {System(), {"GETUSERSETUP", "IP=0.0.0.0", "PortNo=abc", "User=member"}, "501 Syntax error in command or parameters"},
      {System(), {"GETUSERSETUP", "IP=0.0.0.0", "PortNo=0", "User=member"}, "501 Syntax error in command or parameters"},
      {System(), {"GETUSERSETUP", "IP=0.0.0.0", "PortNo=9", "User=member"}, "505 Domain not found"},
      {System(), {"GETUSERSETUP", "ip=0.0.0.0", port + "abc", "USER=member"}, "200-Password=secret"},
      {System(), {"GETUSERSETUP", "IP=0.0.0.0", port, "User=x", "User=member"}, "200-Password=secret"},
      {System(), {"GETUSERSETUP", "IP=0.0.0.0", port, "User=nobody"}, "505 User not found"},
      {System(), {"GETUSERSETUP", "IP=0.0.0.0", port, "User=late"}, "505 User not found"},
      {ReadOnly(), {"GETUSERSETUP", "IP=0.0.0.0", port, "User=member"}, "200-Password=<<Encrypted>>"},
      {Caller(L::Domain, kOtherDomain, "d"), {"GETUSERSETUP", "IP=0.0.0.0", port, "User=member"}, "550 Access denied"},
      {Admin(L::Group, "gadmin"), {"GETUSERSETUP", "IP=0.0.0.0", port, "User=member"}, "200-Password=<<Encrypted>>"},
      {Admin(L::Group, "gadmin"), {"GETUSERSETUP", "IP=0.0.0.0", port, "User=outsider"}, "550 Access denied"},
      {Admin(L::Group, "gadmin"), {"GETUSERSETUP", "IP=0.0.0.0", port, "User=nobody"}, "550 Access denied"},
  });
  EXPECT_FALSE(HasUser("late")) << "an expired account is gone once met";
}

// The files keep each note on its own, up to 500 characters. A database
// row keeps an account's notes joined by bars in one column of 127
// characters: notes it could not give back as they are are refused whole.
TEST_P(UserSetupTest, NotesTheStoreCannotKeepAreRefused) {
  AddUser("bob");
  AddGroup("staff");
  const bool row = GetParam() == StorageKind::Odbc;
  struct Case {
    std::vector<std::string> notes;
    bool rowKeeps;
  };
  // The bar between joined notes counts towards the column: 63 + 1 + 64 is 128 and too long, 63 +
  // 1 + 63 is 127 and just fits. "a | b" is short enough, but would come back as two notes.
  const Case cases[] = {
      {{"a | b"}, false},
      {{std::string(600, 'n')}, false},
      {{std::string(63, 'x'), std::string(64, 'y')}, false},  // 128 joined
      {{std::string(63, 'x'), std::string(63, 'y')}, true},
      {{std::string(127, 'z')}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notes.front().substr(0, 8) + " x" + std::to_string(c.notes.size()));
    Lines user = Request("SETUSERSETUP", {"User=bob"});
    Lines group = Request("SETGROUPSETUP", {"Group=staff"});
    for (const std::string& note : c.notes) {
      user.push_back("Note=" + note);
      group.push_back("Note=" + note);
    }
    // Taken afresh for each case, since accepted cases change both records. A refused save must
    // leave the notes of the last accepted one.
    const RUserSettings userBefore = StoredUser("bob");
    const RGroupSettings groupBefore = StoredGroup("staff");
    const Lines userReply = Ask(System(), user);
    const Lines groupReply = Ask(System(), group);
    std::vector<std::string> kept;
    // A note of 600 characters is cut to 500 by the stores that take it, and the save still
    // reports success. The shorter notes come through this cut unchanged.
    for (const std::string& note : c.notes) kept.push_back(note.substr(0, 500));
    if (row && !c.rowKeeps) {
      EXPECT_EQ(userReply.back(), "550 User settings not saved");
      EXPECT_EQ(groupReply.back(), "550 Group settings not saved");
      EXPECT_EQ(StoredUser("bob"), userBefore);
      EXPECT_EQ(StoredGroup("staff"), groupBefore);
      continue;
    }
    EXPECT_EQ(userReply.back(), "200 User settings saved");
    EXPECT_EQ(groupReply.back(), "220 Group settings saved");
    EXPECT_EQ(StoredUser("bob").Note, kept);
    EXPECT_EQ(StoredGroup("staff").Note, kept);
  }
}

// A database row holds 127 characters a column: a longer home folder,
// login message file or rule refuses the save whole, where the other
// stores keep it.
TEST_P(UserSetupTest, TextsTheRowCannotHoldAreRefused) {
  AddUser("bob");
  const bool row = GetParam() == StorageKind::Odbc;
  // "C:\srv\" is seven characters, so the rest is filled up to exactly the length asked for, which
  // must be at least seven.
  auto path = [](std::size_t length) { return "C:\\srv\\" + std::string(length - 7, 'p'); };
  const struct {
    const char* key;
    std::string (*value)(const std::string& path);
  } fields[] = {
      {"HomeDir", [](const std::string& p) { return p; }},
      {"LoginMesFile", [](const std::string& p) { return p; }},
      {"Access", [](const std::string& p) { return p.substr(0, p.size() - 3) + "|RL"; }},
      {"IPAccess", [](const std::string& p) { return "A|" + p.substr(2); }},
  };
  for (const auto& f : fields) {
    for (std::size_t length : {127u, 128u}) {
      SCOPED_TRACE(std::string(f.key) + " " + std::to_string(length));
      const RUserSettings before = StoredUser("bob");
      const std::string value = f.value(path(length));
      ASSERT_EQ(value.size(), length);
      const Lines reply = Ask(System(), Request("SETUSERSETUP", {"User=bob", std::string(f.key) + "=" + value}));
      // 127 characters fill the column and 128 are one too many, so the two lengths stand on
      // either side of the limit. A home folder or message file accepted in an earlier round stays
      // on the account, because later requests do not name it.
      if (row && length == 128) {
        EXPECT_EQ(reply.back(), "550 User settings not saved");
        EXPECT_EQ(StoredUser("bob"), before);
      } else {
        EXPECT_EQ(reply.back(), "200 User settings saved");
        EXPECT_NE(StoredUser("bob"), before);
      }
    }
  }
}

TEST_P(UserSetupTest, TheLocalAdministrationDomainKeepsNoAccounts) {
  // Changing accounts in this domain is refused outright, whatever the level of the caller, here
  // System.
  const Lines local{"SETUSERSETUP", "IP=127.0.0.1", "PortNo=43958", "User=someone"};
  EXPECT_EQ(Ask(System(), local), Lines{"500 Cannot change local loopback domain"});
  Lines get{"GETUSERSETUP", "IP=127.0.0.1", "PortNo=43958", "User=localadministrator"};
  const Lines reply = Ask(System(), get);
  EXPECT_EQ(reply[1], "200-HomeDir=/") << reply[0];
  // Index 22 follows from the fixed key order: one password, two texts, seven switches, eight
  // 32-bit and three 64-bit numbers and the credit make 22 lines before Maintenance. A key added
  // to one of those tables moves it.
  EXPECT_EQ(reply[22], "200-Maintenance=System");
}

// Parameterized tests do not run until they are instantiated. This runs each of them once per kind
// of store, and GetParam then tells a test which one it has.
INSTANTIATE_FOR_EVERY_STORE(UserSetupTest);

}  // namespace
