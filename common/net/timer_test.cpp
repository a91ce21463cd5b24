/*
 * Drives RTimer through a fake clock, so time passes only when a test calls Tick, and checks how
 * often and in what order handlers run. A Probe counts its firings, can add its name to the
 * fixture's shared log and then runs an action that may restart, stop or delete timers in the
 * middle of a pass. Expected values are mostly whole ticks rather than milliseconds. The callback
 * test counts through a global instead, and the last test covers when the shared thread timer ends
 * and returns.
 */
#include "common/net/timer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake_clock.h"

namespace {

// A timer that logs its firings by name and runs an optional action.
class Probe : public RTimer {
 public:
  // The log is borrowed and must outlive the Probe; null means firings are only counted.
  Probe(std::string name, std::vector<std::string>* log) : name_(std::move(name)), log_(log) {}
  std::function<void()> onTick;
  int fired = 0;

  void OnTimer() override {
    ++fired;
    if (log_ != nullptr) log_->push_back(name_);
    // This stays last: the action may delete this Probe, so no member may be touched once it
    // returns.
    if (onTick) onTick();
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

class RTimerTest : public ::testing::Test {
 protected:
  // One 316 ms period of the shared thread timer.
  void Tick() {
    // The clock moves before the pump so that the pump finds the thread timer due.
    clock_.Advance(RTimer::kTickMs);
    plat::PumpMessagesForTesting();
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) Tick();
  }

  plat::ScopedFakeClock clock_;  // before any timer: the thread timer runs on it
  std::vector<std::string> log_;
};

TEST_F(RTimerTest, PeriodsConvertAt333MsPerTick) {
  struct Case {
    std::int32_t ms;
    int ticks;  // until the first firing; 0: never
  };
  // The tick count is ms / 333 rounded down, but at least 1 for a positive period: 665 gives 1,
  // 666 gives 2, 1000 gives 3. As a tick lasts 316 ms, a 1000 ms timer fires after 948 ms.
  const Case cases[] = {
      {100, 1}, {332, 1}, {333, 1}, {665, 1}, {666, 2},      {900, 2},  {1000, 3},
      {4000, 12}, {60000, 180}, {1666000, 5003}, {0, 0}, {-1, 0}, {-4000, 0},
  };
  for (const Case& c : cases) {
    Probe p("p", nullptr);
    p.Start(1000);  // a running timer must stop on a bad period too
    p.Start(c.ms);
    // Twenty ticks are enough to expose a leftover 1000 ms timer, which would fire at the third.
    int limit = c.ticks == 0 ? 20 : c.ticks;
    int ticks = 0;
    while (p.fired == 0 && ticks < limit) {
      Tick();
      ++ticks;
    }
    if (c.ticks == 0) {
      EXPECT_EQ(p.fired, 0) << c.ms << " ms";
      continue;
    }
    EXPECT_EQ(p.fired, 1) << c.ms << " ms";
    EXPECT_EQ(ticks, c.ticks) << c.ms << " ms";
    // One tick short of a second full period; for one-tick periods this advances nothing.
    Ticks(c.ticks - 1);
    EXPECT_EQ(p.fired, 1) << c.ms << " ms: early second firing";
    Tick();
    EXPECT_EQ(p.fired, 2) << c.ms << " ms: periodic";
  }
}

TEST_F(RTimerTest, HandlerStartsAndStopsItsOwnTimer) {
  enum class Action { kNone, kStop, kRestartPeriodic, kRestartOneShot };
  struct Case {
    const char* name;
    bool oneShot;
    Action action;
    int firedIn6Ticks;
  };
  // The counts follow the mode the handler leaves behind: a one-shot start from inside the handler
  // gives no further firing, so the count stays 1, while a periodic one keeps the timer running
  // for all 6 ticks.
  const Case cases[] = {
      {"periodic", false, Action::kNone, 6},
      {"one-shot", true, Action::kNone, 1},
      {"periodic stops itself", false, Action::kStop, 1},
      {"periodic restarts periodic", false, Action::kRestartPeriodic, 6},
      {"periodic restarts one-shot", false, Action::kRestartOneShot, 1},
      {"one-shot restarts one-shot", true, Action::kRestartOneShot, 1},
      {"one-shot restarts periodic", true, Action::kRestartPeriodic, 6},
  };
  for (const Case& c : cases) {
    Probe p("p", nullptr);
    p.onTick = [&p, &c] {
      switch (c.action) {
        case Action::kNone: break;
        case Action::kStop: p.Stop(); break;
        case Action::kRestartPeriodic: p.Start(100); break;
        case Action::kRestartOneShot: p.Start(100, true); break;
      }
    };
    p.Start(100, c.oneShot);
    Ticks(6);
    EXPECT_EQ(p.fired, c.firedIn6Ticks) << c.name;
  }
}

TEST_F(RTimerTest, NewestFiresFirstAndRestartMovesToHead) {
  Probe a("a", &log_), b("b", &log_), c("c", &log_);
  a.Start(100);
  b.Start(100);
  c.Start(100);
  Tick();
  EXPECT_EQ(log_, (std::vector<std::string>{"c", "b", "a"}));
  log_.clear();
  // Restarting a running timer moves it to the front, so "c", "b", "a" becomes "a", "c", "b".
  a.Start(100);
  Tick();
  EXPECT_EQ(log_, (std::vector<std::string>{"a", "c", "b"}));
}

TEST_F(RTimerTest, TimerStartedDuringAPassWaitsForTheNextTick) {
  Probe late("late", &log_);
  Probe starter("starter", &log_);
  starter.onTick = [&] { late.Start(100); };
  // One-shot, so the second tick logs only "late".
  starter.Start(100, true);
  Tick();
  EXPECT_EQ(log_, std::vector<std::string>{"starter"});
  Tick();
  EXPECT_EQ(log_, (std::vector<std::string>{"starter", "late"}));
}

// The pass must survive a handler that stops or deletes the timer that
// follows its own, or deletes its own.
TEST_F(RTimerTest, HandlerRemovesTheFollowingOrItsOwnTimer) {
  enum class Action { kStopNext, kDeleteNext, kDeleteSelf };
  struct Case {
    const char* name;
    Action action;
    std::vector<std::string> fired;
  };
  const Case cases[] = {
      {"stop the following timer", Action::kStopNext, {"head", "tail"}},
      {"delete the following timer", Action::kDeleteNext, {"head", "tail"}},
      {"delete itself", Action::kDeleteSelf, {"head", "middle", "tail"}},
  };
  for (const Case& c : cases) {
    log_.clear();
    Probe tail("tail", &log_);
    auto middle = std::make_unique<Probe>("middle", &log_);
    auto head = std::make_unique<Probe>("head", &log_);
    head->onTick = [&] {
      switch (c.action) {
        case Action::kStopNext: middle->Stop(); break;
        case Action::kDeleteNext: middle.reset(); break;
        case Action::kDeleteSelf: head.reset(); break;
      }
    };
    // Started in reverse, because the newest fires first: head, middle, tail.
    tail.Start(100);
    middle->Start(100);
    head->Start(100);
    Tick();
    EXPECT_EQ(log_, c.fired) << c.name;
  }
}

// Global because the callback is a plain function without a context argument.
int g_calls = 0;
void CountCall() { ++g_calls; }

TEST_F(RTimerTest, StopCallbackRemovesOnlyTheNewestRegistration) {
  g_calls = 0;
  Probe anchor("anchor", nullptr);  // keeps the thread timer alive throughout
  RTimer::StartCallback(CountCall, 333);  // every tick
  RTimer::StartCallback(CountCall, 666);  // every second tick, newer
  Ticks(2);
  // Two calls from the every-tick registration and one from the other.
  EXPECT_EQ(g_calls, 3);
  RTimer::StopCallback(CountCall);
  g_calls = 0;
  Ticks(4);
  // Had the 666 ms registration been left instead, four ticks would give 2.
  EXPECT_EQ(g_calls, 4) << "the every-tick registration must be the one left";
  RTimer::StopCallback(CountCall);
  RTimer::StopCallback(CountCall);  // none left: nothing happens
  RTimer::StartCallback(CountCall, 0);  // never runs, and is not leaked
  g_calls = 0;
  Ticks(4);
  EXPECT_EQ(g_calls, 0);
}

TEST_F(RTimerTest, ThreadTimerEndsWithTheLastActiveTimerAndReturnsOnConstruction) {
  auto waiting = std::make_unique<Probe>("waiting", nullptr);
  {
    Probe stopped("stopped", nullptr);
  }  // destroyed with no timer active: the thread timer is gone
  waiting->Start(100);
  Ticks(3);
  EXPECT_EQ(waiting->fired, 0) << "Start alone does not bring the thread timer back";
  // Never started: constructing it is what brings the thread timer back for the waiting one.
  Probe any("any", nullptr);
  Tick();
  // The three ticks that passed without a thread timer are not made up for.
  EXPECT_EQ(waiting->fired, 1);
}

}  // namespace
