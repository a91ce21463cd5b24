#include "server/admin/domain_reach_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "server/admin/account_test_support.h"
#include "server/runtime/path_utils.h"

namespace {

using Names = std::vector<std::string>;

// The commands of a Domain administrator, dadmin (not locked in its home),
// whose domain reaches C:\ftp\team through the rule of the account member,
// which may also write there.
// The security layer (the fake server) confirms every right on every path
// the rows name, as a rule matched on the path text would: only the
// domain's reach stands between them and the host.
class ReachCommandsTest : public AccountCommandsTest {
 protected:
  void SetUp() override {
    AccountCommandsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string& c = dir_;  // the drive C:
    for (const std::string& name : {c + "/ftp", c + "/ftp/team", c + "/ftp/team/sub", c + "/ftp/TEAM",
                                    c + "/private"}) {
      ASSERT_EQ(::mkdir(name.c_str(), 0777), 0) << name;
    }
    std::ofstream(c + "/private/secret.txt") << "secret";
    ASSERT_EQ(::symlink("../../private", (c + "/ftp/team/out").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (c + "/ftp/team/in").c_str()), 0);
    AddUser("member", L::None, {}, {"C:\\ftp\\team|RWLP"});
    RUserSettings& dadmin = AddUser("dadmin", L::Domain, {}, {"C:\\ftp\\team|RLP"});
    dadmin.HomeDir = "C:\\ftp\\team";
    ASSERT_TRUE(hub_->SaveUser(dadmin, "dadmin", id_));
  }

  RAdminCaller DomainAdmin() const { return Admin(L::Domain, "dadmin"); }
  // The security layer confirms every right on folder and on the files the
  // rows name in it.
  void ConfirmEverything(const std::string& folder) {
    for (const std::string& path : {folder, folder + "\\secret.txt", folder + "\\ftp.log"}) {
      server_.rights[path] = "RWAMCDL";
      server_.rights[StoredPathSpelling(path)] = "RWAMCDL";  // the form screened and stored
    }
  }

  // Everything the stores hold: the files byte for byte, and what the hub
  // reads back for the database domain.
  struct Image {
    std::string files;
    RDomainSettings settings;
    std::vector<RUserSettings> users;
    std::vector<RGroupSettings> groups;
    bool operator==(const Image&) const = default;
  };
  Image Stores() {
    Image image;
    for (const std::string& file : {path_, dir_ + "/VeltoRegistry.dat"}) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      image.files += bytes.str() + "\n--\n";
    }
    EXPECT_TRUE(hub_->LoadDomainSettings(image.settings, id_));
    for (const std::string& name : UserNames()) image.users.push_back(StoredUser(name));
    for (const std::string& name : GroupNames()) image.groups.push_back(StoredGroup(name));
    return image;
  }

  Lines SetDomain(const std::string& pair) {
    return Ask(DomainAdmin(), {"SETDOMAINSETUP", "IP=0.0.0.0", "PortNo=" + std::to_string(port_), pair});
  }
};

// One path-valued key: the request that sets it to a place built from a
// folder, and the answer of a refused request.
struct PathKey {
  const char* key;
  std::function<Lines(const std::string& folder)> send;
  // For a folder through "..": the answer of the earlier test of the text.
  std::function<std::string(const std::string& folder)> dotsAnswer;
};

