#include "server/admin/access_screening.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/admin/account_frame.h"

namespace {

using L = MaintenanceLevel;

TEST(AccessScreeningTest, PathWithinMatchesWholeFoldersOnly) {
  struct Row {
    const char* path;
    const char* folder;
    bool within;
  };
  const Row rows[] = {
      {"/srv/team", "/srv/team", true},
      {"/srv/team/sub", "/srv/team", true},
      {"/SRV/Team/sub", "/srv/team", true},
      {"/srv/team/sub", "/srv/team/", true},
      {"C:\\ftp\\team\\sub", "c:\\FTP\\team\\", true},
      {"/srv/team2", "/srv/team", false},
      {"/srv/tea", "/srv/team", false},
      {"/srv/team/../etc", "/srv/team", false},
      {"/srv/team/./x", "/srv/team", false},
      {"/srv/team/..", "/srv/team", false},
      {"/srv/team/x..y", "/srv/team", true},
      {"/srv/team", "", false},
      {"", "/srv/team", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(PathWithin(row.path, row.folder), row.within) << row.path << " in " << row.folder;
  }
}

TEST(AccessScreeningTest, LevelsAnAdministratorMayGive) {
  // Columns: None, System, Group, Domain, ReadOnly.
  struct Row {
    L administrator;
    bool may[5];
  };
  const Row rows[] = {
      {L::System, {true, true, true, true, true}},
      {L::Domain, {true, false, true, true, false}},
      {L::Group, {true, false, true, false, false}},
      {L::ReadOnly, {false, false, false, false, false}},
      {L::None, {false, false, false, false, false}},
      {static_cast<L>(9), {false, false, false, false, false}},
  };
  for (const Row& row : rows) {
    for (int level = 0; level < 5; ++level) {
      EXPECT_EQ(MayGrantLevel(row.administrator, static_cast<L>(level)), row.may[level])
          << static_cast<int>(row.administrator) << " gives " << level;
    }
    EXPECT_FALSE(MayGrantLevel(row.administrator, static_cast<L>(5)));
  }
}

// Whether P on a folder hands on only what the rules give everywhere below.
TEST(AccessScreeningTest, PStaysOnlyWhereARuleWithPThatNothingEarlierCutsIntoDecides) {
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
      // A drive-letter wildcard: the same rule on each drive, every letter.
      {{"?:\\|RWLP"}, "?:\\", true},
      {{"?:\\|RWL"}, "?:\\", false},
      {{"?:\\|RWLP"}, "?:\\ftp\\pub", true},
      {{"?:\\|RWL"}, "?:\\x*", false},                      // a wildcard past the drive
      {{"?:\\|RWLP"}, "?:\\x*", false},
      {{"\\|RLP"}, "?:\\", true},
      {{"?:\\ftp|RLP"}, "C:\\ftp\\pub", true},
      {{"?:\\ftp|RLP"}, "C:\\other", false},
      {{"?:\\ftp|RLP"}, "?:\\ftp", true},
      {{"C:\\|RWLP", "D:\\|RWLP"}, "?:\\", false},           // other drives may come
      {{"C:\\x|", "?:\\|RLP"}, "?:\\", false},              // cut into on one drive
      {{"?:\\x|", "C:\\|RLP"}, "C:\\", false},              // cut into on every drive
      {{"?:\\x|", "?:\\|RLP"}, "C:\\y", true},
      {{"?:\\|", "C:\\|RLP"}, "C:\\y", false},              // refused everywhere first
      {{"?:\\|RLP"}, "\\\\host\\share", false},           // matches no share
      {{"?:\\*|", "?:\\|RLP"}, "?:\\", false},
  };
  for (const Case& c : cases) {
    std::string rules;
    for (const std::string& r : c.rules) rules += r + " ";
    EXPECT_EQ(DecidesAllBelow(c.rules, c.folder), c.all) << rules << "@ " << c.folder;
  }
}


}  // namespace
