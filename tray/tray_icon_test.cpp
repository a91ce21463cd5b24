/*
 * Checks RTrayIcon against a RecordingShell: which calls a change causes, where clicks end up and
 * how long tooltips are cut. Each test drives the icon through its setters or through the listener
 * the icon gave the shell, then compares the recorded calls, menus or posted messages.
 */
#include "tray/tray_icon.h"

#include <gtest/gtest.h>

#include <QMenu>

#include "tray/recording_shell.h"
#include "common/desktop/test_application.h"

namespace tray {
namespace {

// Each test gets a new fixture and so an empty call list. Icons are locals of the test bodies, so
// they are gone before shell_, which their destructors still call.
class TrayIconTest : public ::testing::Test {
 protected:
  // The tests build QMenu widgets, which need an application object first.
  void SetUp() override { desktop::TestApplication(); }
  RecordingShell shell_;
  std::vector<std::uint32_t> posted_;
  std::function<void(std::uint32_t)> post_ = [this](std::uint32_t m) { posted_.push_back(m); };
};

// Every setter is called twice with the same value, and only the first of each pair may reach the
// shell. The inner block ends the icon's life so that the destructor's calls can be checked too.
TEST_F(TrayIconTest, ShellHearsOnlyOfRealChanges) {
  std::uint32_t id = 0;
  {
    RTrayIcon icon("TrayNormIcon", shell_, post_);
    id = icon.id();
    // The id is read from the icon, not assumed, because the counter runs on through the whole
    // process and other tests may have taken ids before.
    const std::string n = std::to_string(id);
    EXPECT_EQ(shell_.calls, std::vector<std::string>{"add " + n + " TrayNormIcon ''"});
    icon.SetTip("Velto Stopped");
    icon.SetTip("Velto Stopped");
    icon.SetIcon("TrayStoppedIcon");
    icon.SetIcon("TrayStoppedIcon");
    icon.SetTip("");  // a real change: the tooltip is cleared
    EXPECT_EQ(shell_.calls, (std::vector<std::string>{"add " + n + " TrayNormIcon ''",
                                                      "modify " + n + " TrayNormIcon 'Velto Stopped'",
                                                      "modify " + n + " TrayStoppedIcon 'Velto Stopped'",
                                                      "modify " + n + " TrayStoppedIcon ''"}));
    // A shell that lost the icon takes it back as new.
    shell_.refuseNext = true;
    // The refused change is recorded as "modify" and then followed by an "add" with the same
    // record, so the last call is the addition. The switch works once, which lets that addition
    // succeed.
    icon.SetIcon("TrayUserIcon");
    EXPECT_EQ(shell_.calls.back(), "add " + n + " TrayUserIcon ''");
    EXPECT_TRUE(shell_.visible);
  }
  // The destructor takes the icon out first and then clears the listener.
  EXPECT_EQ(shell_.calls.back(), "delete " + std::to_string(id));
  EXPECT_FALSE(shell_.listener) << "no mouse messages for a deleted icon";
  RTrayIcon next("TrayNormIcon", shell_, post_);
  EXPECT_EQ(next.id(), id + 1) << "each icon its own ID";
}

TEST_F(TrayIconTest, ClicksOpenTheirMenusAndDoubleClicksReachTheOwner) {
  RTrayIcon icon("TrayNormIcon", shell_, post_);
  QMenu right, left;
  // Calling the listener directly plays a click as the shell would report it.
  shell_.listener(icon.id(), kMouseLeftDown);
  shell_.listener(icon.id(), kMouseRightDown);
  shell_.listener(icon.id(), kMouseLeftDoubleClick);
  EXPECT_TRUE(shell_.menus.empty()) << "no menus set";
  EXPECT_TRUE(posted_.empty()) << "no double-click message set";

  icon.SetRightMenu(&right);
  icon.SetDblClickMessage(1025);
  shell_.listener(icon.id(), kMouseLeftDown);
  shell_.listener(icon.id(), kMouseRightDown);
  shell_.listener(icon.id(), kMouseLeftDoubleClick);
  shell_.listener(icon.id() + 7, kMouseLeftDoubleClick);  // another icon's
  shell_.listener(icon.id(), 512);                         // mouse move
  // The left click adds nothing, as no left menu is set and the right one does not stand in for
  // it. The foreign id and the mouse move leave no trace either.
  EXPECT_EQ(shell_.menus, std::vector<QMenu*>{&right});
  EXPECT_EQ(posted_, std::vector<std::uint32_t>{1025});
  icon.SetLeftMenu(&left);
  shell_.listener(icon.id(), kMouseLeftDown);
  EXPECT_EQ(shell_.menus.back(), &left);
}

// The cases cover a text that fits, exactly 63 characters, 64 without a blank, a cut inside a
// number and a cut just before the limit. In the long "Velto Offline" text the last blank in reach
// is at index 61, so the record ends after "Users" and the fourth number goes as a whole.
TEST_F(TrayIconTest, LongTooltipsAreCutBetweenWords) {
  const struct {
    std::string tip;
    std::string record;
  } cases[] = {
      {"Velto Online: 12.34 KBps 7 Socks 3 Users 1 Xfers", "Velto Online: 12.34 KBps 7 Socks 3 Users 1 Xfers"},
      {std::string(63, 'x'), std::string(63, 'x')},
      {std::string(64, 'x'), std::string(63, 'x')},
      {"Velto Offline: 4194304 KBps 4294967295 Socks 4294967295 Users 4294967295 Xfers",
       "Velto Offline: 4194304 KBps 4294967295 Socks 4294967295 Users"},
      {std::string(62, 'x') + " yy", std::string(62, 'x')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RecordTip(c.tip), c.record) << c.tip;
    EXPECT_LE(RecordTip(c.tip).size(), kMaxTipLength);
  }
  RTrayIcon icon("TrayNormIcon", shell_, post_);
  icon.SetTip(cases[3].tip);
  EXPECT_EQ(shell_.shown.tip, cases[3].record);
  icon.SetTip(cases[3].tip);
  // The two calls are the constructor's add and the first SetTip's modify. Comparing the new text
  // with the cut one would find a difference and send a third.
  EXPECT_EQ(shell_.calls.size(), 2u) << "the full text is what is compared";
}

}  // namespace
}  // namespace tray
