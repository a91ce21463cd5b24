#include "server/runtime/command_line.h"

#include <cstring>

bool IsSwitch(const char* arg) {
  if (arg[0] == '-') return true;
  return arg[0] == '/' && std::strchr(arg + 1, '/') == nullptr;
}

bool SwitchIs(const char* arg, char letter) {
  return IsSwitch(arg) && arg[1] != '\0' &&
         (arg[1] == letter || arg[1] == letter - 'A' + 'a');
}
