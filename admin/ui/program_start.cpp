#include "admin/ui/program_start.h"

#include <cctype>

#include "platform/named_event.h"

namespace adminui {
namespace {

constexpr int kSignalWaits = 12;
constexpr int kSignalWaitMs = 500;

}  // namespace

StartSwitches ScanSwitches(const std::vector<std::string>& arguments) {
  StartSwitches s;
  for (const std::string& arg : arguments) {
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) continue;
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
  {
    const auto event = plat::NamedEvent::OpenEvent(kAdminEventName, plat::EventScope::kOwnInstance);
    if (!event) return;
    static_cast<void>(event->SetEvent());
  }
  for (int i = 0; i < kSignalWaits; ++i) {
    sleep(kSignalWaitMs);
    if (!plat::NamedEvent::OpenEvent(kAdminEventName, plat::EventScope::kOwnInstance)) return;
  }
}

}  // namespace adminui
