/*
 * Checks how raw counter figures become what the tray shows: the rate text, the tooltip, the icon
 * and which menu commands are enabled. The running cases go through RunningView with a filled
 * counter block; the stopped case goes through StoppedView, which needs no figures.
 */
#include "tray/tray_status.h"

#include <gtest/gtest.h>

namespace tray {
namespace {

// The rate is bytes divided by 1024, with fewer decimals as it grows. 1 byte (0.00098) must show
// as 0.001, yet 123456 (120.5625) is cut to 120.5 and 1023999 stays at 999.9 instead of becoming
// 1000.
TEST(TrayStatusTest, RateTexts) {
  const struct {
    std::uint32_t bytes;
    const char* text;
  } cases[] = {
      {0, "0.000"},        {1, "0.001"},          {512, "0.500"},      {12640, "12.34"},
      {10240, "10.00"},    {123456, "120.5"},     {1023999, "999.9"},  {1024000, "1000"},
      {1264000, "1234"},   {10240000, "10000"},   {4294967295u, "4194303"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTrayRate(c.bytes), c.text) << c.bytes;
}

TEST(TrayStatusTest, FiguresToTooltipAndIcon) {
  struct Figures {
    std::uint32_t bandwidth, sockets, users, uploads, downloads, offline;
  };
  // Any nonzero offline figure counts as offline, hence the row with 7. In the last row 0xffffffff
  // + 1 wraps to 0 in 32 bits, so the icon falls back to the one for users.
  const struct {
    Figures f;
    const char* tip;
    const char* icon;
  } cases[] = {
      {{12640, 7, 3, 0, 1, 0}, "Velto Online: 12.34 KBps 7 Socks 3 Users 1 Xfers", kIconTrans},
      {{0, 2, 0, 0, 0, 0}, "Velto Online: 0.000 KBps 2 Socks 0 Users 0 Xfers", kIconNorm},
      {{0, 4, 2, 0, 0, 0}, "Velto Online: 0.000 KBps 4 Socks 2 Users 0 Xfers", kIconUser},
      {{0, 4, 2, 0, 0, 1}, "Velto Offline: 0.000 KBps 4 Socks 2 Users 0 Xfers", kIconUserOffline},
      {{0, 2, 0, 0, 0, 7}, "Velto Offline: 0.000 KBps 2 Socks 0 Users 0 Xfers", kIconNormOffline},
      {{2048, 6, 1, 1, 0, 1}, "Velto Offline: 2.000 KBps 6 Socks 1 Users 1 Xfers", kIconTransOffline},
      // A transfer counts before users; the sum of both directions wraps.
      {{1264000, 9, 0, 2, 3, 0}, "Velto Online: 1234 KBps 9 Socks 0 Users 5 Xfers", kIconTrans},
      {{0, 1, 1, 0xffffffffu, 1, 0}, "Velto Online: 0.000 KBps 1 Socks 1 Users 0 Xfers", kIconUser},
  };
  for (const auto& c : cases) {
    RPerfCountBlock block{};
    block.bandwidthBytesPerSecond = c.f.bandwidth;
    block.socketsAlive = c.f.sockets;
    block.currentSessions = c.f.users;
    block.uploadsInProgress = c.f.uploads;
    block.downloadsInProgress = c.f.downloads;
    block.serverOffline = c.f.offline;
    block.sessionsStarted = 99;  // figures the tray does not show
    block.maxSockets = 1000;
    const TrayView view = RunningView(block);
    EXPECT_EQ(view.tip, c.tip);
    EXPECT_STREQ(view.icon, c.icon) << c.tip;
    EXPECT_FALSE(view.startEnabled);
    EXPECT_TRUE(view.stopEnabled);
  }
}

// Stop stays disabled in both passes; only Start follows the argument.
TEST(TrayStatusTest, Stopped) {
  for (bool canStart : {true, false}) {
    const TrayView view = StoppedView(canStart);
    EXPECT_EQ(view.tip, "Velto Stopped");
    EXPECT_STREQ(view.icon, kIconStopped);
    EXPECT_EQ(view.startEnabled, canStart);
    EXPECT_FALSE(view.stopEnabled);
  }
}

}  // namespace
}  // namespace tray
