/*
 * Sends the commands that list, copy and delete accounts and groups as request lines, compares the
 * answers, and then looks up what the store holds afterwards. As fills in the address and port of
 * the fixture's domain, while Ask takes the whole request, so that a test can name another domain.
 * The TEST_P suites repeat for the stores that the macros near the end supply; the last test
 * stands apart, with a domain whose store cannot write. Where refusals are listed as table rows,
 * they run before the requests that succeed, so the names in the domain can be shown to be
 * unchanged.
 */
#include "server/admin/account_copy_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/admin/account_list_commands.h"
#include "server/admin/account_test_support.h"

namespace {

using Names = std::vector<std::string>;

class AccountListTest : public AccountCommandsTest {};

// anna (sales) and carl (staff, sales) are enabled, bob (staff) is not.
TEST_P(AccountListTest, ListsShowWhatTheLevelMaySee) {
  AddGroup("sales");
  AddGroup("staff");
  AddUser("anna", L::Group, {"sales"});
  // The settings that AddUser returns are edited and then saved under the same name, and the
  // reference is done with before the next AddUser call.
  RUserSettings& bob = AddUser("bob", L::None, {"staff"});
  bob.Disabled = true;
  ASSERT_TRUE(hub_->SaveUser(bob, "bob", id_));
  // The groups are spelled in another letter case than they were added with, so carl shows up for
  // the administrator of "sales" only if group names are compared without regard to case.
  AddUser("carl", L::None, {"STAFF", "Sales"});
  RUserSettings& late = AddUser("late");
  // Ten before the test's present time, so this account has already expired and must be missing
  // from the list below.
  late.Expire = kNow - 10;
  ASSERT_TRUE(hub_->SaveUser(late, "late", id_));
  AddUser("lonely", L::Group);

  // All lines but the last carry "200-", the last one "200 " with a blank; the digit after the bar
  // is 1 for an enabled account and 0 for a disabled one.
  const Lines all{"200-User=anna|1", "200-User=bob|0", "200-User=carl|1", "200 User=lonely|1"};
  EXPECT_EQ(As(System(), "GETUSERLIST"), all);
  EXPECT_EQ(As(ReadOnly(), "GETUSERLIST"), all);
  EXPECT_EQ(As(Admin(L::Domain, "x"), "GETUSERLIST"), all);
  // The administrator's groups are {sales}: anna matches herself, carl matches through "Sales",
  // bob is in staff alone and lonely in no group, so two lines remain.
  EXPECT_EQ(As(Admin(L::Group, "anna"), "GETUSERLIST"), (Lines{"200-User=anna|1", "200 User=carl|1"}));
  EXPECT_EQ(As(Admin(L::Group, "anna"), "GETGROUPLIST"), Lines{"200 Group=sales"});
  EXPECT_EQ(As(System(), "GETGROUPLIST"), (Lines{"200-Group=sales", "200 Group=staff"}));
  // An administrator without groups shares none with any account, not even with its own, so the
  // filter leaves nothing and the answer is 400 rather than an empty list.
  EXPECT_EQ(As(Admin(L::Group, "lonely"), "GETUSERLIST"), Lines{"400 No users specified"});
  EXPECT_EQ(As(Admin(L::Group, "lonely"), "GETGROUPLIST"), Lines{"400 No groups specified"});
  EXPECT_FALSE(HasUser("late")) << "an expired account is deleted once listed";

  const std::string port = "PortNo=" + std::to_string(port_);
  // Only the first line of each answer is compared. The rows follow the order of the checks: fewer
  // than two pairs or a port of 0 is 501, and an address with a trailing blank is another text and
  // so 505. Command and keys may be in lower case, and a port followed by "x" still reads as its
  // digits. A Domain administrator of another domain gets 550, while ReadOnly may read there.
  ExpectFirstLines({
      {System(), {"GETGROUPLIST"}, "501 Syntax error in command or parameters"},
      {System(), {"GETGROUPLIST", "IP=0.0.0.0"}, "501 Syntax error in command or parameters"},
      {System(), {"GETUSERLIST", "IP=0.0.0.0", "PortNo=0"}, "501 Syntax error in command or parameters"},
      {System(), {"GETUSERLIST", "IP=0.0.0.0 ", port}, "505 Domain not found"},
      {System(), {"getuserlist", "ip=0.0.0.0", "portno=" + std::to_string(port_) + "x"}, "200-User=anna|1"},
      {Caller(L::Domain, kOtherDomain, "d"), {"GETGROUPLIST", "IP=0.0.0.0", port}, "550 Access denied"},
      {ReadOnly(), {"GETGROUPLIST", "IP=10.0.0.1", "PortNo=21"}, "400 No groups specified"},
      {System(), {"GETUSERLIST", "IP=127.0.0.1", "PortNo=43958"}, "200 User=LocalAdministrator|1"},
      {System(), {"GETGROUPLIST", "IP=127.0.0.1", "PortNo=43958"}, "400 No groups specified"},
  });
}

class AccountCopyTest : public AccountCommandsTest {
 protected:
  void SetUp() override {
    AccountCommandsTest::SetUp();
    AddUser("gadmin", L::Group, {"staff"});
    AddUser("dadmin", L::Domain);
    // The source has a value in many kinds of field, so that a copy which drops one differs from
    // it. The quota of 5000000000 is above 4294967295 and would not survive a cut to 32 bits, and
    // the expiry lies ahead so that src is not removed as expired. It is in staff and guests while
    // gadmin is in staff alone, which leaves a group for gadmin's copy to lose.
    RUserSettings& src = AddUser("src", L::None, {"staff", "guests"}, {"/srv/src|RL"});
    src.Password = "hash";
    src.PasswordType = 2;
    src.IPAccess = {"A|10.*.*.*"};
    src.Note = {"template"};
    src.QuotaOn = true;
    src.QuotaMaximum = 5000000000;
    src.RatiosCredit = 2.5f;
    src.Expire = kNow + 100;
    ASSERT_TRUE(hub_->SaveUser(src, "src", id_));
    AddUser("sys", L::System);
    // Both ro and dom are in staff like gadmin, so when gadmin is refused on them, the reason is
    // their level and not a missing shared group.
    AddUser("ro", L::ReadOnly, {"staff"});
    AddUser("dom", L::Domain, {"staff"});
  }
};

TEST_P(AccountCopyTest, ACopyKeepsEverythingUnderAFreeName) {
  EXPECT_EQ(As(System(), "COPYUSER", {"User=SRC", "NewUser=made"}), (Lines{"200-User=made", "200 Created user"}));
  // The whole settings are compared with only the name taken over from the copy, so a field added
  // to the settings later is covered as far as their comparison includes it.
  RUserSettings expected = StoredUser("src");
  expected.Name = StoredUser("made").Name;
  EXPECT_EQ(StoredUser("made"), expected);
  // "Made" is held by "made", which gives "Made 1"; the second time "Made 1" is held as well,
  // which gives "Made 2". The number follows the spelling that was asked for, not the stored one.
  for (const char* answer : {"200-User=Made 1", "200-User=Made 2"}) {
    EXPECT_EQ(As(System(), "COPYUSER", {"User=src", "NewUser=Made"}).front(), answer);
  }
  // A copy onto the source's own name does not overwrite the source but takes a number like any
  // other held name.
  EXPECT_EQ(As(System(), "COPYUSER", {"User=src", "NewUser=src"}).front(), "200-User=src 1");
  Reload();
  EXPECT_EQ(StoredUser("made 2").Password, "hash") << "the copy logs in with the source's password";
  EXPECT_EQ(StoredUser("src 1").Group, (Names{"staff", "guests"}));
  EXPECT_EQ(As(System(), "COPYUSER", {"User=sys", "NewUser=sys2"}).front(), "200-User=sys2");
  EXPECT_EQ(StoredUser("sys2").Maintenance, L::System) << "a System administrator's copy keeps the level";
}

TEST_P(AccountCopyTest, WhoMayCopyAndDelete) {
  const RAdminCaller groupAdmin = Admin(L::Group, "gadmin");
  const RAdminCaller domainAdmin = Admin(L::Domain, "dadmin");
  const RAdminCaller otherDomain = Caller(L::Domain, kOtherDomain, "dadmin");
  struct Row {
    RAdminCaller caller;
    std::string command;
    std::vector<std::string> pairs;
    std::string answer;  // the last line
  };
  const std::string denied = "550 Access denied";
  const std::string syntax = "501 Syntax error in command or parameters";
  // When several checks would fail, the answer shows which one comes first. For gadmin a missing
  // account is 550, since it shares no group, while dadmin gets 505 for the same name. The account
  // dadmin is in no group, so gadmin fails there on the group check; dom and ro pass that check
  // and fail on the level.
  const std::vector<Row> rows = {
      {System(), "COPYUSER", {"User=src"}, syntax},
      {System(), "COPYUSER", {"NewUser=x"}, syntax},
      {System(), "COPYUSER", {"User=nobody", "NewUser=x"}, "505 User not found"},
      {System(), "COPYUSER", {"User=src", "NewUser=a|b"}, "501 Bad user name: The name holds one of the characters | \\ / [ ] = \" '."},
      {ReadOnly(), "COPYUSER", {"User=src", "NewUser=x"}, denied},
      {ReadOnly(), "DELETEUSER", {"User=src"}, denied},
      {otherDomain, "COPYUSER", {"User=src", "NewUser=x"}, denied},
      {otherDomain, "DELETEUSER", {"User=src"}, denied},
      {groupAdmin, "COPYUSER", {"User=nobody", "NewUser=x"}, denied},  // no shared group before "not found"
      {groupAdmin, "DELETEUSER", {"User=nobody"}, denied},
      {groupAdmin, "COPYUSER", {"User=dadmin", "NewUser=x"}, denied},
      {groupAdmin, "COPYUSER", {"User=dom", "NewUser=x"}, denied},  // beyond a Group administrator
      {groupAdmin, "COPYUSER", {"User=ro", "NewUser=x"}, denied},
      {groupAdmin, "DELETEUSER", {"User=dom"}, denied},
      {domainAdmin, "COPYUSER", {"User=sys", "NewUser=x"}, denied},  // nor a System account to a Domain one
      {domainAdmin, "COPYUSER", {"User=ro", "NewUser=x"}, denied},
      {domainAdmin, "DELETEUSER", {"User=sys"}, denied},
      {domainAdmin, "DELETEUSER", {"User=ro"}, denied},
      {domainAdmin, "DELETEUSER", {"User=nobody"}, "505 User not found"},
      {System(), "DELETEUSER", {"User=nobody"}, "505 User not found"},
  };
  // Taken before the rows run, so that one comparison after the loop covers all of them.
  const Names before = UserNames();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.caller.userName + " " + row.command + " " + row.pairs.front());
    Lines request = Request(row.command);
    // The row's own pairs go behind the command and the domain's address, which Request has put
    // first.
    request.insert(request.end(), row.pairs.begin(), row.pairs.end());
    EXPECT_EQ(Ask(row.caller, request).back(), row.answer);
  }
  EXPECT_EQ(UserNames(), before) << "a refused request changes nothing";
  // A ReadOnly administrator may not delete, yet the answer is 505 and not 550: the domain is
  // looked up before the level is judged.
  EXPECT_EQ(Ask(ReadOnly(), {"DELETEUSER", "IP=0.0.0.0", "PortNo=9", "User=src"}).back(), "505 Domain not found");

  // A Group administrator's copy belongs only to the groups it shares.
  EXPECT_EQ(As(groupAdmin, "COPYUSER", {"User=src", "NewUser=mine"}).front(), "200-User=mine");
  // The source's groups are staff and guests, the administrator's only staff, so guests is
  // dropped. Without this the administrator could hand out membership in a group it is not in.
  EXPECT_EQ(StoredUser("mine").Group, Names{"staff"});
  EXPECT_EQ(As(domainAdmin, "COPYUSER", {"User=dom", "NewUser=dom2"}).front(), "200-User=dom2");
  // The cut to shared groups is for Group administrators alone: dadmin is in no group, and the
  // copy still keeps staff.
  EXPECT_EQ(StoredUser("dom2").Group, Names{"staff"});
  // The copy kept staff, so gadmin still shares a group with it and may delete it again.
  EXPECT_EQ(As(groupAdmin, "DELETEUSER", {"User=mine"}), Lines{"200 User deleted"});
  EXPECT_EQ(As(domainAdmin, "DELETEUSER", {"User=dadmin"}), Lines{"200 User deleted"}) << "the own account too";
}

