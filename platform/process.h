// Starting a program without waiting for it: the server's SITE EXEC, and
// the desktop programs starting each other.
//
// The program is exactly the file the path names (a Windows path is mapped
// through the drive table); it is started with posix_spawn: no shell, no
// search path, the arguments passed as they are. The child runs in the
// given folder; the caller's own current folder is never changed. A thread
// of its own collects the child's exit, so no finished program lingers.
//
// Example:
//   DWORD pid = 0;
//   DWORD error = plat::SpawnProgram("C:\\ftp\\bin\\job.sh", {"job.sh", "now"}, "C:\\ftp", &pid);
//
// Thread rule: any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/last_error.h"

namespace plat {

// 0 and *processId set when the program started; otherwise the Windows
// error (2 no such file, 3 no such folder, 5 not a program or no access,
// 8 no resources). arguments[0] is what the program sees as its name.
DWORD SpawnProgram(std::string_view programPath, const std::vector<std::string>& arguments,
                   std::string_view workingFolder, DWORD* processId);

// The same for a program named by its host path (absolute), such as one
// beside the calling program; the child starts in the caller's folder.
DWORD StartProgram(const std::string& programPath, const std::vector<std::string>& arguments,
                   DWORD* processId);

// Starts the program file at a path of this system (no drive mapping) with
// no arguments, in a session of its own so that it outlives its starter;
// its exit is collected by a thread. 0 and *processId set on success, else
// the Windows error as for SpawnProgram.
DWORD StartDetachedProgram(const std::string& programPath, DWORD* processId);

// Ends the process with SIGKILL, but only when it runs exactly the program
// file at programPath (a recorded process ID may since name another
// program). False when it does not or cannot be ended.
[[nodiscard]] bool KillProgramProcess(DWORD processId, const std::string& programPath);

}  // namespace plat
