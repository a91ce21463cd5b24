// A copy made for a move keeps who may read and write it: the source's
// host permission bits given to the copy, as a rename would keep them.
// Without this a copy would take the mode new files get (0666 less the
// umask), and a file only its owner could read would become readable to
// every local account once moved to another drive.
//
// Thread rule: any thread; each handle used by one thread at a time.
#pragma once

#include "platform/win_files.h"

namespace plat {

// Gives to the permission bits from has; false (last error set) when they
// cannot be read or set.
[[nodiscard]] bool CopyAccess(FileHandle from, FileHandle to);

}  // namespace plat
