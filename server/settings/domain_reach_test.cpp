#include "server/settings/domain_reach.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>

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
    for (const char* name : {"c", "c/ftp", "c/ftp/bob", "c/ftp/bob/sub", "c/pub", "c/Pub", "c/private", "c/low",
                             "share", "share/team"}) {
      ASSERT_EQ(::mkdir(folder_.File(name).c_str(), 0777), 0) << name;
    }
    for (const auto& [name, target] : {std::pair{"c/ftp/bob/in", "sub"}, {"c/ftp/bob/out", "../../private"},
                                       {"c/ftp/bob/dangle", "../../private/new.log"}, {"c/ftp/bob/loop", "loop"},
                                       {"c/linked", "private"}}) {
      ASSERT_EQ(::symlink(target, folder_.File(name).c_str()), 0) << name;
    }
    drives_.emplace("C=" + folder_.File("c") + ";\\\\files\\share=" + folder_.File("share"));
  }

  plat::TestFolder folder_;
  std::optional<plat::ScopedDriveTable> drives_;
};

TEST_F(DomainReachTest, HoldsWhatTheTextAndTheHostBothPlaceBelowAReadOrListRule) {
  RDomainReach reach;
  for (const char* rule : {"C:\\ftp\\bob|RWL", "C:\\pub\\|RL", "\\\\files\\share\\team|L", "C:\\low|rl",
                           "C:\\linked|RP", "C:\\private|WAMCDP", "C:\\private\\x|P", "C:\\private\\y|", "C:\\*|RL",
                           "secret.txt|R", "relative\\folder|RL", "C:ftp|RL", "\\ftp|RL", "C:\\no-bar"}) {
    reach.AddRule(rule);
  }
  struct Case {
    const char* path;
    bool held;
  };
  const Case cases[] = {
      {"C:\\ftp\\bob", true},
      {"c:/FTP/Bob/welcome.txt", true},
      {"C:\\ftp\\bob\\.\\sub\\\\x.log", true},
      {"C:\\ftp\\bob\\in\\x.log", true},  // a link that stays inside
      {"C:\\ftp\\bob\\new\\deeper\\x.log", true},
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
  RDomainReach writeOnly;
  writeOnly.AddRule("\\|WP");
  EXPECT_FALSE(writeOnly.Holds("C:\\x"));
  RDomainReach all;
  all.AddRule("\\|RLP");
  EXPECT_TRUE(all.Holds("C:\\anything\\at\\all"));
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
  for (const char* rule : {"C:\\ftp|RLP", "C:\\ftp\\bob|RL", "C:\\linked|R"}) reach.AddRule(rule);
  EXPECT_FALSE(reach.Everything());
  struct Case {
    const char* path;
    const char* folder;
  };
  const Case cases[] = {
      {"C:\\ftp\\bob\\x.txt", "C:\\ftp\\bob"},
      {"c:/FTP/bob/sub/x.txt", "C:\\ftp\\bob"},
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
  EXPECT_FALSE(reach.HoldsHostLocation(folder_.File("c")));
  EXPECT_FALSE(reach.HoldsHostLocation("ftp/bob"));

  RDomainReach all;
  all.AddRule("\\|RP");
  EXPECT_TRUE(all.Everything());
  EXPECT_EQ(all.FolderHolding("C:\\ftp\\x"), "");
  EXPECT_TRUE(all.HoldsHostLocation(folder_.File("c/private/x.txt")));
}

}  // namespace
