// The server's word that another program holds its administration port:
// VeltoAdmin decides on this file, never on the words of the start-up log,
// which may change. It lies beside the server's lock, in a folder only the
// server's account may write (the runtime folder when it is that account's
// alone, else the account's own folder beside it: plat::InstanceDirectory),
// and is believed only from there: where another account keeps the
// runtime folder, it could put back a word of an earlier start. Only the
// server writes it; it is removed at every start and once the
// administration listener opens, so a file left by a killed server never
// speaks for the next start.
//
// Any thread: plain file calls.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

inline constexpr char kAdminPortStateFileName[] = "VeltoAdminPort.state";

std::string AdminPortStatePath(const std::string& folder);

// The folder of the word of the server that runs as serverUid on
// runtimeFolder, as a reader judges it: runtimeFolder, else the folder
// beside it that plat::OwnInstanceFolderBeside names, whichever is a real
// folder of serverUid that no other account may write, in a folder above
// that is trusted (plat::IsTrustedFolder). Empty when neither is.
std::string AdminPortWordFolder(const std::string& runtimeFolder, uid_t serverUid);

// Writes "held <port>" owner-only under a new name (never through a link),
// then renames it over the file in folder (the server's:
// plat::InstanceDirectory). False, errno set, when it could not or folder
// is empty.
bool NoteAdminPortHeld(const std::string& folder, int port);

// Removes the file; nothing there is fine. False, errno set, otherwise
// (EPERM for an empty folder: no folder of the server's own was found).
bool ForgetAdminPortHeld(const std::string& folder);

// The port the word of the server running as serverUid on runtimeFolder
// names as held (AdminPortWordFolder), read only as a file of root, this
// account or serverUid (no link); nullopt when there is none or it says
// anything else.
std::optional<int> HeldAdminPort(const std::string& runtimeFolder, uid_t serverUid);
