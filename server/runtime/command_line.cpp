#include "server/runtime/command_line.h"

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool IsSwitch(const char* arg) {
  if (arg[0] == '-') return true;
  if (arg[0] != '/' || !IsLetter(arg[1])) return false;
  // Letters only: /S and /Stop are switches, /velto.ini and /srv/a.ini paths.
  for (const char* p = arg + 2; *p != '\0'; ++p) {
    if (!IsLetter(*p)) return false;
  }
  return true;
}

bool SwitchIs(const char* arg, char letter) {
  return IsSwitch(arg) && arg[1] != '\0' &&
         (arg[1] == letter || arg[1] == letter - 'A' + 'a');
}
