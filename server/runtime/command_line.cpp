#include "server/runtime/command_line.h"

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the switch's text after its mark is word or its start (any case).
bool StartOfWord(const char* arg, const char* word) {
  const char* p = arg + 1;
  for (; *p != '\0' && *word != '\0'; ++p, ++word) {
    if (Lower(*p) != *word) return false;
  }
  return *p == '\0';
}

}  // namespace

const char kDaemonUsage[] =
    "Usage:\n"
    "  VeltoDaemon [/V] [settings-file]   run the server (V: show the log on the terminal)\n"
    "  VeltoDaemon /S [settings-file]     stop the server that runs on the settings file\n"
    "  VeltoDaemon /I                     install the systemd unit \"Velto\"\n";

bool IsSwitch(const char* arg) {
  if (arg[0] == '-') return true;
  if (arg[0] != '/' || (!IsLetter(arg[1]) && arg[1] != '?')) return false;
  // /S, /Stop and /? are switches, /velto.ini and /srv/a.ini paths: no
  // settings file is ever meant by a name made of letters and '?' in /.
  for (const char* p = arg + 2; *p != '\0'; ++p) {
    if (!IsLetter(*p) && *p != '?') return false;
  }
  return true;
}

bool SwitchIs(const char* arg, char letter) {
  return IsSwitch(arg) && arg[1] != '\0' &&
         (arg[1] == letter || arg[1] == letter - 'A' + 'a');
}

DaemonCommandLine ParseDaemonCommandLine(int argc, char** argv) {
  DaemonCommandLine line;
  bool acted = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (!IsSwitch(arg)) {
      // Later plain arguments are passed over: the first names the file.
      if (line.settingsPath == nullptr) line.settingsPath = arg;
      continue;
    }
    if (SwitchIs(arg, 'V')) {
      line.showLog = true;
      continue;
    }
    DaemonAction action = DaemonAction::kUsage;
    if (SwitchIs(arg, 'I') && StartOfWord(arg, "install"))
      action = DaemonAction::kInstall;
    else if (SwitchIs(arg, 'S') && StartOfWord(arg, "stop"))
      action = DaemonAction::kStop;
    if (action != DaemonAction::kUsage) {
      if (!acted) line.action = action;
      acted = true;
      continue;
    }
    line.action = DaemonAction::kUsage;
    line.refused = arg;
    return line;
  }
  return line;
}
