// FolderMark: which host folder a path named when it was accepted or
// loaded, so that a later open can tell that the file it reached still
// lies in that very folder, whatever links were made since on the way.
//
// A link on the way that another account made (neither root nor this
// process's own) decides nothing: a mark taken through one holds no file,
// and says which link it was.
//
//   plat::FolderMark mark;
//   if (plat::MarkFolder("C:\\data\\msgs", mark)) ...
//   // msgs replaced later by a link to /elsewhere:
//   plat::LiesAtOrIn("/elsewhere/motd.txt", mark);   // false
//
// Plain value and free functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

struct FolderMark {
  std::string location;  // where the folder lay on the host (plat::HostLocation)
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  // Not empty when a link on the way from the host's root belongs to
  // another account: that link's host path and owner. Nothing lies in the
  // mark then.
  std::string foreignLink;
};

// The mark of the folder a Windows path names, its links followed as the
// host follows them (plat::HostLocation). A link of another account on
// the way stops it: the mark then holds only foreignLink. False when the
// host cannot place it otherwise, or it is no folder.
[[nodiscard]] bool MarkFolder(std::string_view windowsPath, FolderMark& out);

// Whether a host location (the real path of an open file) is the marked
// folder or lies directly in it, and the folder at the marked location is
// still the one marked (a folder moved away and another made in its place
// is not).
[[nodiscard]] bool LiesAtOrIn(std::string_view hostLocation, const FolderMark& mark);

}  // namespace plat
