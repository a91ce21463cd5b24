// The server's word, in its runtime folder, that another program holds its
// administration port: VeltoAdmin decides on this file, never on the words
// of the start-up log, which may change. Only the server writes it; it is
// removed at every start and once the administration listener opens, so a
// file left by a killed server never speaks for the next start.
//
// Any thread: plain file calls.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

inline constexpr char kAdminPortStateFileName[] = "VeltoAdminPort.state";

std::string AdminPortStatePath(const std::string& runtimeFolder);

// Writes "held <port>" owner-only under a new name (never through a link),
// then renames it over the file. False, errno set, when it could not.
bool NoteAdminPortHeld(const std::string& runtimeFolder, int port);

// Removes the file; nothing there is fine. False, errno set, otherwise.
bool ForgetAdminPortHeld(const std::string& runtimeFolder);

// The port the file names as held, read only as a file of root, this
// account or owner (no link); nullopt when there is none or it says
// anything else.
std::optional<int> HeldAdminPort(const std::string& runtimeFolder, uid_t owner);
