/*
 * Checks which paths a domain reach holds, refuses and covers, by running rule sets against real
 * folders and symbolic links. The fixture builds a small host tree and maps C: and a share onto
 * it, so that letter case and links are judged on a real file system. In the tables a row's rules
 * become accounts, the reach built from them is asked about paths, and a trace or message names
 * the row that fails. The Covers test instead turns a new account's rules into grants and asks the
 * reach about those. The last test judges rule lists without the fixture.
 */
#include "server/settings/domain_reach.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <vector>
#include <string>
#include <utility>

#include "platform/file_reach.h"
#include "platform/scoped_drive_table.h"
#include "platform/test_folder.h"

namespace {

// C: and \\files\share are temporary folders. The rules reach C:\ftp\bob,
// C:\pub, C:\low, C:\linked (a host link to C:\private) and
// \\files\share\team. C:\Pub is another folder than C:\pub on the host, and
// C:\ftp\bob holds links that stay inside it or lead out of it.
class DomainReachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    // mkdir makes one level at a time, so a parent must come before its children here. c/pub and
    // c/Pub can both be made only where the host tells letter case apart; elsewhere the second one
    // fails and ends the set-up.
    for (const char* name : {"c", "c/ftp", "c/ftp/bob", "c/ftp/bob/sub", "c/pub", "c/Pub", "c/private", "c/low",
                             "share", "share/team"}) {
      ASSERT_EQ(::mkdir(folder_.File(name).c_str(), 0777), 0) << name;
    }
    // A relative target counts from the folder the link is in: out climbs from c/ftp/bob to c,
    // then enters c/private. symlink does not look at its target, so dangle may name a file that
    // is never made and loop may name itself.
    for (const auto& [name, target] : {std::pair{"c/ftp/bob/in", "sub"}, {"c/ftp/bob/out", "../../private"},
                                       {"c/ftp/bob/dangle", "../../private/new.log"}, {"c/ftp/bob/loop", "loop"},
                                       {"c/linked", "private"}}) {
      ASSERT_EQ(::symlink(target, folder_.File(name).c_str()), 0) << name;
    }
    // D: gets no entry, and the tests rely on that for paths the host cannot place.
    drives_.emplace("C=" + folder_.File("c") + ";\\\\files\\share=" + folder_.File("share"));
  }

  plat::TestFolder folder_;
  // Optional because its text needs the path of folder_, so SetUp fills it. Declared after
  // folder_, it is destroyed first, while folder_ is still alive.
  std::optional<plat::ScopedDriveTable> drives_;
};

