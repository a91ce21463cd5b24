#include "server/runtime/path_utils.h"

#include <gtest/gtest.h>

namespace {

TEST(HasDeviceNameTest, Cases) {
  struct Case {
    const char* path;
    bool device;
  };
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
  };
  const Case cases[] = {
      {"\\\\server\\share", true, false, false},
      {"\\\\server\\share\\", false, false, false},
      {"\\\\server\\share\\dir", false, false, false},
      {"\\\\server", false, false, false},
      {"\\\\server\\", false, false, false},
      {"\\\\\\share", false, false, false},
      {"C:\\", false, true, false},
      {"z:\\", false, true, false},
      {"C:", false, false, false},
      {"C:\\a", false, false, false},
      {"1:\\", false, false, false},
      {"C:\\dir\\*", false, false, true},
      {"x?", false, false, true},
      {"", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsShareRoot(c.path), c.shareRoot) << "path [" << c.path << "]";
    EXPECT_EQ(IsDriveRoot(c.path), c.driveRoot) << "path [" << c.path << "]";
    EXPECT_EQ(HasWildcard(c.path), c.wildcard) << "path [" << c.path << "]";
  }
}

}  // namespace
