// VeltoDaemon, the FTP server program.
#include "server/runtime/daemon_entry.h"
#include "server/runtime/settings_hub.h"
#include "server/settings/setup_manager.h"

int main(int argc, char** argv) {
  SetSettingsHubFactory(&RSetupManager::Create);
  return WinMain(argc, argv);
}
