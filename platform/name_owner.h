// Who may keep a file that holds secrets when this process replaces it:
// root or the account that runs the program, never an account that merely
// made the name first, as any account can in a folder open to all (a
// sticky shared folder). A replaced file keeps its owner, so such a name
// would hand that account what the program writes there.
//
// Any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace plat {

// True when what lies at path itself (a link is not followed) belongs to
// an account that is neither root nor this process's own; false when
// nothing is there or it cannot be looked at.
bool HeldByAnotherAccount(const std::string& path);

namespace internal {

// Whether a file owned by owner may be replaced keeping that owner.
bool MayKeepOwner(uid_t owner);

}  // namespace internal
}  // namespace plat
