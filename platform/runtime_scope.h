// Names of shared objects that live outside the runtime folder (the
// performance block in /dev/shm) but belong to the server of one runtime
// folder. Named events live inside that folder and are scoped by it
// already; these names must follow the same rule, or two servers with
// different runtime folders would write one block.
//
// Any thread; pure apart from reading the environment and the file system.
#pragma once

#include <sys/types.h>

#include <string>

namespace plat {

// The system's runtime folder. Only root can make it; installed as a
// service, systemd makes it for the service's account.
inline constexpr char kSystemRuntimeDirectory[] = "/run/velto";

// The runtime folder used when VELTO_RUNTIME_DIR is not set: the system's
// for root and for the account that owns it (the service's), else
// velto-<uid> in the temporary folder. Not created here.
std::string DefaultRuntimeDirectory();

// The runtime folder in force: VELTO_RUNTIME_DIR when set and not empty,
// else DefaultRuntimeDirectory(). Neither made nor checked here: readers
// that only look for another program's objects use it as it is.
std::string ConfiguredRuntimeDirectory();

// The name of a shared object of the server whose runtime folder is
// runtimeFolder: name itself for the default runtime folder (so readers of
// the default server, other accounts included, keep the well-known name),
// else name + "-" + 16 lower-case hex digits of the 64-bit FNV-1a hash of
// the folder's canonical path. A folder that cannot be resolved (it does
// not exist) is hashed as written, without trailing slashes.
//
//   RuntimeScopedName("VeltoPerformanceCount", "/run/velto")  (as root)
//     -> "VeltoPerformanceCount"
//   RuntimeScopedName("VeltoPerformanceCount", "/tmp/x/run")
//     -> "VeltoPerformanceCount-<hash of /tmp/x/run>"
std::string RuntimeScopedName(const std::string& name, const std::string& runtimeFolder);

// Where the desktop programs of the account euid keep the names of their
// own instance (their single-instance events, their windows' sockets) when
// the runtime folder runtimeFolder is not one only that account writes:
// beside it, with the account's number added.
//
//   OwnInstanceFolderBeside("/run/velto", 0)  -> "/run/velto-0"
std::string OwnInstanceFolderBeside(const std::string& runtimeFolder, uid_t euid);

namespace internal {
// DefaultRuntimeDirectory for the account euid, with systemFolder in place
// of the system's runtime folder.
std::string DefaultRuntimeDirectoryFor(uid_t euid, const std::string& systemFolder);
}  // namespace internal

}  // namespace plat
