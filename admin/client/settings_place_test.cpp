#include "admin/client/settings_place.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "platform/profile.h"
#include "platform/test_folder.h"

namespace {

constexpr uid_t kAccount = 65534;  // stands in for the service's account

// Where root's VeltoAdmin keeps its settings, for each thing another
// account could have done to the program folder: the file is never one the
// account made or can reach, and root's own list follows it.
TEST(AdminSettingsPathTest, KeptWhereOnlyRootWrites) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant names of another account";
  plat::TestFolder folder;
  const std::string program = folder.File("bin");
  const std::string config = folder.File("config");
  const std::string elsewhere = folder.File("config/velto/VeltoAdmin.ini");
  const std::string rootFile = folder.File("root.conf");
  const std::string kept = "[SERVERS]\nServer1=Remote\n";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const struct {
    const char* what;
    mode_t folderMode;
    std::function<void(const std::string& ini)> plant;
    bool inProgramFolder;
    const char* copied;  // what the file elsewhere holds afterwards
  } cases[] = {
      {"root's folder, no file yet", 0755, [](const std::string&) {}, true, ""},
      {"root's folder, root's file", 0755, [&](const std::string& p) { plat::WriteTestFile(p, kept); }, true, ""},
      {"an empty file the account made first", 0755,
       [&](const std::string& p) {
         plat::WriteTestFile(p, "");
         ASSERT_EQ(::chown(p.c_str(), kAccount, kAccount), 0);
       },
       false, ""},
      {"a link the account made", 0755,
       [&](const std::string& p) { ASSERT_EQ(::symlink(rootFile.c_str(), p.c_str()), 0); }, false, ""},
      {"a folder the account may write, root's file in it", 01775,
       [&](const std::string& p) { plat::WriteTestFile(p, kept); }, false, "[SERVERS]\nServer1=Remote\n"},
      {"a folder the account may write, its file in it", 01775,
       [&](const std::string& p) {
         plat::WriteTestFile(p, "[SERVERS]\nServer1=Planted\n");
         ASSERT_EQ(::chown(p.c_str(), kAccount, kAccount), 0);
       },
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::mkdir(program.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(program.c_str(), c.folderMode), 0);
    plat::WriteTestFile(rootFile, "ROOT\n");
    const std::string ini = program + "/VeltoAdmin.ini";
    c.plant(ini);
    std::string note;
    const std::string path = AdminSettingsPath(program, &note);
    EXPECT_EQ(path, c.inProgramFolder ? ini : elsewhere) << note;
    EXPECT_EQ(note.empty(), c.inProgramFolder) << note;
    if (!c.inProgramFolder) {
      EXPECT_EQ(plat::ReadTestFile(elsewhere), c.copied);
      struct stat st {};
      ASSERT_EQ(::stat(config.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    // The settings are written there as root's, never through the link.
    EXPECT_TRUE(plat::WritePrivateProfileString("GLOBAL", "ShowSplash", "0", path.c_str()));
    EXPECT_EQ(plat::ReadTestFile(rootFile), "ROOT\n");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    ::unlink(ini.c_str());
    ::rmdir(program.c_str());
    ::unlink(elsewhere.c_str());
  }
  // A configuration folder others may write is no place either.
  ASSERT_EQ(::mkdir(program.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(program.c_str(), 01777), 0);
  ASSERT_EQ(::chmod(folder.File("config/velto").c_str(), 0777), 0);
  std::string note;
  EXPECT_EQ(AdminSettingsPath(program, &note), "");
  EXPECT_NE(note.find("No other place"), std::string::npos) << note;
  ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
