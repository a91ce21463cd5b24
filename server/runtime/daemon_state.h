// Process-wide state of the server program: what the entry learns from the
// command line and the system, and the two offline flags.
//
// SettingsFilePath is written by the main thread before the server thread
// starts and afterwards only by the server thread. The flags are read and
// written from both threads; a stale read only delays the effect by one
// message.
#pragma once

#include <atomic>
#include <string>

#include "server/runtime/daemon_names.h"

namespace plat {
class NamedEvent;
}

inline constexpr char kServerVersion[] = "5.2.0.0";

// Full path of the settings file; empty when it could not be created.
extern std::string SettingsFilePath;
// Cleared by the V switch: the log is then shown on the terminal.
extern std::atomic<bool> HideDaemonWindow;
// The administrator's offline state (service pause, administration command).
extern std::atomic<bool> ServerOffline;
// Set when the clock read implausibly at start; never cleared.
extern std::atomic<bool> ClockOffline;
// The drive root that the connection manager makes the current folder.
extern std::string SystemDriveRoot;
// The server's "running / please stop" event while the server runs; owned
// by the entry.
extern plat::NamedEvent* DaemonEvent;
// The lock on the settings file while the server runs on it; its flag is
// a stop request too (the S switch finds a server by its settings file).
extern plat::NamedEvent* SettingsFileLock;
// Set on the server thread once the start has opened its listeners
// (MarkServing): from then on a stop request is taken at every tick.
extern bool ListenersOpen;

// The folder of the program file, without a closing separator.
std::string ProgramFolder();
