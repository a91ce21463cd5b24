/*
 * Compares the owner of the name itself, by lstat, with root and this process's effective account.
 */
#include "platform/name_owner.h"

#include <sys/stat.h>
#include <unistd.h>

namespace plat {

bool HeldByAnotherAccount(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && !internal::MayKeepOwner(st.st_uid);
}

namespace internal {

bool MayKeepOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

}  // namespace internal
}  // namespace plat
