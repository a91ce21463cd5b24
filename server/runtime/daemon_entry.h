// The entry and service shell of the server program: the one-shot switches
// (I installs the service, S stops a running server), the single-instance
// rule, the server thread, and the link to systemd (state reports, stop,
// pause and continue).
//
// Called once by main on the main thread, which afterwards only waits for
// controls and for the server thread to end.
#pragma once

#include <chrono>
#include <string>

#include "platform/settings_lock.h"
#include "server/runtime/server_core.h"

// Runs the program; returns the exit status: 0 done, 1 failed (a switch
// that did not do its work, another server running, a start-up step that
// failed; one line on stderr says which), 2 a command line not understood
// (the usage on stderr, nothing made). makeCore builds the server objects
// on the server thread, once per run; libraries reads the libraries a
// settings text names, for the start-up checks (start_files.h).
int WinMain(int argc, char** argv, ServerCoreFactory makeCore, NamedLibraries libraries);

// Server thread: the listeners of every domain that can listen are open.
// The first call tells systemd the service is ready; later ones (after a
// reload) change nothing.
void MarkServing();

enum class StopResult {
  kNoServer,    // none runs on the settings file, nor on this runtime folder
  kNotAsked,    // the request could not be written
  kAsked,       // asked, and gone
  kStillGoing,  // asked, and still there after the wait: going at its next tick
};

// Asks the server found (FindLocalDaemon) to stop, and waits up to wait for
// it to go.
StopResult StopServer(plat::FoundServer found, std::chrono::milliseconds wait);
// The same for the server that runs on settingsFile (whatever its runtime
// folder), else the server of this runtime folder, as VeltoAdmin and
// VeltoTray find it. An empty settingsFile asks the latter.
StopResult StopRunningServer(const std::string& settingsFile, std::chrono::milliseconds wait);
