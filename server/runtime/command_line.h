// The server program's command line: which of its one-shot switches runs,
// whether the log shows on the terminal, and which settings file is named.
//
// A switch is '-' or '/' followed by a letter, in either case, where the
// first letter names it (-Stop and /Stop are -S). A switch that acts (I, S)
// written longer must be the start of its own word, so that a word meant
// otherwise (-status, -info) never stops or installs anything. After '/'
// only letters
// (or '?', the usual ask for help) may follow; any other argument beginning
// with '/' is an absolute path, so a settings file such as /velto.ini or
// /srv/velto.ini is never taken for a switch. Every argument beginning with
// '-' is a switch. A switch whose first character is not one of the
// program's letters (I, S, V) is unknown: --help, -h, -?, /?, -, /x.
//
// Pure; any thread. The parsed line points into argv, which must outlive it.
#pragma once

bool IsSwitch(const char* arg);
// Whether arg is the switch of that letter (given in upper case).
bool SwitchIs(const char* arg, char letter);

enum class DaemonAction {
  kRun,      // run the server
  kInstall,  // I: install the service
  kStop,     // S: stop the running server
  kUsage,    // an unknown switch: print the usage
};

struct DaemonCommandLine {
  DaemonAction action = DaemonAction::kRun;
  bool showLog = false;                 // V
  const char* settingsPath = nullptr;   // the first plain argument, if any
  const char* refused = nullptr;        // the argument that made it kUsage
};

// The first I or S decides the action and the first plain argument names the
// settings file (later ones are passed over); an unknown switch anywhere
// makes it kUsage, so nothing runs on a line that was
// misunderstood.
[[nodiscard]] DaemonCommandLine ParseDaemonCommandLine(int argc, char** argv);

// The switches the program has, one line each, ending in a newline.
extern const char kDaemonUsage[];