TEST_P(AccountCopyTest, ADeletedAccountIsGoneFromStoreAndCache) {
  ASSERT_TRUE(HasUser("src"));  // now in the account cache
  EXPECT_EQ(As(System(), "DELETEUSER", {"User=SRC"}), Lines{"200 User deleted"});
  EXPECT_FALSE(HasUser("src"));
  EXPECT_EQ(As(System(), "DELETEUSER", {"User=src"}), Lines{"505 User not found"});
  Reload();
  EXPECT_FALSE(HasUser("src"));
  // The domain's count of accounts must agree with the names actually listed, so a delete has to
  // keep both in step.
  EXPECT_EQ(Info(id_).NoUsers, static_cast<std::int32_t>(UserNames().size()));
  // The local administration domain lists LocalAdministrator, but a delete does not find it there,
  // while a copy is refused because that domain keeps no accounts.
  EXPECT_EQ(Ask(System(), {"DELETEUSER", "IP=127.0.0.1", "PortNo=43958", "User=LocalAdministrator"}),
            Lines{"505 User not found"});
  EXPECT_EQ(Ask(System(), {"COPYUSER", "IP=127.0.0.1", "PortNo=43958", "User=LocalAdministrator", "NewUser=x"}),
            Lines{"500 Cannot change local loopback domain"});
}

