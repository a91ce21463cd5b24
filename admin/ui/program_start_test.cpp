/*
 * Checks switch reading against a table, and the closing of running programs against a named event
 * that the test creates itself to play the running program. The wait passed to SignalRunningAdmin
 * counts instead of sleeping, so the tests take no real waiting time and the callback can act as
 * the other program between two waits.
 */
#include "admin/ui/program_start.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "platform/named_event.h"
#include "platform/test_folder.h"

namespace adminui {
namespace {

TEST(ProgramStartTest, SwitchesAreReadLeftToRight) {
  struct Case {
    std::vector<std::string> args;
    bool a, f, n, s;
  };
  // "/" is too short to name a switch, and "x/f" does not begin with a switch mark, so both leave
  // every flag false.
  const Case cases[] = {
      {{}, false, false, false, false},
      {{"-s"}, false, false, false, true},
      {{"/a", "/s"}, false, false, false, true},  // S ends before A is applied
      {{"/s", "/a"}, false, false, false, true},
      {{"/Fx"}, false, true, false, false},
      {{"/"}, false, false, false, false},
      {{"x/f"}, false, false, false, false},
      {{"/n", "/f"}, false, true, true, false},
      {{"-A", "-N"}, true, false, true, false},
      {{"/q", "settings.ini"}, false, false, false, false},
  };
  for (const Case& c : cases) {
    const StartSwitches s = ScanSwitches(c.args);
    std::string input;
    for (const auto& a : c.args) input += a + ' ';
    EXPECT_EQ(s.removeAutoStart, c.a) << input;
    EXPECT_EQ(s.front, c.f) << input;
    EXPECT_EQ(s.noSplash, c.n) << input;
    EXPECT_EQ(s.signal, c.s) << input;
  }
}

// Each test gets a new fixture and with it its own folder, which VELTO_RUNTIME_DIR names while the
// test runs.
class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("VELTO_RUNTIME_DIR", folder.path().c_str(), 1); }
  void TearDown() override { unsetenv("VELTO_RUNTIME_DIR"); }
  plat::TestFolder folder;
};

TEST_F(SignalTest, NoRunningProgramEndsAtOnce) {
  int waits = 0;
  SignalRunningAdmin([&](int) { ++waits; });
  EXPECT_EQ(waits, 0);
}

TEST_F(SignalTest, SetsTheEventAndWaitsUntilTheProgramHasGone) {
  plat::NamedEvent::CreateResult result{};
  int error = 0;
  auto running = plat::NamedEvent::CreateEvent(kAdminEventName, &result, &error);
  ASSERT_TRUE(running);
  int waits = 0;
  SignalRunningAdmin([&](int ms) {
    EXPECT_EQ(ms, 500);
    // The running program sees the request and ends after two waits.
    if (++waits == 2) {
      // Read before the reset, which leaves running empty and drops the program's hold on the
      // event.
      EXPECT_TRUE(running->IsSet());
      running.reset();
    }
  });
  EXPECT_EQ(waits, 2);
}

TEST_F(SignalTest, GivesUpAfterTwelveWaits) {
  plat::NamedEvent::CreateResult result{};
  int error = 0;
  // Held to the end of the test, so only the limit on waits can end the call.
  auto stubborn = plat::NamedEvent::CreateEvent(kAdminEventName, &result, &error);
  ASSERT_TRUE(stubborn);
  int waits = 0;
  SignalRunningAdmin([&](int) { ++waits; });
  EXPECT_EQ(waits, 12);
}

}  // namespace
}  // namespace adminui
