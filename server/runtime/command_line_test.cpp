#include "server/runtime/command_line.h"

#include <gtest/gtest.h>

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
      // '/' and anything but letters is an absolute path, the settings file.
      {"/velto.ini", false, 0},   {"/v.ini", false, 0},    {"/s1", false, 0},
      {"/srv/velto/a.ini", false, 0}, {"/stop/x", false, 0}, {"/", false, 0},
      {"/1", false, 0},           {"VeltoDaemon.ini", false, 0}, {"", false, 0},
      {"s", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSwitch(c.arg), c.isSwitch) << c.arg;
    for (char letter : {'S', 'I', 'V'})
      EXPECT_EQ(SwitchIs(c.arg, letter), c.letter == letter) << c.arg << " " << letter;
  }
}

}  // namespace
