// The library built without Qt draws on the terminal.
#include "cfgmigrate/status_view_choice.h"
#include "cfgmigrate/terminal_status_view.h"

std::unique_ptr<StatusView> MakeStatusView() { return std::make_unique<TerminalStatusView>(); }
