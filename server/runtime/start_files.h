// The start-up checks of the settings file and of the files it makes the
// server load or trust, made on the main thread before the server thread
// starts, before anything is made, loaded or changed, and before the
// service manager hears that the server is ready.
//
// A settings file the server cannot read would leave it running on
// defaults, serving nothing, so it is a start-up failure. Run as root, the
// server takes its settings file and every file that file names for it to
// load or trust (hook and client-event libraries, the registry file, the
// certificate pair) only as its own (plat::IsStrictlyOwnFile): otherwise
// another account could have its code run, or its settings taken, by root.
//
// Main thread, before the server thread starts.
#pragma once

#include <string>

#include "server/runtime/server_core.h"

// Whether a regular file is at path (a link followed).
bool IsRegularFileAt(const std::string& path);

// Finds the settings file when no path was given (beside the program, else
// in $VELTO) and makes SettingsFilePath absolute, so that a later change of
// the current folder does not make it name another file. False when it
// stays relative (the current folder cannot be told).
bool SettleSettingsFilePath();

// The folder of the server's own files (start-up log, certificate pair,
// registry file): beside the settings file it runs on
// (plat::ServerFilesFolder).
std::string OwnFilesFolder();

// The settings file's own name, without its folder.
std::string SettingsFileName();

// The start-up log of the settings the server runs on, in OwnFilesFolder
// (StartUpLogFileNameFor).
std::string StartUpLogFilePath();

// Empty when the server may start on SettingsFilePath (a missing file is
// made later); else the one line for standard error saying which file
// stops it and why, and *error the errno for the service manager.
// libraries reads the libraries the settings name.
std::string StartFilesProblem(const NamedLibraries& libraries, int* error);
