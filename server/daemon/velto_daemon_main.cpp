// VeltoDaemon, the FTP server program.
#include "server/daemon/server_core.h"
#include "server/runtime/daemon_entry.h"
#include "server/runtime/settings_hub.h"
#include "server/session/session_globals.h"

int main(int argc, char** argv) {
  InstallDaemonFiles();
  SetSettingsHubFactory(&CreateDaemonHub);
  SetServerCoreFactories(&CreateDaemonManager, &CreateDaemonSecurity);
  SetEventHookFactory(&CreateDaemonEventHooks);
  InitSessionGlobals();
  return WinMain(argc, argv);
}