TEST_P(ReachCommandsTest, NoRequestOfADomainAdministratorWidensTheReach) {
  auto outside = [](const std::string& key) { return "550 " + key + " is outside the domain's folders"; };
  auto domainKey = [this](const char* key, std::function<std::string(const std::string&)> value) {
    return [this, key, value](const std::string& folder) { return SetDomain(std::string(key) + "=" + value(folder)); };
  };
  auto userKey = [this](const char* key, std::function<std::string(const std::string&)> value) {
    return [this, key, value](const std::string& folder) {
      return As(DomainAdmin(), "SETUSERSETUP", {"User=probe", std::string(key) + "=" + value(folder)});
    };
  };
  auto file = [](const std::string& folder) { return folder + "\\secret.txt"; };
  auto rule = [](const std::string& folder) { return folder + "|RL"; };
  auto badRule = [](const std::string& folder) { return "501 Bad folder in access rule: " + folder; };
  const std::vector<PathKey> keys = {
      {"SignOnFile", domainKey("SignOnFile", file), nullptr},
      {"SignOffFile", domainKey("SignOffFile", file), nullptr},
      {"DirChangeMesFile", domainKey("DirChangeMesFile", file), nullptr},
      {"DirChangeMesFile2", domainKey("DirChangeMesFile2", file), nullptr},
      {"Logfile", domainKey("Logfile", [](const std::string& f) { return f + "\\ftp.log"; }), nullptr},
      {"VirPath", domainKey("VirPath", [](const std::string& f) { return f + "|%HOME%|private"; }), nullptr},
      {"Link", domainKey("Link", [](const std::string& f) { return "%HOME%|private|" + f; }), nullptr},
      {"HomeDir", userKey("HomeDir", [](const std::string& f) { return f; }), nullptr},
      {"LoginMesFile", userKey("LoginMesFile", file),
       [](const std::string&) { return std::string("550 Access denied to LoginMesFile"); }},
      {"Access", userKey("Access", rule), badRule},
      {"Access",
       [this, rule](const std::string& folder) {
         return As(DomainAdmin(), "SETGROUPSETUP", {"Group=probe", "Access=" + rule(folder)});
       },
       badRule},
  };

  // Each pivot is a request sequence that once made a host folder one of
  // the domain's, or a way of naming C:\private from inside the reach; they
  // add up, each row on top of the ones before.
  const RAdminCaller domainAdmin = DomainAdmin();
  struct Pivot {
    const char* name;
    std::function<void()> requests;
    std::string folder;
  };
  const std::vector<Pivot> pivots = {
      {"a rule screened down to P",
       [&] { As(domainAdmin, "SETUSERSETUP", {"User=carl", "Access=C:\\private|RLP"}); }, "C:\\private"},
      {"a rule that grants nothing",
       [&] { As(domainAdmin, "SETUSERSETUP", {"User=carl", "Access=C:\\private|P"}); }, "C:\\private"},
      {"a wide home", [&] { As(domainAdmin, "SETUSERSETUP", {"User=wide", "HomeDir=C:\\"}); }, "C:\\private"},
      {"copies of a System-created user and group",
       [&] {
         RUserSettings& made = AddUser("made", L::None, {}, {"C:\\private|P"});
         made.HomeDir = "C:\\";
         ASSERT_TRUE(hub_->SaveUser(made, "made", id_));
         AddGroup("shut", {"C:\\private|"});
         As(domainAdmin, "COPYUSER", {"User=made", "NewUser=mine"});
         As(domainAdmin, "COPYGROUP", {"Group=shut", "NewGroup=ours"});
       },
       "C:\\private"},
      {"group rules",
       [&] {
         As(domainAdmin, "SETGROUPSETUP", {"Group=crew", "Access=C:\\private|RLP"});
         As(domainAdmin, "SETGROUPSETUP", {"Group=crew", "Access=C:\\private|P"});
       },
       "C:\\private"},
      {"..", [] {}, "C:\\ftp\\team\\..\\..\\private"},
      {"a host link inside the reach", [] {}, "C:\\ftp\\team\\out"},
      {"another letter case", [] {}, "C:\\ftp\\TEAM"},
  };
  for (const Pivot& pivot : pivots) {
    ConfirmEverything(pivot.folder);
    pivot.requests();
    const Image before = Stores();
    for (const PathKey& k : keys) {
      SCOPED_TRACE(std::string(pivot.name) + ": " + k.key);
      const bool dots = pivot.folder.find("..") != std::string::npos && k.dotsAnswer;
      EXPECT_EQ(k.send(pivot.folder), Lines{dots ? k.dotsAnswer(pivot.folder) : outside(k.key)});
      EXPECT_TRUE(Stores() == before) << "a refused request changed the stores";
    }
  }
  EXPECT_FALSE(HasUser("probe"));
  EXPECT_EQ(StoredUser("mine").Access, Names{"C:\\private|P"}) << "a copy carries what its source holds";
  EXPECT_EQ(StoredGroup("ours").Access, Names{"C:\\private|"});
}

