/*
 * Checks the text comparison of RDomainFolders through Add and Holds alone, with no hub or
 * accounts. One table runs paths against a drive folder and a share folder, and a second test
 * covers a drive root and an empty set.
 */
#include "server/admin/domain_folders.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DomainFoldersTest, HoldsOnlyPathsBelowAFolder) {
  RDomainFolders folders;
  folders.Add("C:\\ftp\\bob");
  folders.Add("\\\\files\\share\\team\\");
  folders.Add("relative\\folder");  // cannot be placed: adds nothing
  folders.Add("C:ftp");
  struct Case {
    const char* path;
    bool held;
  };
  // "bob2" shows that whole components are compared, not string prefixes, and "C:\ftp" that a
  // parent is not held by its subfolder.
  const Case cases[] = {
      {"C:\\ftp\\bob", true},
      {"c:/FTP/Bob/welcome.txt", true},
      {"C:\\ftp\\bob\\.\\sub\\\\x.log", true},
      {"\\\\FILES\\share\\team\\notes.txt", true},
      {"C:\\ftp\\bob2\\x", false},
      {"C:\\ftp", false},
      {"C:\\ftp\\bob\\..\\alice", false},
      {"C:\\ftp\\bob\\...\\x", false},
      {"C:\\ftp\\bob\\..", false},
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
    EXPECT_EQ(folders.Holds(c.path), c.held);
  }
}

TEST(DomainFoldersTest, NoFoldersHoldNothing) {
  EXPECT_FALSE(RDomainFolders{}.Holds("C:\\"));
  RDomainFolders root;
  // The root is the single component "c:", so it holds whatever can be placed on that drive.
  root.Add("C:\\");
  EXPECT_TRUE(root.Holds("C:\\anything\\at\\all"));
  EXPECT_FALSE(root.Holds("D:\\x"));
}

}  // namespace
