/*
 * Covers the command line at two levels: how a single argument is classed, and what a whole line
 * adds up to. The first test puts each argument to IsSwitch and to SwitchIs with all three
 * letters. The second builds an argv and compares every field of the parsed line. Some arguments
 * appear in both because the answers differ: "/s?" is the switch S by its first letter, yet the
 * parser refuses it as it is not the start of "stop".
 */
#include "server/runtime/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(CommandLineTest, SwitchesAndPaths) {
  struct Case {
    const char* arg;
    bool isSwitch;
    char letter;  // the switch it is, or 0
  } cases[] = {
      {"/s", true, 'S'},          {"-S", true, 'S'},       {"-Stop", true, 'S'},
      {"/i", true, 'I'},          {"-Install", true, 'I'}, {"/V", true, 'V'},
      {"-v", true, 'V'},          {"/x", true, 0},         {"-", true, 0},
      {"/Stop", true, 'S'},       {"/Install", true, 'I'},
      // The usual asks for help are switches, never a file named '?' in /.
      {"/?", true, 0},            {"-?", true, 0},         {"--help", true, 0},
      {"/??", true, 0},           {"/s?", true, 'S'},
      // '/' and anything but letters is an absolute path, the settings file.
      {"/velto.ini", false, 0},   {"/v.ini", false, 0},    {"/s1", false, 0},
      {"/srv/velto/a.ini", false, 0}, {"/stop/x", false, 0}, {"/", false, 0},
      {"/1", false, 0},           {"/?/a.ini", false, 0},  {"VeltoDaemon.ini", false, 0},
      {"", false, 0},             {"s", false, 0},         {"?", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSwitch(c.arg), c.isSwitch) << c.arg;
    // Asking for each letter also proves that an argument does not answer to a second one.
    for (char letter : {'S', 'I', 'V'})
      EXPECT_EQ(SwitchIs(c.arg, letter), c.letter == letter) << c.arg << " " << letter;
  }
}

TEST(CommandLineTest, WholeLines) {
  // Holds one line without the program name, and the result it must parse to. "-st" acts because
  // it ends while still matching "stop"; "-stat" fails at its 'a', and "-stopped" has letters left
  // when the word is over.
  struct Case {
    std::vector<std::string> args;
    DaemonAction action;
    bool showLog;
    const char* settingsPath;  // or nullptr
    const char* refused;       // or nullptr
  } cases[] = {
      {{}, DaemonAction::kRun, false, nullptr, nullptr},
      {{"/V", "/etc/velto.ini"}, DaemonAction::kRun, true, "/etc/velto.ini", nullptr},
      {{"a.ini", "-verbose"}, DaemonAction::kRun, true, "a.ini", nullptr},
      {{"-Stop"}, DaemonAction::kStop, false, nullptr, nullptr},
      {{"/i", "/s"}, DaemonAction::kInstall, false, nullptr, nullptr},
      {{"/s", "-Install"}, DaemonAction::kStop, false, nullptr, nullptr},
      {{"/I", "a.ini"}, DaemonAction::kInstall, false, "a.ini", nullptr},
      {{"/V", "a.ini", "b.ini"}, DaemonAction::kRun, true, "a.ini", nullptr},  // the first names it
      // Anything unknown stops the whole line, wherever it stands.
      {{"--help"}, DaemonAction::kUsage, false, nullptr, "--help"},
      {{"-h"}, DaemonAction::kUsage, false, nullptr, "-h"},
      {{"-?"}, DaemonAction::kUsage, false, nullptr, "-?"},
      {{"/?"}, DaemonAction::kUsage, false, nullptr, "/?"},
      {{"-"}, DaemonAction::kUsage, false, nullptr, "-"},
      {{"/I", "-x"}, DaemonAction::kUsage, false, nullptr, "-x"},
      {{"-x", "/S"}, DaemonAction::kUsage, false, nullptr, "-x"},
      // A longer word acts only as the start of the switch's own word: a
      // word meant otherwise never stops or installs anything.
      {{"-status"}, DaemonAction::kUsage, false, nullptr, "-status"},
      {{"/STATUS", "a.ini"}, DaemonAction::kUsage, false, nullptr, "/STATUS"},
      {{"-status", "/S"}, DaemonAction::kUsage, false, nullptr, "-status"},
      {{"-st"}, DaemonAction::kStop, false, nullptr, nullptr},
      {{"/inst"}, DaemonAction::kInstall, false, nullptr, nullptr},
      {{"-stat"}, DaemonAction::kUsage, false, nullptr, "-stat"},
      {{"-statuses"}, DaemonAction::kUsage, false, nullptr, "-statuses"},
      {{"-start"}, DaemonAction::kUsage, false, nullptr, "-start"},
      {{"/Shutdown"}, DaemonAction::kUsage, false, nullptr, "/Shutdown"},
      {{"-stopped"}, DaemonAction::kUsage, false, nullptr, "-stopped"},
      {{"/s?"}, DaemonAction::kUsage, false, nullptr, "/s?"},
      {{"-info"}, DaemonAction::kUsage, false, nullptr, "-info"},
      {{"/Installer"}, DaemonAction::kUsage, false, nullptr, "/Installer"},
  };
  for (const Case& c : cases) {
    // Parsing starts at index 1, so a program name has to fill index 0. An empty row then gives
    // argc 1 and the default result.
    std::vector<char*> argv{const_cast<char*>("VeltoDaemon")};
    // These pointers lead into c.args, as do settingsPath and refused in the result, so the
    // strings must stay unchanged until the checks are done.
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    const DaemonCommandLine line = ParseDaemonCommandLine(static_cast<int>(argv.size()), argv.data());
    const std::string shown = ::testing::PrintToString(c.args);
    EXPECT_EQ(line.action, c.action) << shown;
    EXPECT_EQ(line.showLog, c.showLog) << shown;
    // EXPECT_STREQ takes two null pointers as equal and a null as different from "", so the
    // nullptr rows check that the field was never set.
    EXPECT_STREQ(line.settingsPath, c.settingsPath) << shown;
    EXPECT_STREQ(line.refused, c.refused) << shown;
  }
}

}  // namespace
