/*
 * Checks log-on entries by writing them and reading the resulting text back from disk. The fixture
 * points XDG_CONFIG_HOME at a temporary folder, so entries land there and not in the real
 * autostart folder. The text is compared byte for byte, so a change in key order or quoting shows
 * up here.
 */
#include "platform/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/private_file.h"
#include "platform/test_folder.h"

namespace plat {
namespace {

class AutoStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path().empty());
    setenv("XDG_CONFIG_HOME", folder_.File("config").c_str(), 1);
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  std::string Entry(const std::string& name) {
    std::string text;
    return ReadPrivateFile(folder_.File("config/autostart/" + name + ".desktop"), &text) ? text : "<none>";
  }

  TestFolder folder_;
};

TEST_F(AutoStartTest, WritesReplacesAndDeletesTheEntry) {
  ASSERT_TRUE(SetAutoStartEntry("VeltoTrayIcon", "/opt/velto/VeltoTray"));
  EXPECT_EQ(Entry("VeltoTrayIcon"),
            "[Desktop Entry]\nType=Application\nName=VeltoTrayIcon\n"
            "Exec=\"/opt/velto/VeltoTray\"\nNoDisplay=true\n");
  ASSERT_TRUE(SetAutoStartEntry("VeltoTrayIcon", "/srv/VeltoTray"));
  EXPECT_NE(Entry("VeltoTrayIcon").find("Exec=\"/srv/VeltoTray\"\n"), std::string::npos);
  EXPECT_TRUE(DeleteAutoStartEntry("VeltoTrayIcon"));
  EXPECT_EQ(Entry("VeltoTrayIcon"), "<none>");
  EXPECT_TRUE(DeleteAutoStartEntry("VeltoTrayIcon")) << "nothing to delete is no failure";
}

TEST_F(AutoStartTest, PathsAreQuotedForTheLauncherAndBadOnesRefused) {
  // A launcher that reads the entry gets exactly this one argument back:
  // no expansion of $HOME, %f or backquotes, no split at the blank.
  ASSERT_TRUE(SetAutoStartEntry("x", "/opt/my dir/$HOME`id`%f\"q\\b"));
  // Two layers of escaping meet here: the entry's string escapes and the quoting inside Exec. In
  // the file, $, the backquote and the quote each get two backslashes in front, one backslash
  // becomes four, and % is doubled so that %f is no field code.
  EXPECT_NE(Entry("x").find("Exec=\"/opt/my dir/\\\\$HOME\\\\`id\\\\`%%f\\\\\"q\\\\\\\\b\"\n"),
            std::string::npos)
      << Entry("x");
  EXPECT_FALSE(SetAutoStartEntry("y", "/opt/a\nExec=/bin/evil")) << "a line break adds a key";
  EXPECT_FALSE(SetAutoStartEntry("y", "relative/VeltoTray"));
  EXPECT_FALSE(SetAutoStartEntry("../y", "/opt/VeltoTray"));
  EXPECT_FALSE(SetAutoStartEntry("", "/opt/VeltoTray"));
  // Neither refused call for y may leave a file behind.
  EXPECT_EQ(Entry("y"), "<none>");
}

TEST_F(AutoStartTest, FolderFromTheEnvironment) {
  EXPECT_EQ(AutoStartFolder(), folder_.File("config/autostart"));
  unsetenv("XDG_CONFIG_HOME");
  const char* home = getenv("HOME");
  // Copied before HOME is overwritten, since setenv may invalidate the pointer from getenv; home
  // itself is later only tested for null.
  const std::string saved = home != nullptr ? home : "";
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(AutoStartFolder(), "/home/someone/.config/autostart");
  setenv("HOME", "relative", 1);
  EXPECT_EQ(AutoStartFolder(), "");
  EXPECT_FALSE(SetAutoStartEntry("VeltoTrayIcon", "/opt/velto/VeltoTray"));
  if (home != nullptr) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
}

}  // namespace
}  // namespace plat
