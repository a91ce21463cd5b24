/*
 * Table-driven checks of the path text functions, which need no real files. The shape tests run
 * several predicates over the same path, so a row also shows where their rules differ, for
 * instance over '/' or a trailing backslash. The spelling test feeds each result back into
 * StoredPathSpelling, which must leave it unchanged, and compares its length with the input.
 * Failure messages print the path in brackets, so blanks at its ends stay visible.
 */
#include "server/runtime/path_utils.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

TEST(HasDeviceNameTest, Cases) {
  struct Case {
    const char* path;
    bool device;
  };
  // A name counts only at the start of a component and only when its ending fits. In "aux:x" the
  // colon is followed by a letter, in COM12 the name stops after one digit and leaves "2", and in
  // "C:\dir con" the component starts with "dir".
  const Case cases[] = {
      {"con", true},
      {"CON", true},
      {"con.txt", true},
      {"LPT1", true},
      {"aux:", true},
      {"aux:.x", true},
      {"aux:x", false},
      {"C:\\x\\com3\\y", true},
      {"c:\\temp\\lpt1.log", true},
      {"\\\\server\\share\\prn", true},
      {"C:\\\\\\nul\\\\clock$", true},
      {"stdin", true},
      {"StdOut.", true},
      {"STDERR\\", true},
      {"truename", true},
      {"CONFIG.SYS", false},
      {"COM", false},
      {"COM12", false},
      {"COMx", false},
      {"nul", false},
      {"", false},
      {"\\\\\\", false},
      {"C:\\dir\\xcon", false},
      {"C:\\concert\\file", false},
      {"C:\\dir con", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HasDeviceName(c.path), c.device) << "path [" << c.path << "]";
  }
}

TEST(PathShapeTest, ShareAndDriveRoots) {
  struct Case {
    const char* path;
    bool shareRoot;
    bool driveRoot;
    bool wildcard;
    bool full;  // IsDriveOrSharePath
  };
  // IsShareRoot takes backslashes alone and nothing after the share name, while IsDriveOrSharePath
  // takes either separator and any tail; hence "//server/share" and "\\server\share\" are full
  // paths but not share roots. A doubled separator after the server leaves the share name empty,
  // which both refuse.
  const Case cases[] = {
      {"\\\\server\\share", true, false, false, true},
      {"\\\\server\\share\\", false, false, false, true},
      {"\\\\server\\share\\dir", false, false, false, true},
      {"//server/share", false, false, false, true},
      {"\\\\server", false, false, false, false},
      {"\\\\server\\", false, false, false, false},
      {"\\\\server\\\\share", false, false, false, false},
      {"\\\\\\share", false, false, false, false},
      {"C:\\", false, true, false, true},
      {"z:\\", false, true, false, true},
      {"C:", false, false, false, true},
      {"C:\\a", false, false, false, true},
      {"C:/a", false, false, false, true},
      {"C:x", false, false, false, false},
      {"1:\\", false, false, false, false},
      {"C:\\dir\\*", false, false, true, true},
      {"x?", false, false, true, false},
      {"\\srv\\x", false, false, false, false},
      {"srv\\x", false, false, false, false},
      {"/srv/ftp", false, false, false, false},
      {"", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsShareRoot(c.path), c.shareRoot) << "path [" << c.path << "]";
    EXPECT_EQ(IsDriveRoot(c.path), c.driveRoot) << "path [" << c.path << "]";
    EXPECT_EQ(HasWildcard(c.path), c.wildcard) << "path [" << c.path << "]";
    EXPECT_EQ(IsDriveOrSharePath(c.path), c.full) << "path [" << c.path << "]";
  }
}

TEST(PathShapeTest, DotNames) {
  for (const char* dotted : {"C:\\x\\..\\y", "C:/x/./y", ".", "..\\bin", "C:\\x\\..", "\\\\h\\s\\.\\"}) {
    EXPECT_TRUE(HasDotName(dotted)) << dotted;
  }
  // Only a whole name of one or two dots counts, so "..." and dots inside or at the end of a name
  // do not.
  for (const char* plain : {"C:\\x\\y", "C:\\...\\.x\\y.", "", "\\", "a..b"}) EXPECT_FALSE(HasDotName(plain)) << plain;
}

