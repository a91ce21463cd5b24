#include "platform/console.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace plat {
namespace {

TEST(ConsoleBreakWatch, SignalsArePolledNotFatalAndHandlersComeBack) {
  {
    ConsoleBreakWatch watch;
    EXPECT_EQ(watch.Take(), ConsoleBreak::kNone);
    ::raise(SIGINT);
    EXPECT_EQ(watch.Take(), ConsoleBreak::kInterrupt);
    EXPECT_EQ(watch.Take(), ConsoleBreak::kNone);  // taken once
    // A termination outranks an interrupt that came before or after it.
    ::raise(SIGINT);
    ::raise(SIGTERM);
    ::raise(SIGINT);
    EXPECT_EQ(watch.Take(), ConsoleBreak::kTerminate);
  }
  struct sigaction now {};
  ::sigaction(SIGINT, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

}  // namespace
}  // namespace plat
