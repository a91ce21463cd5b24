/*
 * Turns the start arguments into flags in one pass, and hands the closing of running programs to
 * the desktop helper together with the event name and the caller's wait.
 */
#include "admin/ui/program_start.h"

#include <cctype>

#include "common/desktop/program_channel.h"

namespace adminui {

StartSwitches ScanSwitches(const std::vector<std::string>& arguments) {
  StartSwitches s;
  for (const std::string& arg : arguments) {
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
    // The cast keeps toupper defined for bytes above 127, which are negative where char is signed.
    switch (std::toupper(static_cast<unsigned char>(arg[1]))) {
      case 'A': s.removeAutoStart = true; break;
      case 'F': s.front = true; break;
      case 'N': s.noSplash = true; break;
      case 'S': return StartSwitches{.signal = true};
      default: break;
    }
  }
  return s;
}

void SignalRunningAdmin(const std::function<void(int ms)>& sleep) {
  desktop::EndRunningPrograms(kAdminEventName, sleep);
}

}  // namespace adminui
