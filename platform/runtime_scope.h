// Names of shared objects that live outside the runtime folder (the
// performance block in /dev/shm) but belong to the server of one runtime
// folder. Named events live inside that folder and are scoped by it
// already; these names must follow the same rule, or two servers with
// different runtime folders would write one block.
//
// Any thread; pure apart from reading the environment and the file system.
#pragma once

#include <string>

namespace plat {

// The runtime folder used when VELTO_RUNTIME_DIR is not set: /run/velto for
// root, else velto-<uid> in the temporary folder. Not created here.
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

}  // namespace plat
