#include "platform/process.h"

#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/host_path.h"

extern char** environ;

namespace plat {
namespace {

// Starts file with the arguments (none: the program's path as its name) in
// folder (null: this process's own), and leaves a thread to collect its
// exit, so no finished program lingers.
DWORD Spawn(const std::string& file, const std::string& name, const std::vector<std::string>& arguments,
            const char* folder, DWORD* processId, bool ownSession = false) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  std::string ownName = name;
  if (argv.empty()) argv.push_back(ownName.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (folder != nullptr) posix_spawn_file_actions_addchdir_np(&actions, folder);
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  // A session of its own: the child outlives its starter's terminal.
  if (ownSession) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int result = posix_spawn(&pid, file.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) return internal::ErrorFromErrno(result);
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  if (processId != nullptr) *processId = static_cast<DWORD>(pid);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD SpawnProgram(std::string_view programPath, const std::vector<std::string>& arguments,
                   std::string_view workingFolder, DWORD* processId) {
  internal::HostPath program;
  if (DWORD error = internal::ResolveHostPath(programPath, program); error != ERROR_SUCCESS) return error;
  if (!program.exists) return internal::MissingError(program);
  // Inside a reach the program starts through a descriptor of exactly the
  // file that was checked, so a link swapped in since cannot make another
  // program run; it stays open across the start, for a script's
  // interpreter to open it as well.
  const int keep = program.confined ? O_NOFOLLOW : O_CLOEXEC;
  internal::UniqueFd checked(::openat(program.at(), program.leaf.c_str(), O_PATH | keep));
  struct stat st {};
  if (checked.get() < 0 || ::fstat(checked.get(), &st) != 0) return internal::ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  const std::string programFile =
      program.confined ? "/proc/self/fd/" + std::to_string(checked.get()) : program.path;
  internal::HostPath folder;
  const bool haveFolder = !workingFolder.empty() && internal::ResolveHostPath(workingFolder, folder) == ERROR_SUCCESS &&
                          folder.exists;

  return Spawn(programFile, program.path, arguments, haveFolder ? folder.path.c_str() : nullptr,
               processId);
}

namespace {

// A program named by its absolute host path: no search, no guessing.
DWORD StartHostProgram(const std::string& programPath, const std::vector<std::string>& arguments,
                       DWORD* processId, bool ownSession) {
  struct stat st {};
  if (programPath.empty() || programPath[0] != '/') return ERROR_FILE_NOT_FOUND;
  if (::stat(programPath.c_str(), &st) != 0) return internal::ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  return Spawn(programPath, programPath, arguments, nullptr, processId, ownSession);
}

}  // namespace

DWORD StartProgram(const std::string& programPath, const std::vector<std::string>& arguments,
                   DWORD* processId) {
  return StartHostProgram(programPath, arguments, processId, false);
}

DWORD StartDetachedProgram(const std::string& programPath, DWORD* processId) {
  return StartHostProgram(programPath, {}, processId, true);
}

bool KillProgramProcess(DWORD processId, const std::string& programPath) {
  if (processId == 0 || processId > static_cast<DWORD>(INT32_MAX)) return false;
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(processId) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  char wanted[PATH_MAX];
  if (n <= 0 || ::realpath(programPath.c_str(), wanted) == nullptr) return false;
  target[n] = '\0';
  if (std::string_view(target) != wanted) return false;
  return ::kill(static_cast<pid_t>(processId), SIGKILL) == 0;
}

}  // namespace plat
