#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace plat {
namespace {

// 0 none, 1 interrupt, 2 terminate; the strongest wins until taken. Lock-free
// atomics are safe to touch from a signal handler.
std::atomic<int> g_break{0};
static_assert(std::atomic<int>::is_always_lock_free);
struct sigaction g_oldInt;
struct sigaction g_oldTerm;

void OnBreak(int signal) {
  const int level = signal == SIGTERM ? 2 : 1;
  int seen = g_break.load();
  while (seen < level && !g_break.compare_exchange_weak(seen, level)) {
  }
}

}  // namespace

ConsoleBreakWatch::ConsoleBreakWatch() {
  g_break = 0;
  struct sigaction action {};
  action.sa_handler = OnBreak;
  sigemptyset(&action.sa_mask);
  // SA_RESTART: a read of the terminal that the signal interrupts goes on.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, &g_oldInt);
  ::sigaction(SIGTERM, &action, &g_oldTerm);
}

ConsoleBreakWatch::~ConsoleBreakWatch() {
  ::sigaction(SIGINT, &g_oldInt, nullptr);
  ::sigaction(SIGTERM, &g_oldTerm, nullptr);
}

ConsoleBreak ConsoleBreakWatch::Take() {
  const int level = g_break.exchange(0);
  return level == 2 ? ConsoleBreak::kTerminate : level == 1 ? ConsoleBreak::kInterrupt : ConsoleBreak::kNone;
}

bool StreamIsTerminal(int stream) { return ::isatty(stream) == 1; }

}  // namespace plat
