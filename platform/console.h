// The terminal of a console program: whether a standard stream is a
// terminal, and Ctrl-C and termination requests seen by polling instead of
// ending the process at once (the role of SetConsoleCtrlHandler).
//
// Thread rule: a ConsoleBreakWatch is made, polled and destroyed on one
// thread, and at most one exists at a time; the signal handlers only set a
// flag.
#pragma once

namespace plat {

enum class ConsoleBreak { kNone, kInterrupt, kTerminate };

class ConsoleBreakWatch {
 public:
  // Catches SIGINT (Ctrl-C) and SIGTERM from here on.
  ConsoleBreakWatch();
  // Puts back the handlers that were there before.
  ~ConsoleBreakWatch();
  ConsoleBreakWatch(const ConsoleBreakWatch&) = delete;
  ConsoleBreakWatch& operator=(const ConsoleBreakWatch&) = delete;

  // The request that came since the last call (a termination outranks an
  // interrupt), or kNone.
  ConsoleBreak Take();
};

// 0 standard input, 1 standard output, 2 standard error.
bool StreamIsTerminal(int stream);

}  // namespace plat