class GroupCopyTest : public AccountCommandsTest {};

TEST_P(GroupCopyTest, CopyAndDeleteGroups) {
  AddGroup("Staff", {"/srv/staff|RL"}, {"D|1.2.3.4"}, {"note = here"});
  // Numbers 1 and 3 are taken and 2 is left open, so the copy below shows that the first gap is
  // used and not the number after the highest.
  AddGroup("Staff 1");
  AddGroup("Staff 3");
  AddUser("member", L::None, {"Staff"});
  AddUser("gadmin", L::Group, {"Staff"});
  const RAdminCaller groupAdmin = Admin(L::Group, "gadmin");
  struct Row {
    RAdminCaller caller;
    std::string command;
    std::vector<std::string> pairs;
    std::string answer;
  };
  const std::string denied = "550 Access denied";
  // Group administrators are refused with 500 even for a group they are in. The one from another
  // domain gets 550 instead, so the domain is judged before that rule.
  const std::vector<Row> rows = {
      {System(), "COPYGROUP", {"Group=Staff"}, "501 Syntax error in command or parameters"},
      {System(), "COPYGROUP", {"Group=none", "NewGroup=free"}, "505 Group not found"},
      {System(), "COPYGROUP", {"Group=Staff", "NewGroup=[x]"}, "501 Bad group name: The name holds one of the characters | \\ / [ ] = \" '."},
      {System(), "DELETEGROUP", {"Group=none"}, "505 Group not found"},
      {ReadOnly(), "COPYGROUP", {"Group=Staff", "NewGroup=x"}, denied},
      {ReadOnly(), "DELETEGROUP", {"Group=Staff"}, denied},
      {Caller(L::Group, kOtherDomain, "gadmin"), "COPYGROUP", {"Group=Staff", "NewGroup=x"}, denied},
      {Caller(L::Domain, kOtherDomain, "d"), "DELETEGROUP", {"Group=Staff"}, denied},
      {groupAdmin, "COPYGROUP", {"Group=Staff", "NewGroup=x"}, "500 Insufficient privilege to create new group"},
      {groupAdmin, "DELETEGROUP", {"Group=Staff"}, "500 Insufficient privilege to delete group"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command + " " + row.pairs.back());
    Lines request = Request(row.command);
    request.insert(request.end(), row.pairs.begin(), row.pairs.end());
    EXPECT_EQ(Ask(row.caller, request).back(), row.answer);
  }
  EXPECT_EQ(GroupNames(), (Names{"Staff", "Staff 1", "Staff 3"}));

  // "staff" is held by "Staff" and "staff 1" by "Staff 1", but "staff 2" is free, so the copy
  // takes it in the spelling asked for.
  EXPECT_EQ(As(Admin(L::Domain, "d"), "COPYGROUP", {"Group=staff", "NewGroup=staff"}),
            (Lines{"200-Group=staff 2", "200 Created group"}));
  EXPECT_EQ(As(System(), "COPYGROUP", {"Group=Staff", "NewGroup=Copy of Staff"}).front(), "200-Group=Copy of Staff");
  Reload();
  RGroupSettings expected = StoredGroup("Staff");
  expected.Name = StoredGroup("staff 2").Name;
  EXPECT_EQ(StoredGroup("staff 2"), expected);
  EXPECT_EQ(As(System(), "DELETEGROUP", {"Group=STAFF"}), Lines{"200 Group deleted"});
  EXPECT_FALSE(HasGroup("Staff"));
  EXPECT_EQ(StoredUser("member").Group, Names{"Staff"}) << "members keep the name";
  Reload();
  // The names come in the order in which the groups were added, with the deleted one gone: three
  // at the start, two copies, one delete, which also makes the count of 4.
  EXPECT_EQ(GroupNames(), (Names{"Staff 1", "Staff 3", "staff 2", "Copy of Staff"}));
  EXPECT_EQ(Info(id_).NoGroups, 4);
  EXPECT_EQ(Ask(System(), {"COPYGROUP", "IP=127.0.0.1", "PortNo=43958", "Group=x", "NewGroup=y"}),
            Lines{"505 Group not found"});
  EXPECT_EQ(Ask(System(), {"DELETEGROUP", "IP=127.0.0.1", "PortNo=43958", "Group=x"}), Lines{"505 Group not found"});
}

