// The entry and service shell of the server program: the one-shot switches
// (I installs the service, S stops a running server), the single-instance
// rule, the server thread, and the link to systemd (state reports, stop,
// pause and continue).
//
// Called once by main on the main thread, which afterwards only waits for
// controls and for the server thread to end.
#pragma once

#include "server/runtime/server_core.h"

// Runs the program; always returns 0 (failures show in the service status).
// makeCore builds the server objects on the server thread, once per run.
int WinMain(int argc, char** argv, ServerCoreFactory makeCore);

// The S switch: asks a running server to stop and waits up to 3.6 s for it
// to go.
void StopRunningServer();