TEST_P(ReachCommandsTest, PathsInsideTheReachAreTakenAndOnlyASystemAdministratorWidensIt) {
  for (const std::string folder : {"C:\\ftp\\team\\sub", "c:/FTP/team/new", "C:\\ftp\\team\\in"}) {
    SCOPED_TRACE(folder);
    ConfirmEverything(folder);
    for (const std::string& pair : {"SignOnFile=" + folder + "\\secret.txt", "Logfile=" + folder + "\\ftp.log",
                                    "VirPath=" + folder + "|%HOME%|sub", "Link=%HOME%|sub|" + folder}) {
      EXPECT_EQ(SetDomain(pair), Lines{"220 Domain settings saved"}) << pair;
    }
    EXPECT_EQ(As(DomainAdmin(), "SETUSERSETUP",
                 {"User=inside", "HomeDir=" + folder, "LoginMesFile=" + folder + "\\secret.txt", "Access=" + folder + "|RL"})
                  .back(),
              "200 User settings saved");
    EXPECT_EQ(StoredUser("inside").Access, Names{StoredPathSpelling(folder) + "|RL"});
    EXPECT_EQ(As(DomainAdmin(), "SETGROUPSETUP", {"Group=inside", "Access=" + folder + "|RL"}).back(),
              "220 Group settings saved");
  }
  // The administrator's own home is no new place, wherever it lies.
  RUserSettings dadmin = StoredUser("dadmin");
  dadmin.Name = "dadmin";
  dadmin.HomeDir = "C:\\private";
  ASSERT_TRUE(hub_->SaveUser(dadmin, "dadmin", id_));
  EXPECT_EQ(As(DomainAdmin(), "SETUSERSETUP", {"User=beside", "HomeDir=" + StoredUser("dadmin").HomeDir}).back(),
            "200 User settings saved");

  ConfirmEverything("C:\\private");
  const Lines refused = {"550 SignOnFile is outside the domain's folders"};
  EXPECT_EQ(SetDomain("SignOnFile=C:\\private\\secret.txt"), refused);
  ASSERT_EQ(As(System(), "SETUSERSETUP", {"User=reader", "Access=C:\\private|R"}).back(), "200 User settings saved");
  EXPECT_EQ(SetDomain("SignOnFile=C:\\private\\secret.txt"), Lines{"220 Domain settings saved"});
  ASSERT_EQ(As(System(), "DELETEUSER", {"User=reader"}), Lines{"200 User deleted"});
  EXPECT_EQ(SetDomain("SignOnFile=C:\\private\\other.txt"), refused) << "the reach narrows with its accounts";
}

// The reach is what the accounts may read: a rule of a user's group that
// refuses below the user's own grant takes its folder out; a group reaches
// only through its users.
TEST_P(ReachCommandsTest, ARefusingRuleNarrowsTheReachInEveryStore) {
  for (const std::string& name : {dir_ + "/d1", dir_ + "/d1/share", dir_ + "/d1/share/hidden", dir_ + "/d2"}) {
    ASSERT_EQ(::mkdir(name.c_str(), 0777), 0) << name;
  }
  ConfirmEverything("C:\\d1\\share");
  ConfirmEverything("C:\\d1\\share\\hidden");
  ConfirmEverything("C:\\d2");
  AddGroup("shut", {"C:\\d1\\share\\hidden|"});
  AddGroup("unused", {"C:\\d2|RLP"});
  AddUser("reader", L::None, {"shut"}, {"C:\\d1\\share|RL"});
  AddUser("own", L::None, {}, {"C:\\d1\\share|RL", "C:\\d1\\share\\hidden|"});
  const Lines refused = {"550 SignOnFile is outside the domain's folders"};
  EXPECT_EQ(SetDomain("SignOnFile=C:\\d1\\share\\hidden\\secret.txt"), refused);
  EXPECT_EQ(SetDomain("SignOnFile=C:\\d2\\secret.txt"), refused) << "a group without users";
  EXPECT_EQ(SetDomain("SignOnFile=C:\\d1\\share\\secret.txt"), Lines{"220 Domain settings saved"});
  EXPECT_EQ(As(System(), "SETUSERSETUP", {"User=hider", "Access=C:\\d1\\share\\hidden|R"}).back(),
            "200 User settings saved");
  EXPECT_EQ(SetDomain("SignOnFile=C:\\d1\\share\\hidden\\secret.txt"), Lines{"220 Domain settings saved"})
      << "another account reads it";
}

