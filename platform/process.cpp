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

// posix_spawn, then a thread of its own collects the child's exit, so no
// finished program lingers.
DWORD SpawnCollected(const char* file, const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes,
                     char* const* argv, DWORD* processId) {
  pid_t pid = 0;
  const int result = posix_spawn(&pid, file, actions, attributes, argv, environ);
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

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  std::string name = program.path;
  if (argv.empty()) argv.push_back(name.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  if (haveFolder) posix_spawn_file_actions_addchdir_np(&actions, folder.path.c_str());
  const DWORD result = SpawnCollected(programFile.c_str(), &actions, nullptr, argv.data(), processId);
  posix_spawn_file_actions_destroy(&actions);
  return result;
}

DWORD StartDetachedProgram(const std::string& programPath, DWORD* processId) {
  struct stat st {};
  if (::stat(programPath.c_str(), &st) != 0) return internal::ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return ERROR_NOT_ENOUGH_MEMORY;
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string name = programPath;
  char* argv[] = {name.data(), nullptr};
  const DWORD result = SpawnCollected(programPath.c_str(), nullptr, &attributes, argv, processId);
  posix_spawnattr_destroy(&attributes);
  return result;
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
