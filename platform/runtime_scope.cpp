/*
 * Picks the runtime folder from the account and environment, and derives object names from it.
 * RuntimeScopedName compares canonical folders, so two spellings of the default folder both keep
 * the plain name, and other folders add a hash. The environment is read anew on each call, so a
 * changed TMPDIR can change which folder counts as the default.
 */
#include "platform/runtime_scope.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace plat {
namespace {

std::string Canonical(const std::string& folder) {
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved) != nullptr) return resolved;
  std::string text = folder;
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

std::uint64_t Fnv1a64(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  // The unsigned type matters: a sign-extended byte above 0x7F would change the hash.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

namespace internal {

std::string DefaultRuntimeDirectoryFor(uid_t euid, const std::string& systemFolder) {
  struct stat st {};
  // Root is accepted without the folder existing. For others lstat does not follow a link, so a
  // link to an owned folder is refused.
  if (euid == 0 ||
      (lstat(systemFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == euid))
    return systemFolder;
  const char* tmp = std::getenv("TMPDIR");
  return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velto-" + std::to_string(euid);
}

}  // namespace internal

std::string DefaultRuntimeDirectory() {
  return internal::DefaultRuntimeDirectoryFor(geteuid(), kSystemRuntimeDirectory);
}

std::string ConfiguredRuntimeDirectory() {
  const char* env = std::getenv("VELTO_RUNTIME_DIR");
  return env != nullptr && *env != '\0' ? std::string(env) : DefaultRuntimeDirectory();
}

std::string RuntimeScopedName(const std::string& name, const std::string& runtimeFolder) {
  const std::string folder = Canonical(runtimeFolder);
  if (folder == Canonical(DefaultRuntimeDirectory())) return name;
  // Needs 18 bytes: the dash, 16 digits and the ending NUL.
  char suffix[24];
  std::snprintf(suffix, sizeof suffix, "-%016" PRIx64, Fnv1a64(folder));
  return name + suffix;
}

// Works on the text alone. Trailing slashes go first, since "/run/velto/" would otherwise give a
// name inside the folder.
std::string OwnInstanceFolderBeside(const std::string& runtimeFolder, uid_t euid) {
  std::string folder = runtimeFolder;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder + "-" + std::to_string(euid);
}

}  // namespace plat
