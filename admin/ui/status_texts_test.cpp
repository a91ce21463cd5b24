/*
 * Checks the status bar texts against literal strings, one table of cases for each test. The
 * expected words are English, so the tests also depend on the texts that UiText returns. Each
 * table mixes ordinary values with the edges where the code takes another branch, and a failing
 * case prints its input or its title.
 */
#include "admin/ui/status_texts.h"

#include <gtest/gtest.h>

namespace adminui {
namespace {

TEST(StatusTextsTest, FormatKBpsCutsToFiveCharacters) {
  struct Case {
    std::uint32_t bytes;
    const char* text;
  };
  // The cases cover each length before cutting: "0.977" has five characters and stays, "12.340"
  // has six and "100.000" seven, both cut to five, and "1024.000" has eight and loses four. The
  // largest 32-bit value shows that seven whole digits survive.
  const Case cases[] = {
      {0, "0.000"},          {1000, "0.977"},          {12636, "12.34"},      {102400, "100.0"},
      {1048576, "1024"},    {12345678, "12056"},      {4294967295u, "4194303"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatKBps(c.bytes, false).toStdString(), c.text) << c.bytes;
  }
  EXPECT_EQ(FormatKBps(1000, true).toStdString(), "0.977 kBps");
}

TEST(StatusTextsTest, PanelsFollowTheFigures) {
  struct Case {
    StatusFigures figures;
    const char* panels[4];
    const char* title;
  };
  // Default figures count as cleared and give blanks and a bare caption. The second case has both
  // directions and a user limit; the third sets bandwidthDown and maxUsers to -1, which removes
  // the direction words and the limit.
  const Case cases[] = {
      {StatusFigures{}, {" ", " ", " ", " "}, "Velto Administrator - office"},
      {{.cleared = false, .bandwidthUp = 1264, .bandwidthDown = 12636, .maxSockets = 500, .maxUsers = 20,
        .curSockets = 7, .anonUsers = 1, .totalUsers = 3, .transfers = 2},
       {"Down: 12.34 kBps / Up: 1.234 kBps", "7 of 500 Sockets", "3 (1) of 20 Users", "2 Xfers"},
       "Velto Administrator - office - Down: 12.34 kBps / Up: 1.234 kBps, 7 of 500 Sockets, 3 (1) of 20 Users, 2 Xfers"},
      {{.cleared = false, .bandwidthUp = 12345678, .bandwidthDown = -1, .maxSockets = 1, .maxUsers = -1,
        .curSockets = 0, .anonUsers = 0, .totalUsers = 5, .transfers = 0},
       {"12056 kBps", "0 of 1 Sockets", "5 (0) Users", "0 Xfers"},
       "Velto Administrator - office - 12056 kBps, 0 of 1 Sockets, 5 (0) Users, 0 Xfers"},
  };
  for (const Case& c : cases) {
    const QStringList panels = StatusPanelTexts(c.figures);
    // Stops the test here on a wrong count, since the loop below indexes four entries.
    ASSERT_EQ(panels.size(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(panels[i].toStdString(), c.panels[i]) << c.title;
    EXPECT_EQ(StatusTitle(QStringLiteral("Velto Administrator - office"), c.figures).toStdString(), c.title);
  }
}

TEST(StatusTextsTest, ConnectionStateNamesTheServerAndLevel) {
  struct Case {
    int state;
    int level;
    const char* text;
  };
  // The level matters only when logged in: level 0 then gives the plain text, and a closed
  // connection stays empty even with level 1. The bare 9 checks that this state also shows the
  // administrator's role.
  const Case cases[] = {
      {kConnConnecting, 0, "office   [Connecting...]"},
      {kConnConnected, 0, "office   [Connected...]"},
      {kConnUserSent, 0, "office   [Sending user name...]"},
      {kConnPasswordSent, 0, "office   [Sending password...]"},
      {kConnMaintenanceAsked, 0, "office   [Switching to maintenance mode...]"},
      {kConnLoggedIn, 1, "office   [System Administrator]"},
      {kConnLoggedIn, 2, "office   [Group Administrator]"},
      {9, 3, "office   [Domain Administrator]"},
      {kConnLoggedIn, 4, "office   [Read-only Administrator]"},
      {kConnLoggedIn, 0, "office   [Logged in]"},
      {kConnClosed, 1, ""},
      {kConnNone, 0, ""},
      {kConnFailed, 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConnectionStatusText("office", c.state, c.level).toStdString(), c.text) << c.state << "/" << c.level;
}

}  // namespace
}  // namespace adminui
