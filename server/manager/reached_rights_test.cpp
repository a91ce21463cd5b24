/*
 * Checks that a link in the file system never widens what an account's rules grant. The fixture
 * builds a real folder tree with symbolic links and maps drive letters onto it, so the paths in
 * the cases resolve on the host. RulesGrantReached then has to grant the path as text and again at
 * every drive spelling of the place a link leads to. One test covers the answers, one the reasons
 * given for a refusal, and one a link owned by another account.
 */
#include "server/manager/reached_rights.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/drive_table.h"
#include "platform/test_folder.h"
#include "server/boundary/security_request.h"

namespace {

// C: holds data, with host links into outside (on the way, as a rule's
// folder, the file itself), one below a folder a wildcard matches, and one
// to a folder no drive holds. D: is C:\outside by another name.
class ReachedRightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    // Parents come before children, since mkdir makes one level at a time. The folder nodrive lies
    // beside c, outside both drives' roots.
    for (const char* name : {"c", "c/data", "c/data/plain", "c/data/w", "c/outside", "nodrive"}) {
      ASSERT_EQ(::mkdir(folder_.File(name).c_str(), 0777), 0) << name;
    }
    for (const char* name : {"c/outside/secret.txt", "c/data/plain/open.txt", "nodrive/secret.txt"}) {
      std::ofstream(folder_.File(name)) << "text\n";
    }
    Link("c/data/sub", folder_.File("c/outside"));
    // A relative target is resolved from the link's own folder, so this one, in c/data, leads to
    // c/outside/secret.txt.
    Link("c/data/f.txt", "../outside/secret.txt");
    Link("c/data/w/deep", "../../outside");
    Link("c/data/away", folder_.File("nodrive"));
    // D:'s root lies inside C:'s, so the target of c/data/sub has two spellings, C:\outside and
    // D:\, and the rules must grant both.
    plat::SetDriveTable(plat::DriveTable::Parse("C=" + folder_.File("c") + ";D=" + folder_.File("c/outside")));
  }
  // The drive table is not part of the fixture; left in place, it would point later tests at this
  // test's folder.
  void TearDown() override { plat::SetDriveTable(plat::DriveTable::FromEnvironment()); }

  void Link(const std::string& name, const std::string& target) {
    // A fatal failure here leaves only Link, and SetUp goes on; gtest still skips the test body
    // afterwards.
    ASSERT_EQ(::symlink(target.c_str(), folder_.File(name).c_str()), 0) << name;
  }

  plat::TestFolder folder_;
};

using Rules = std::vector<std::string>;

TEST_F(ReachedRightsTest, ALinkIsFollowedOnlyWhereTheRulesGrantBothPlaces) {
  const std::uint32_t read = RightBit(kSecReadFile);
  const Rules dataOnly = {"C:\\data|RLP"};
  // The text at C:\data\sub is granted by the last rule, but the second walk, at C:\outside, meets
  // the first rule and is refused.
  const Rules refusedFirst = {"C:\\outside|", "D:\\|RLP", "C:\\data\\sub|RLP"};
  const Rules both = {"C:\\outside|RLP", "D:\\|RLP", "C:\\data|RLP"};
  const Rules oneSpelling = {"D:\\|RLP", "C:\\data|RLP"};  // C:\outside is D:\ too: refused there
  const Rules wildcard = {"C:\\outside|RLP", "D:\\|RLP", "C:\\data\\*|RL"};
  // Both wildcard rules grant the text of their paths; neither reaches C:\outside or D:\, so
  // following the link is refused.
  const Rules wildcardOnly = {"C:\\data\\*|RL", "C:\\data\\w\\*\\*|R"};
  const Rules everything = {"\\|RWLP"};
  struct Case {
    const char* what;
    const char* path;
    const Rules* rules;
    bool granted;
  } cases[] = {
      {"no link", "C:\\data\\plain\\open.txt", &dataOnly, true},
      {"a link on the way, target not granted", "C:\\data\\sub\\secret.txt", &dataOnly, false},
      {"the link as the rule's own folder, target refused", "C:\\data\\sub\\secret.txt", &refusedFirst, false},
      {"the link as the home itself", "C:\\data\\sub", &refusedFirst, false},
      {"a link on the way, both granted", "C:\\data\\sub\\secret.txt", &both, true},
      {"the file itself, target not granted", "C:\\data\\f.txt", &dataOnly, false},
      {"the file itself, both granted", "C:\\data\\f.txt", &both, true},
      {"a link a wildcard matches, target granted", "C:\\data\\sub", &wildcard, true},
      {"a link a wildcard matches, target not granted", "C:\\data\\sub", &wildcardOnly, false},
      {"below a folder a wildcard matches", "C:\\data\\w\\deep\\secret.txt", &wildcardOnly, false},
      {"one spelling of the target refused", "C:\\data\\sub\\secret.txt", &oneSpelling, false},
      {"to a place no drive holds", "C:\\data\\away\\secret.txt", &everything, false},
      {"the text refuses, whatever the link", "C:\\outside\\secret.txt", &dataOnly, false},
      {"a name not made yet below a link", "C:\\data\\sub\\new.txt", &both, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RulesGrantReached(*c.rules, c.path, read), c.granted) << c.what;
  }
}

TEST_F(ReachedRightsTest, ARefusalNamesTheLinkThePlaceAndTheRule) {
  const std::uint32_t read = RightBit(kSecReadFile);
  RReachRefusal why;
  ASSERT_FALSE(RulesGrantReached({"C:\\outside|", "D:\\|RLP", "C:\\data\\sub|RLP"}, "C:\\data\\sub\\secret.txt",
                                 read, false, &why));
  EXPECT_EQ(why.link, "C:\\data\\sub");
  EXPECT_EQ(why.place, "C:\\outside\\secret.txt");
  EXPECT_EQ(why.rule, "C:\\outside|");
  // Reusing why shows that a refusal replaces the whole record: the place left by the previous
  // call must be gone.
  ASSERT_FALSE(RulesGrantReached({"\\|RWLP"}, "C:\\data\\away\\secret.txt", read, false, &why));
  EXPECT_EQ(why.link, "C:\\data\\away");
  EXPECT_EQ(why.place, "");  // no drive holds it
  // The text walk comes first, so a path it refuses is never searched for links.
  ASSERT_FALSE(RulesGrantReached({"C:\\data|RLP"}, "C:\\outside\\x", read, false, &why));
  EXPECT_EQ(why.link, "");  // the text refused
  EXPECT_EQ(why.rule, "");  // no rule applied
}

// Another account's link is judged as any other: it leads only where the
// account may go by naming the place itself.
TEST_F(ReachedRightsTest, AnotherAccountsLinkLeadsOnlyWhereTheRulesGrant) {
  if (::geteuid() != 0) GTEST_SKIP() << "another account's link needs root to make";
  // lchown changes the link itself, where chown would follow it and change c/outside.
  ASSERT_EQ(::lchown(folder_.File("c/data/sub").c_str(), 65534, 65534), 0);
  const std::uint32_t read = RightBit(kSecReadFile);
  EXPECT_FALSE(RulesGrantReached({"C:\\data|RLP"}, "C:\\data\\sub\\secret.txt", read));
  EXPECT_TRUE(RulesGrantReached({"C:\\outside|RLP", "D:\\|RLP", "C:\\data|RLP"}, "C:\\data\\sub\\secret.txt", read));
}

}  // namespace
