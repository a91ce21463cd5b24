/*
 * Copies permission bits between two open files through their descriptors, not their paths.
 */
#include "platform/copy_access.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/host_path.h"

namespace plat {

bool CopyAccess(FileHandle from, FileHandle to) {
  struct stat st {};
  // The mask drops the file type but keeps the set-ID and sticky bits.
  if (::fstat(FileDescriptor(from), &st) != 0 || ::fchmod(FileDescriptor(to), st.st_mode & 07777) != 0) {
    return internal::Fail(internal::ErrorFromErrno(errno));
  }
  return true;
}

}  // namespace plat