// A TEST_P suite runs only for parameters that are instantiated, so a new suite here needs a line
// of its own.
INSTANTIATE_FOR_EVERY_STORE(AccountListTest);
INSTANTIATE_FOR_EVERY_STORE(AccountCopyTest);
INSTANTIATE_FOR_EVERY_STORE(GroupCopyTest);

}  // namespace

namespace {

// A domain whose store this build cannot reach (ODBC without its store):
// the commands answer through the hub and never report a write that did
// not happen.
TEST_F(AdminTest, AStoreThatCannotWriteIsNoSuccess) {
  RDomainInfo odbc = NewDomainEntry("0.0.0.0", 2300, "Db", StorageKind::Odbc);
  ASSERT_TRUE(hub_->StoreDomain(odbc));
  // The caller's domain id of 0 does not matter, since a System administrator reaches every
  // domain.
  const RAdminCaller admin = Caller(L::System, 0, "root");
  auto ask = [&](const std::string& command, std::initializer_list<std::string> pairs) {
    Lines request{command, "IP=0.0.0.0", "PortNo=2300"};
    request.insert(request.end(), pairs.begin(), pairs.end());
    return Ask(admin, request);
  };
  EXPECT_EQ(ask("GETUSERLIST", {}), Lines{"400 No users specified"});
  // The failed write must be answered with an error; the lookup that follows shows that no account
  // was left in memory as if it had been saved.
  EXPECT_EQ(ask("SETUSERSETUP", {"User=ann", "Password=x"}), Lines{"550 User settings not saved"});
  EXPECT_EQ(ask("GETUSERSETUP", {"User=ann"}), Lines{"505 User not found"});
  EXPECT_EQ(ask("DELETEUSER", {"User=ann"}), Lines{"505 User not found"});
  EXPECT_EQ(ask("SETGROUPSETUP", {"Group=staff"}), Lines{"550 Group settings not saved"});
  EXPECT_EQ(ask("DELETEGROUP", {"Group=staff"}), Lines{"505 Group not found"});
}

}  // namespace