TEST(StoredPathSpellingTest, OneSpellingPerPlace) {
  struct Case {
    const char* path;
    const char* spelled;
  };
  // "C:/d1//.\/private\\" splits into C:, d1, "." and private; the first becomes the root, the dot
  // is dropped and the rest is joined with single backslashes. For a share the root takes two
  // names, so ".." cannot remove the share name. "\C:" is a drive root because it holds a
  // separator, while a bare "C:" is kept as a name. The wildcard rows return before any splitting,
  // so even their "/./" survives.
  const Case cases[] = {
      // The spellings a hand-written file or a row may hold.
      {"C:\\d1\\private", "C:\\d1\\private"},
      {"C:\\d1\\private\\", "C:\\d1\\private"},
      {"C:\\d1\\\\private", "C:\\d1\\private"},
      {"C:\\d1\\.\\private", "C:\\d1\\private"},
      {"C:/d1/private", "C:\\d1\\private"},
      {"C:/d1//.\\/private\\\\", "C:\\d1\\private"},
      {"\\C:\\d1\\private", "C:\\d1\\private"},
      {"/C:/d1/private/", "C:\\d1\\private"},
      {"c:\\D1\\Private", "c:\\D1\\Private"},
      // ".." takes the name before it away, never the root.
      {"C:\\d1\\x\\..\\private", "C:\\d1\\private"},
      {"C:\\d1\\x\\y\\..\\..\\private", "C:\\d1\\private"},
      {"C:\\..\\..\\etc", "C:\\etc"},
      {"C:\\d1\\..", "C:\\"},
      {"\\\\host\\share\\..\\..\\x", "\\\\host\\share\\x"},
      // Roots.
      {"C:\\", "C:\\"},
      {"C:\\\\", "C:\\"},
      {"C:/", "C:\\"},
      {"C:\\.", "C:\\"},
      {"\\C:", "C:\\"},
      {"\\\\host\\share", "\\\\host\\share"},
      {"\\\\host\\share\\", "\\\\host\\share"},
      {"\\\\\\host\\\\share\\x\\", "\\\\host\\share\\x"},
      {"//host/share/x", "\\\\host\\share\\x"},
      {"\\\\host\\", "\\\\host"},
      // What no reader can place stays as written.
      {"", ""},
      {"\\", "\\"},
      {"/", "/"},
      {"\\\\", "\\\\"},
      {"\\x\\..\\..\\y\\", "\\x\\..\\..\\y\\"},
      {"/srv/ftp", "/srv/ftp"},
      {"secret.txt", "secret.txt"},
      {"C:", "C:"},
      {"..", ".."},
      {"..\\bin", "..\\bin"},
      {".\\pub\\", ".\\pub\\"},
      {"~/../shared", "~/../shared"},
      {"C:x\\y", "C:x\\y"},
      // Wildcards are matched as written.
      {"C:\\*\\pub", "C:\\*\\pub"},
      {"C:/d?/./pub/", "C:/d?/./pub/"},
      // Dots, blanks and case inside names stay.
      {"C:\\a.\\...\\ b \\x.txt", "C:\\a.\\...\\ b \\x.txt"},
  };
  for (const Case& c : cases) {
    // The length may stay equal even when the text changes: "\C:" and its result "C:\" are both
    // three characters.
    const std::string spelled = StoredPathSpelling(c.path);
    EXPECT_EQ(spelled, c.spelled) << "path [" << c.path << "]";
    EXPECT_EQ(StoredPathSpelling(spelled), spelled) << "again [" << c.path << "]";
    // A store that held the text holds its spelling.
    EXPECT_LE(spelled.size(), std::string_view(c.path).size()) << "path [" << c.path << "]";
  }
}

}  // namespace
