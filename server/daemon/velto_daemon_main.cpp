// VeltoDaemon, the FTP server program.
#include "server/daemon/daemon_core.h"
#include "server/daemon/path_layer_wiring.h"
#include "server/runtime/daemon_entry.h"
#include "server/session/session_globals.h"

int main(int argc, char** argv) {
  InstallDaemonFiles();
  InitSessionGlobals();
  return WinMain(argc, argv, &MakeDaemonCore, &LibrariesNamedIn);
}
