// The library built with Qt draws a window where a display is there and on
// the terminal otherwise.
#include <cstdlib>

#include "cfgmigrate/qt/qt_status_view.h"
#include "cfgmigrate/status_view_choice.h"
#include "cfgmigrate/terminal_status_view.h"

namespace {

bool DisplayThere() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<StatusView> MakeStatusView() {
  if (DisplayThere()) return std::make_unique<QtStatusView>();
  return std::make_unique<TerminalStatusView>();
}