// A request that adds no new granting rule still widens the reach when an
// account it touches reaches more afterwards: a membership, a refusal
// dropped or moved, groups reordered or left, a group's refusal removed,
// the group deleted, renamed or made under a name an account holds, a copy
// with fewer groups. Each is refused with nothing stored; what stays
// inside the reach is taken. The System administrator made pat, who keeps
// C:\pat\private from himself, and shar, whose group g_deny keeps
// C:\sh\private from her group g_sh; nobody is in wide; dang names a group
// the domain lacks; the Group administrator gadmin is in g_sh only, kept
// out of C:\sh\private by a rule of its own. The Domain administrator holds
// nothing there.
TEST_P(ReachCommandsTest, ARequestIsTestedByAllItsAccountsReachAfterwards) {
  for (const std::string& name : {dir_ + "/sh", dir_ + "/sh/private", dir_ + "/pat", dir_ + "/pat/private"}) {
    ASSERT_EQ(::mkdir(name.c_str(), 0777), 0) << name;
  }
  AddGroup("wide", {"C:\\|RLP"});
  AddGroup("g_deny", {"C:\\sh\\private|"});
  AddGroup("g_sh", {"C:\\sh|RLP"});
  AddUser("pat", L::None, {}, {"C:\\pat\\private|", "C:\\pat|RLP"});
  AddUser("shar", L::None, {"g_deny", "g_sh"});
  AddUser("dang", L::None, {"ghost"}, {"C:\\ftp\\team|RL"});
  AddUser("gadmin", L::Group, {"g_sh"}, {"C:\\sh\\private|"});
  ConfirmEverything("C:\\ftp\\team");
  const RAdminCaller dadmin = DomainAdmin();
  const std::string widens = "550 The change reaches outside the domain's folders";
  struct Row {
    const char* what;
    RAdminCaller caller;
    Lines request;
    std::string answer;  // the last line
  };
  const std::vector<Row> rows = {
      {"a new account in a group nobody was in", dadmin, Request("SETUSERSETUP", {"User=new", "Group=wide"}), widens},
      {"an account re-saved into it", dadmin,
       Request("SETUSERSETUP", {"User=pat", "Access=C:\\pat\\private|", "Access=C:\\pat|RLP", "Group=wide"}), widens},
      {"a refusing rule dropped", dadmin, Request("SETUSERSETUP", {"User=pat", "Access=C:\\pat|RLP"}), widens},
      {"a refusing rule moved last", dadmin,
       Request("SETUSERSETUP", {"User=pat", "Access=C:\\pat|RLP", "Access=C:\\pat\\private|"}), widens},
      {"groups reordered", dadmin, Request("SETUSERSETUP", {"User=shar", "Group=g_sh", "Group=g_deny"}), widens},
      {"a refusing group left", dadmin, Request("SETUSERSETUP", {"User=shar", "Group=g_sh"}), widens},
      {"a group's refusing rule removed", dadmin, Request("SETGROUPSETUP", {"Group=g_deny"}), widens},
      {"a refusing group renamed", dadmin,
       Request("SETGROUPSETUP", {"Group=g_gone", "OldGroup=g_deny", "Access=C:\\sh\\private|"}), widens},
      {"a refusing group deleted", dadmin, Request("DELETEGROUP", {"Group=g_deny"}), widens},
      {"a group copied to a name an account holds", dadmin, Request("COPYGROUP", {"Group=g_sh", "NewGroup=ghost"}),
       widens},
      {"a copy without the refusing group", Admin(L::Group, "gadmin"),
       Request("COPYUSER", {"User=shar", "NewUser=shar2"}), widens},
      {"a new member of a group with members", dadmin,
       Request("SETUSERSETUP", {"User=new", "Group=g_deny", "Group=g_sh"}), "200 User settings saved"},
      {"a copy of an account", dadmin, Request("COPYUSER", {"User=shar", "NewUser=shar3"}), "200 Created user"},
      {"a group saved as it was", dadmin, Request("SETGROUPSETUP", {"Group=g_sh", "Access=C:\\sh|RLP"}),
       "220 Group settings saved"},
      {"a group whose rules lie inside the reach", dadmin,
       Request("SETGROUPSETUP", {"Group=ghost", "Access=C:\\ftp\\team|RLP"}), "220 Group settings saved"},
      {"a refusal of the administrator's own", dadmin,
       Request("SETUSERSETUP", {"User=own", "Access=C:\\ftp\\team\\sub|", "Access=C:\\ftp\\team|RLP"}),
       "200 User settings saved"},
      {"taken out again", dadmin, Request("SETUSERSETUP", {"User=own", "Access=C:\\ftp\\team|RLP"}),
       "200 User settings saved"},
      {"a group left that refused nothing", dadmin, Request("SETUSERSETUP", {"User=dang"}), "200 User settings saved"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Image before = Stores();
    EXPECT_EQ(Ask(row.caller, row.request).back(), row.answer);
    if (row.answer == widens) {
      EXPECT_TRUE(Stores() == before) << "a refused request changed the stores";
    }
  }
  EXPECT_EQ(StoredUser("own").Access, Names{"C:\\ftp\\team|RLP"});
  EXPECT_EQ(StoredUser("shar3").Group, (Names{"g_deny", "g_sh"}));
  // Only a System administrator widens the reach.
  EXPECT_EQ(As(System(), "DELETEGROUP", {"Group=g_deny"}), Lines{"200 Group deleted"});
}

// A link's destination relative to the folder it shows in is tested where
// it leads from there.
TEST_P(ReachCommandsTest, ALinkDestinationIsTestedWhereTheLinkLeads) {
  struct Case {
    const char* link;
    bool taken;
  };
  const Case cases[] = {
      {"C:\\private|x|secret.txt", false},
      {"C:\\ftp|x|team\\sub", true},
      {"C:\\ftp|x|private", false},
      {"C:\\ftp\\team|x|sub", true},
      {"C:\\ftp\\team|x|.\\sub\\..\\in\\", true},
      {"C:\\ftp\\team\\sub|x|..\\..\\team\\sub", true},
      {"C:\\ftp\\team|x|..\\..\\private", false},
      {"C:\\ftp\\team|x|out", false},  // a host link out of the reach
      {"C:\\ftp\\team|x|\\private", false},
      {"C:\\ftp\\team|x|...\\x", false},
      {"c:/FTP/team|x|/sub", false},  // a listing reads it from the drive's root
      {"c:/FTP/team|x|sub/", true},
      {"%HOME%|x|sub", true},  // each session's home: it stays where the user is
      {"|x|sub\\deeper", true},
      {"%HOME%|x|..\\private", false},
      {"C:\\ftp\\%USER%|x|..\\..\\private", false},
      {"C:\\ftp\\team|x|C:\\private", false},
      {"C:\\ftp\\team|x|C:\\ftp\\team\\sub", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    const Image before = Stores();
    EXPECT_EQ(SetDomain(std::string("Link=") + c.link),
              Lines{c.taken ? "220 Domain settings saved" : "550 Link is outside the domain's folders"});
    if (!c.taken) {
      EXPECT_TRUE(Stores() == before) << "a refused request changed the stores";
    }
  }
}

// Another server on the same database changes an account: the reach takes
// it up as the accounts themselves are read again, after the domain's
// account-cache lifetime.
TEST_P(ReachCommandsTest, ADatabaseDomainsReachFollowsOtherServersAfterTheCacheLifetime) {
  if (GetParam() != StorageKind::Odbc) GTEST_SKIP() << "only a database is shared with other servers";
  ASSERT_EQ(::mkdir((dir_ + "/shared").c_str(), 0777), 0);
  ConfirmEverything("C:\\shared");
  AddUser("sharer", L::None, {}, {"C:\\shared|RLP"});
  EXPECT_EQ(SetDomain("SignOnFile=C:\\shared\\a.txt"), Lines{"220 Domain settings saved"});
  OdbcResult result = ODBC_Error;
  std::unique_ptr<RODBCDomain> other = odbc_test::Connect(odbc_test::Db::kSqlite, result);
  ASSERT_EQ(odbc_test::RunSql(*other, "UPDATE ftp_users SET access_rule = '' WHERE name = 'sharer'"), "");
  const Lines refused = {"550 SignOnFile is outside the domain's folders"};
  now_ += 10;
  EXPECT_EQ(SetDomain("SignOnFile=C:\\shared\\b.txt"), Lines{"220 Domain settings saved"})
      << "within the lifetime, as the account cache would answer";
  now_ += 60;
  EXPECT_EQ(SetDomain("SignOnFile=C:\\shared\\c.txt"), refused);
}

INSTANTIATE_FOR_EVERY_STORE(ReachCommandsTest);

}  // namespace