// Each half of the test has a row that it alone refuses. C:\ftp\bob\out\secret.txt fits by text
// but leads to c/private; C:\private\secret.txt lies where C:\linked leads, but no granting rule
// names it by text.
TEST_F(DomainReachTest, HoldsWhatTheTextAndTheHostBothPlaceBelowAReadOrListRule) {
  RDomainReach reach;
  // The first five rules grant. The rest must add nothing: three have neither R nor L, then come a
  // wildcard, a bare name, three paths without a full root and a text without a bar.
  for (const char* rule : {"C:\\ftp\\bob|RWLP", "C:\\pub\\|RL", "\\\\files\\share\\team|L", "C:\\low|rl",
                           "C:\\linked|RP", "C:\\private|WAMCDP", "C:\\private\\x|P", "C:\\private\\y|", "C:\\*|RL",
                           "secret.txt|R", "relative\\folder|RL", "C:ftp|RL", "\\ftp|RL", "C:\\no-bar"}) {
    // Each rule becomes an account of its own, so the refusing rules here cannot take anything out
    // of what the others grant.
    reach.AddRule(rule);
  }
  struct Case {
    const char* path;
    bool held;
  };
  // C:\pub\x is one name below its rule's folder and held; C:\pub\sub\x is two below and not, as
  // that rule has no P. C:\ftp\bob2\x begins with the same letters as C:\ftp\bob, but components
  // are compared whole. The files named need not exist.
  const Case cases[] = {
      {"C:\\ftp\\bob", true},
      {"c:/FTP/Bob/welcome.txt", true},
      {"C:\\ftp\\bob\\.\\sub\\\\x.log", true},
      {"C:\\ftp\\bob\\in\\x.log", true},  // a link that stays inside
      {"C:\\ftp\\bob\\new\\deeper\\x.log", true},
      {"C:\\pub\\sub\\x", false},  // a rule without P reaches only what lies in its folder
      {"\\\\FILES\\share\\team\\notes.txt", true},
      {"C:\\pub\\x", true},
      {"C:\\low\\x", true},
      {"C:\\linked\\secret.txt", true},  // the rule's own folder is a link: where it leads counts
      {"C:\\ftp\\bob\\out\\secret.txt", false},
      {"C:\\ftp\\bob\\dangle", false},
      {"C:\\ftp\\bob\\loop", false},
      {"C:\\Pub\\x", false},  // another folder on the host
      {"C:\\PUB\\x", false},  // no exact name: the host's first variant, C:\Pub
      {"C:\\private\\secret.txt", false},  // the same host folder, named by no rule
      {"C:\\private\\x\\y", false},
      {"C:\\ftp\\bob2\\x", false},
      {"C:\\ftp", false},
      {"C:\\ftp\\bob\\..\\alice", false},
      {"C:\\ftp\\bob\\...\\x", false},
      {"C:\\ftp\\bob\\..", false},
      {"C:\\ftp\\bob\\sub\\..\\..\\..\\private", false},
      {"D:\\ftp\\bob", false},
      {"\\\\files\\share\\other", false},
      {"\\\\files\\..\\team", false},
      {"relative\\folder\\x", false},
      {"C:ftp\\x", false},
      {"\\ftp\\bob", false},
      {"/etc/passwd", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(reach.Holds(c.path), c.held);
  }
}

TEST_F(DomainReachTest, TheRuleOnEverythingHoldsEveryPathTheHostPlaces) {
  EXPECT_FALSE(RDomainReach{}.Holds("C:\\"));
  // A default reach asks for R or L, so W grants nothing here, even on everything.
  RDomainReach writeOnly;
  writeOnly.AddRule("\\|WP");
  EXPECT_FALSE(writeOnly.Holds("C:\\x"));
  RDomainReach all;
  all.AddRule("\\|RLP");
  EXPECT_TRUE(all.Holds("C:\\anything\\at\\all"));
  // The rule on everything has no folder that a link could lead out of, so the path refused under
  // C:\ftp\bob is held here.
  EXPECT_TRUE(all.Holds("C:\\ftp\\bob\\out\\secret.txt"));
  EXPECT_FALSE(all.Holds("D:\\x"));  // no drive behind it
  EXPECT_FALSE(all.Holds("C:\\ftp\\bob\\loop"));
  EXPECT_FALSE(all.Holds("relative"));
  RDomainReach root;
  root.AddRule("C:\\|L");
  EXPECT_TRUE(root.Holds("C:\\anything"));
  EXPECT_FALSE(root.Holds("\\\\files\\share\\team"));
}

TEST_F(DomainReachTest, NamesTheDeepestFolderThatHoldsAPathAndPlacesHostLocations) {
  RDomainReach reach;
  // These are three accounts, so the narrower rule on bob does not cut into the wider one on
  // C:\ftp; where bob's rule stops, C:\ftp still holds.
  for (const char* rule : {"C:\\ftp|RLP", "C:\\ftp\\bob|RL", "C:\\linked|R"}) reach.AddRule(rule);
  EXPECT_FALSE(reach.Everything());
  struct Case {
    const char* path;
    const char* folder;
  };
  // The answer is spelled as the rule spells it: c:/FTP/bob/x.txt gives C:\ftp\bob. An empty text
  // means that no folder holds the path.
  const Case cases[] = {
      {"C:\\ftp\\bob\\x.txt", "C:\\ftp\\bob"},
      {"c:/FTP/bob/x.txt", "C:\\ftp\\bob"},
      {"C:\\ftp\\bob\\sub\\x.txt", "C:\\ftp"},  // deeper than the rule without P reaches
      {"C:\\ftp\\x.txt", "C:\\ftp"},
      {"C:\\ftp\\bob\\out\\secret.txt", ""},  // a link out of both
      {"C:\\linked\\x.txt", "C:\\linked"},
      {"C:\\private\\x.txt", ""},
      {"C:\\ftp\\..\\private", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(reach.FolderHolding(c.path), c.folder);
  }
  EXPECT_TRUE(reach.HoldsHostLocation(folder_.File("c/ftp/bob/sub/x.txt")));
  EXPECT_TRUE(reach.HoldsHostLocation(folder_.File("c/private/x.txt"))) << "where C:\\linked leads";
  EXPECT_FALSE(reach.HoldsHostLocation(folder_.File("c/Pub/x.txt")));
  // c lies above the reach's folders, not inside one. The path after it is refused because a host
  // location must be absolute.
  EXPECT_FALSE(reach.HoldsHostLocation(folder_.File("c")));
  EXPECT_FALSE(reach.HoldsHostLocation("ftp/bob"));

  RDomainReach all;
  all.AddRule("\\|RP");
  EXPECT_TRUE(all.Everything());
  // The path is held, yet there is no folder to name, so an empty answer alone does not show that
  // a path lies outside the reach.
  EXPECT_EQ(all.FolderHolding("C:\\ftp\\x"), "");
  EXPECT_TRUE(all.HoldsHostLocation(folder_.File("c/private/x.txt")));
}

// C:\d1\share holds hidden, open and a host link alias to hidden; each row
// is the rules of the accounts of a domain, in the security layer's order
// (an account's own, then its groups'), and which paths the domain reaches.
TEST_F(DomainReachTest, ARefusingRuleThatDecidesFirstTakesItsPlaceOut) {
  // The deep folders tell a refusal with P from one without: hidden\deep\x.txt is two names below
  // hidden.
  for (const char* name : {"c/d1", "c/d1/share", "c/d1/share/hidden", "c/d1/share/hidden/deep", "c/d1/share/open",
                           "c/d1/share/open/deep"}) {
    ASSERT_EQ(::mkdir(folder_.File(name).c_str(), 0777), 0) << name;
  }
  // alias\secret.txt has a text outside hidden but a host location inside it, so a refusal on
  // hidden has to catch it by host.
  ASSERT_EQ(::symlink("hidden", folder_.File("c/d1/share/alias").c_str()), 0);
  using Accounts = std::vector<std::vector<std::string>>;
  // The order of the strings within one account is part of the case, since the first rule that
  // applies decides.
  struct Case {
    const char* name;
    Accounts accounts;
    std::vector<std::pair<const char*, bool>> paths;
    // Whether a host location alone tells what the text tells.
    bool hostAlone = true;
  };
  const char* kShare = "C:\\d1\\share";
  const char* kFile = "C:\\d1\\share\\x.txt";
  const char* kHidden = "C:\\d1\\share\\hidden";
  const char* kSecret = "C:\\d1\\share\\hidden\\secret.txt";
  const char* kDeep = "C:\\d1\\share\\hidden\\deep\\x.txt";
  const char* kOpenDeep = "C:\\d1\\share\\open\\deep\\x.txt";
  const char* kAlias = "C:\\d1\\share\\alias\\secret.txt";
  // With hidden| first and no P, hidden and hidden\secret.txt are taken out, while
  // hidden\deep\x.txt stays with share|RLP. Placed after share|RLP, the same refusal never
  // decides. A refusal without P on C:\d1 takes out share itself but not the files in it. In the
  // row with two accounts, secret.txt comes back through the second and deep\x.txt through the
  // first.
  const Case cases[] = {
      {"a grant without P, a refusal below it",
       {{"C:\\d1\\share|RL", "C:\\d1\\share\\hidden|"}},
       {{kShare, true}, {kFile, true}, {kHidden, true}, {kSecret, false}, {kDeep, false}, {kOpenDeep, false}}},
      {"the same, the refusal in a group",
       {{"C:\\d1\\share|RL", "c:\\D1\\share\\HIDDEN|"}},
       {{kFile, true}, {kSecret, false}}},
      {"a grant with P first: the refusal never decides",
       {{"C:\\d1\\share|RLP", "C:\\d1\\share\\hidden|"}},
       {{kSecret, true}, {kDeep, true}, {kAlias, true}}},
      {"the refusal first, without P",
       {{"C:\\d1\\share\\hidden|", "C:\\d1\\share|RLP"}},
       {{kFile, true}, {kHidden, false}, {kSecret, false}, {kAlias, false}, {kDeep, true}, {kOpenDeep, true}}},
      {"the refusal first, with P",
       {{"C:\\d1\\share\\hidden|WP", "C:\\d1\\share|RLP"}},
       {{kFile, true}, {kHidden, false}, {kSecret, false}, {kDeep, false}, {kAlias, false}, {kOpenDeep, true}}},
      {"a refusal on the folder above, without P",
       {{"C:\\d1|", "C:\\d1\\share|RLP"}},
       {{kShare, false}, {kFile, true}, {kSecret, true}}},
      {"a refusal on the same folder, without P",
       {{"C:\\d1\\share|W", "C:\\d1\\share|RLP"}},
       {{kShare, false}, {kFile, false}, {kSecret, true}}},
      {"a refusal with P on the same folder", {{"C:\\d1\\share|P", "C:\\d1\\share|RL"}}, {{kShare, false}, {kFile, false}}},
      {"a refusal on everything", {{"\\|", "C:\\d1\\share|RLP"}}, {{kShare, false}, {kFile, false}}},
      {"a refusal on names", {{"secret.txt|", "C:\\d1\\share|RLP"}}, {{kFile, true}, {kSecret, false}, {kDeep, true}}},
      {"a refusal with wildcards",
       {{"C:\\d1\\*\\hidden|P", "C:\\d1\\share|RLP"}},
       {{kFile, true}, {kSecret, false}, {kDeep, false}, {kOpenDeep, true}},
       false},
      {"a later grant of another account",
       {{"C:\\d1\\share\\hidden|", "C:\\d1\\share|RLP"}, {"C:\\d1\\share\\hidden|R"}},
       {{kSecret, true}, {kDeep, true}}},
      {"everything but one place",
       {{"C:\\d1\\share\\hidden|P", "\\|RL"}},
       {{kFile, true}, {kSecret, false}, {kAlias, false}, {"C:\\ftp\\bob", true}}},
      {"a refusal elsewhere", {{"C:\\ftp|", "C:\\d1\\share|RLP"}}, {{kFile, true}, {kSecret, true}}},
  };
  for (const Case& c : cases) {
    RDomainReach reach;
    // An account's rules must go in together: added singly they would be separate accounts, and no
    // refusal would cut into a later grant.
    for (const std::vector<std::string>& rules : c.accounts) reach.AddAccount(rules);
    for (const auto& row : c.paths) {
      const char* path = row.first;
      const bool held = row.second;
      SCOPED_TRACE(std::string(c.name) + ": " + path);
      EXPECT_EQ(reach.Holds(path), held);
      std::string host;
      ASSERT_TRUE(plat::HostLocation(path, host));
      // The same place is asked for by host location alone. The wildcard row is where the answers
      // part: x.txt is held by its text but not by its host location.
      EXPECT_EQ(reach.HoldsHostLocation(host), held && c.hostAlone);
      // No folder is named in two cases: the path is not held, or the rule on everything holds it.
      // The second is the row whose first account ends in that rule.
      EXPECT_EQ(reach.FolderHolding(path).empty(), !held || c.accounts[0].back() == "\\|RL");
    }
  }
  // The first account's grant leaves hidden out. The second adds a grant on everything that leaves
  // nothing out, and one such grant is enough.
  RDomainReach everything;
  everything.AddAccount({"C:\\d1\\share\\hidden|P", "\\|RL"});
  EXPECT_FALSE(everything.Everything()) << "a place is taken out";
  everything.AddAccount({"\\|L"});
  EXPECT_TRUE(everything.Everything());
}

// Each right's reach takes as refusing every rule without that right:
// list-only refuses reading, read-only refuses writing.
TEST_F(DomainReachTest, EachRightHasItsOwnReach) {
  // The three folders lie apart, so no rule cuts into another and each row shows the flags of a
  // single rule.
  const std::vector<std::string> rules = {"C:\\pub|L", "C:\\low|R", "C:\\ftp|RWLP"};
  struct Case {
    const char* path;
    bool readOrList, read, write;
  } cases[] = {
      {"C:\\pub\\x", true, false, false},
      {"C:\\low\\x", true, true, false},
      {"C:\\ftp\\bob\\x", true, true, true},
      {"C:\\private\\x", false, false, false},
  };
  RDomainReach readOrList(RReachRight::kReadOrList), read(RReachRight::kRead), write(RReachRight::kWrite);
  // The list holds pointers so that the three reaches themselves are filled; a list of values
  // would fill copies.
  for (RDomainReach* reach : {&readOrList, &read, &write}) reach->AddAccount(rules);
  for (const Case& c : cases) {
    EXPECT_EQ(readOrList.Holds(c.path), c.readOrList) << c.path;
    EXPECT_EQ(read.Holds(c.path), c.read) << c.path;
    EXPECT_EQ(write.Holds(c.path), c.write) << c.path;
  }
}

// What a new account's rules reach lies inside the reach of the domain's
// accounts exactly when every place one of its grants reaches was reached
// before: a refusal taken out, moved or not matched opens what it kept,
// unless another account reaches it; a host link is judged where it leads.
TEST_F(DomainReachTest, CoversWhatTheAccountsReachedBefore) {
  using Rules = std::vector<std::string>;
  // With C:\ftp|RL the reach holds bob itself but not what lies in it, so C:\ftp\bob|RL is not
  // covered. A refusal of sub moved behind C:\ftp\bob|RLP no longer decides and opens sub.
  // Refusing sub with P where only sub\x was refused opens nothing, so that row is covered.
  struct Case {
    const char* what;
    std::vector<Rules> accounts;
    Rules rules;  // the new account's
    bool covered;
    RReachRight right = RReachRight::kReadOrList;
  } cases[] = {
      {"the same grant in another spelling", {{"C:\\ftp\\bob|RLP"}}, {"c:/FTP/Bob\\|rlp"}, true},
      {"below a rule with P", {{"C:\\ftp|RLP"}}, {"C:\\ftp\\bob\\sub|RL"}, true},
      {"below a rule without P", {{"C:\\ftp|RL"}}, {"C:\\ftp\\bob|RL"}, false},
      {"P where there was none", {{"C:\\ftp\\bob|RL"}}, {"C:\\ftp\\bob|RLP"}, false},
      {"a refusal taken out", {{"C:\\ftp\\bob\\sub|", "C:\\ftp\\bob|RLP"}}, {"C:\\ftp\\bob|RLP"}, false},
      {"a refusal kept", {{"C:\\ftp\\bob\\sub|", "C:\\ftp\\bob|RLP"}},
       {"C:\\ftp\\bob\\sub\\|", "C:\\ftp\\bob|RLP"}, true},
      {"a refusal moved last", {{"C:\\ftp\\bob\\sub|", "C:\\ftp\\bob|RLP"}},
       {"C:\\ftp\\bob|RLP", "C:\\ftp\\bob\\sub|"}, false},
      {"a wider refusal", {{"C:\\ftp\\bob\\sub\\x|", "C:\\ftp\\bob|RLP"}},
       {"C:\\ftp\\bob\\sub|P", "C:\\ftp\\bob|RLP"}, true},
      {"a refusal another account makes up for",
       {{"C:\\ftp\\bob\\sub|", "C:\\ftp\\bob|RLP"}, {"C:\\ftp\\bob\\sub|RLP"}}, {"C:\\ftp\\bob|RLP"}, true},
      {"a name refusal not matched", {{"*.bak|", "C:\\ftp|RLP"}}, {"C:\\ftp\\bob|RL"}, false},
      {"a name refusal matched", {{"*.bak|", "C:\\ftp|RLP"}}, {"*.BAK|", "C:\\ftp\\bob|RL"}, true},
      {"inside everything", {{"\\|RL"}}, {"C:\\pub|RLP"}, true},
      {"everything", {{"C:\\pub|RLP"}}, {"\\|RL"}, false},
      {"a host link that leads out", {{"C:\\ftp\\bob|RLP"}}, {"C:\\ftp\\bob\\out|RLP"}, false},
      {"a host link that stays inside", {{"C:\\ftp\\bob|RLP"}}, {"C:\\ftp\\bob\\in|RLP"}, true},
      {"another host folder by letter case", {{"C:\\pub|RLP"}}, {"C:\\Pub|RL"}, false},
      {"only refusals", {{"C:\\pub|RLP"}}, {"C:\\private|P", "secret.txt|"}, true},
      {"read where there was only listing", {{"C:\\pub|L"}}, {"C:\\pub|R"}, false, RReachRight::kRead},
      {"listing where there was only reading", {{"C:\\pub|R"}}, {"C:\\pub|L"}, false, RReachRight::kList},
      {"write beside read", {{"C:\\pub|RWP"}}, {"C:\\pub\\x|W"}, true, RReachRight::kWrite},
  };
  for (const Case& c : cases) {
    RDomainReach reach(c.right);
    for (const Rules& account : c.accounts) reach.AddAccount(account);
    // Starts true because rules that grant nothing open nothing: for "only refusals" there is no
    // grant and the loop body never runs.
    bool covered = true;
    // The grants are walked for the reach's own right, as Covers requires. One grant that is not
    // covered settles the row, and the rest are not asked.
    for (const RReachGrant& grant : RDomainReach::Grants(c.rules, c.right)) covered = covered && reach.Covers(grant);
    EXPECT_EQ(covered, c.covered) << c.what;
  }
}

// Whether P on a folder hands on only what the rules give everywhere below.
TEST(DecidesAllBelowTest, OnlyARuleWithPThatNothingEarlierCutsInto) {
  struct Case {
    std::vector<std::string> rules;
    const char* folder;
    bool all;
  } cases[] = {
      {{"C:\\r\\users|RLP"}, "C:\\r\\users", true},
      {{"C:\\r\\users|RL"}, "C:\\r\\users", false},         // no P
      {{"C:\\r|RLP"}, "C:\\r\\users\\x", true},              // P above
      {{"C:\\r|RL"}, "C:\\r\\users", false},                  // applies to what lies in C:\\r only
      {{"\\|RL"}, "C:\\", false},
      {{"\\|RLP"}, "C:\\x", true},
      {{"C:\\r\\users\\sealed|", "C:\\r\\users|RLP"}, "C:\\r\\users", false},
      {{"C:\\other\\x|", "C:\\r|RLP"}, "C:\\r", true},       // an earlier rule elsewhere
      {{"*.txt|", "C:\\r|RLP"}, "C:\\r", false},                // names may lie anywhere below
      {{"C:\\r\\*|", "C:\\r|RLP"}, "C:\\r", false},
      {{"C:\\R|rlp"}, "c:\\r\\Users", true},                   // letter case
      {{}, "C:\\r", false},
      {{"C:\\r|RLP"}, "C:\\r\\..\\x", false},
  };
  for (const Case& c : cases) {
    // Joined for the failure message alone; the row without rules shows just the folder after "@".
    std::string rules;
    for (const std::string& r : c.rules) rules += r + " ";
    EXPECT_EQ(DecidesAllBelow(c.rules, c.folder), c.all) << rules << "@ " << c.folder;
  }
}

}  // namespace
