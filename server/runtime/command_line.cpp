#include "server/runtime/command_line.h"

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

const char kDaemonUsage[] =
    "Usage:\n"
    "  VeltoDaemon [/V] [settings-file]   run the server (V: show the log on the terminal)\n"
    "  VeltoDaemon /S                     stop the running server\n"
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
    if (SwitchIs(arg, 'I') || SwitchIs(arg, 'S')) {
      if (!acted) line.action = SwitchIs(arg, 'I') ? DaemonAction::kInstall : DaemonAction::kStop;
      acted = true;
      continue;
    }
    line.action = DaemonAction::kUsage;
    line.refused = arg;
    return line;
  }
  return line;
}
