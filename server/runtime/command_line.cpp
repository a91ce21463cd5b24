#include "server/runtime/command_line.h"

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool IsSwitch(const char* arg) {
  if (arg[0] == '-') return true;
  return arg[0] == '/' && IsLetter(arg[1]) && arg[2] == '\0';
}

bool SwitchIs(const char* arg, char letter) {
  return IsSwitch(arg) && arg[1] != '\0' &&
         (arg[1] == letter || arg[1] == letter - 'A' + 'a');
}
