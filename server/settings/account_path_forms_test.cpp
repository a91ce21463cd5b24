/*
 * Checks which path RulePathOf takes from an access rule, and the exact note UnreachablePathNote
 * gives for a path the drive table cannot map. Each case states its table as text, since the
 * advice depends on which drives are mapped. Notes are compared as whole strings, so a change of
 * wording in the function has to be made here too.
 */
#include "server/settings/account_path_forms.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(AccountPathFormsTest, RulePathOfLeavesOutNamesAndTheRuleOnEverything) {
  struct Case {
    const char* rule;
    const char* path;
  };
  // An empty path marks rules with no folder to look up: *.tmp has no slash, and a lone slash of
  // either kind stands for everything. The last rule has no '|' and comes back whole.
  const Case cases[] = {
      {"C:\\srv\\ftp|RL", "C:\\srv\\ftp"}, {"/srv/ftp/bob|RWL", "/srv/ftp/bob"}, {"*.tmp|", ""},
      {"\\|RWAMLCDP", ""},                 {"/|RL", ""},                         {"", ""},
      {"\\\\host\\pub\\x", "\\\\host\\pub\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(RulePathOf(c.rule), c.path) << c.rule;
}

TEST(AccountPathFormsTest, APathNoDriveOrShareReachesIsToldWithTheFormToWrite) {
  const plat::DriveTable drives = plat::DriveTable::Parse("C=/;D=/srv/data;\\\\host\\pub=/mnt/pub");
  const std::string anyDrive =
      "write it on a drive or share of the drive table in force (C: is /, D: is /srv/data)";
  struct Case {
    const char* path;
    std::string form;  // empty: a drive or share reaches it, nothing is told
  };
  // C: (/) and D: (/srv/data) both hold /srv/data/bob; D: has the longer folder, so the rest after
  // it gives D:\bob. /srv/database begins with the same text, but a 'b' follows where a slash is
  // needed, so only C: holds it.
  const Case cases[] = {
      {"C:\\srv\\ftp\\bob", ""},
      {"c:/srv/ftp/bob", ""},
      {"D:\\x\\*.tmp", ""},
      {"\\\\host\\pub\\x", ""},
      {"/srv/ftp/bob", "write it in drive form: C:\\srv\\ftp\\bob"},
      {"\\srv\\ftp\\bob", "write it in drive form: C:\\srv\\ftp\\bob"},
      {"/srv/data/bob", "write it in drive form: D:\\bob"},  // the deepest drive holding it
      {"/srv/database", "write it in drive form: C:\\srv\\database"},
      {"E:\\srv\\ftp", anyDrive},  // a drive the table does not map
      {"\\\\other\\share\\x", anyDrive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<std::string> note = UnreachablePathNote(drives, "User bob", "HomeDir", c.path);
    if (c.form.empty()) {
      EXPECT_FALSE(note.has_value()) << *note;
      continue;
    }
    // ASSERT leaves the test here when there is no note, so the line below does not dereference an
    // empty optional.
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(*note, "User bob: HomeDir " + std::string(c.path) +
                         " names no drive or share, so the account reaches nothing there; " + c.form);
  }
}

// Where no drive holds a host path, no example drive path is offered (it
// would name another folder wherever C: is not "/"): the drives in force
// are named instead.
TEST(AccountPathFormsTest, AHostPathNoDriveHoldsNamesTheDrivesInForce) {
  struct Case {
    const char* table;
    const char* path;
    const char* form;
  };
  // The third path is the parent of the C: folder, so C: does not hold it. A table with only a
  // share lists no drive, even for a path inside the share's folder. Q:\ftp is not a host path, so
  // it gets the shorter wording.
  const Case cases[] = {
      {"C=/srv/velto/c;D=/data", "/srv/ftp/bob",
       "no drive of the drive table in force holds /srv/ftp/bob (C: is /srv/velto/c, D: is /data): map a drive to a "
       "folder holding it in the drive table file of these settings (with the server stopped), then write it in "
       "that drive's form"},
      {"C=/srv/velto/c;D=/data", "/data/ftp/bob", "write it in drive form: D:\\ftp\\bob"},
      {"C=/srv/velto/c", "/srv/velto", "no drive of the drive table in force holds /srv/velto (C: is /srv/velto/c): "
                                      "map a drive to a folder holding it in the drive table file of these settings "
                                      "(with the server stopped), then write it in that drive's form"},
      {"\\\\host\\pub=/mnt/pub", "/mnt/pub/x",
       "no drive of the drive table in force holds /mnt/pub/x (no drive is mapped): map a drive to a folder holding "
       "it in the drive table file of these settings (with the server stopped), then write it in that drive's "
       "form"},
      {"C=/srv/velto/c", "Q:\\ftp",
       "write it on a drive or share of the drive table in force (C: is /srv/velto/c)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " " + c.path);
    const std::optional<std::string> note =
        UnreachablePathNote(plat::DriveTable::Parse(c.table), "User bob", "HomeDir", c.path);
    ASSERT_TRUE(note.has_value());
    EXPECT_EQ(*note, "User bob: HomeDir " + std::string(c.path) +
                         " names no drive or share, so the account reaches nothing there; " + c.form);
  }
}

}  // namespace
