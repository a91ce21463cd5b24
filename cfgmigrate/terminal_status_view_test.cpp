/*
 * Runs TerminalStatusView on string streams, with the interactive flag given by hand, and checks
 * what it writes. Breaks are real signals raised in the test's own process, each after Open, once
 * the view holds the watch that TakeEscape reads.
 */
#include "cfgmigrate/terminal_status_view.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

namespace {

StatusState State(const char* phase, const char* item, const char* task, const char* overall) {
  StatusState s;
  s.line[0] = phase;
  s.line[1] = item;
  s.percent[0] = task;
  s.percent[1] = overall;
  return s;
}

TEST(TerminalStatusView, OffATerminalEachPhaseIsOneLine) {
  std::ostringstream out;
  std::istringstream in;
  TerminalStatusView view(out, in, false);
  ASSERT_TRUE(view.Open());
  view.Show(State("Initializing...", "", "0%", "0%"));
  view.Show(State("Reading", "a (1/2)", "50%", "10%"));
  view.Show(State("Reading", "b (2/2)", "100%", "10%"));
  view.ShowError("Error converting v2 INI data");
  view.Close();
  // The second "Reading" adds nothing, since only a changed phase is written; items and
  // percentages do not appear off a terminal.
  EXPECT_EQ(out.str(), "Initializing...\nReading\nConversion Error: Error converting v2 INI data\n");
}

TEST(TerminalStatusView, OnATerminalTheLineIsRedrawnInPlaceAndKeptShort) {
  std::ostringstream out;
  std::istringstream in;
  TerminalStatusView view(out, in, true);
  ASSERT_TRUE(view.Open());
  view.Show(State("Reading", std::string(200, 'n').c_str(), "50%", "10%"));
  const std::string shown = out.str();
  ASSERT_EQ(shown.rfind("\r\x1b[K", 0), 0u);
  // Skips the four bytes of the erase sequence, which take up no column.
  const std::string line = shown.substr(4);
  // The text has 208 characters and the bars 23: "..." plus the last 53 characters plus the bars
  // make exactly 79.
  EXPECT_LE(line.size(), 79u);
  EXPECT_EQ(line.rfind("...nnn", 0), 0u) << line;
  EXPECT_NE(line.find("nnn  task 50%  overall 10%"), std::string::npos) << line;
  view.Close();
  EXPECT_EQ(out.str().substr(shown.size()), "\r\x1b[K");  // the line goes away
}

TEST(TerminalStatusView, CtrlCAsksAndTerminationDoesNot) {
  struct Case {
    const char* answer;
    bool cancel;
  } cases[] = {{"y\n", true}, {" YES \n", true}, {"n\n", false}, {"\n", false}, {"", false}};
  // " YES " passes after trimming and upper-casing; an empty line and the end of input both count
  // as No.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("answer '") + c.answer + "'");
    std::ostringstream out;
    std::istringstream in(c.answer);
    TerminalStatusView view(out, in, true);
    ASSERT_TRUE(view.Open());
    EXPECT_FALSE(view.TakeEscape());
    ::raise(SIGINT);
    ASSERT_TRUE(view.TakeEscape());
    EXPECT_EQ(view.AskCancel(), c.cancel);
    EXPECT_NE(out.str().find("Are you sure you want to cancel? [y/N] "), std::string::npos);
    view.Close();
  }
  std::ostringstream out;
  std::istringstream in("n\n");
  TerminalStatusView view(out, in, true);
  ASSERT_TRUE(view.Open());
  ::raise(SIGTERM);
  ASSERT_TRUE(view.TakeEscape());
  EXPECT_TRUE(view.AskCancel());
  // Neither a question nor an erase sequence was written, and the "n" waiting in the input was not
  // consulted.
  EXPECT_EQ(out.str(), "");
  view.Close();
}

TEST(TerminalStatusView, WithoutATerminalToAnswerCtrlCStands) {
  std::ostringstream out;
  std::istringstream in("n\n");
  TerminalStatusView view(out, in, false);
  ASSERT_TRUE(view.Open());
  ::raise(SIGINT);
  ASSERT_TRUE(view.TakeEscape());
  // The false given above also turns off asking, so the request stands although an "n" could be
  // read.
  EXPECT_TRUE(view.AskCancel());
  view.Close();
}

}  // namespace
