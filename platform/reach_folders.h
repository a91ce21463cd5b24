// Internal to the file calls (win_files.h): the reach folders
// (file_reach.h) a thread has opened, kept open so that a path below one
// is resolved from its descriptor instead of by a walk from the host root.
//
// A folder is opened only when its host path names it by links that root
// or the server's own account made (AdministeredFolder of host_walk.h);
// the first link of another account on the way is noted for the reach
// (NoteRefusedLink) and nothing is opened. An opened folder is checked
// again so in every new outermost reach of the thread: a way with no link
// on it is opened anew in one call that refuses links, which is the check
// and gives the folder its path names now; on a way with links, when its
// host path no longer names it (moved, replaced, a link above it pointed
// elsewhere), it is opened anew from the real path the check found, so
// what is opened is what was checked; when it still does, its real path
// is the one found, since a folder above it may have moved with a link
// left in its place. File calls within one outermost reach pay for none
// of it. So a session works at most until the end of the current command
// in a folder its reach no longer names, as it would with the folder open
// for that command. A folder unused for 30 s is closed by a timer of the
// thread's loop, within the next 30 s.
//
// Thread rule: each thread has its own; what OpenReachFolder returns is
// valid until the thread's next call of it, the descriptor as long as a
// copy of its pointer is held.
#pragma once

#include <memory>
#include <string>

#include "platform/host_path.h"

namespace plat::internal {

struct ReachFolder {
  std::shared_ptr<const UniqueFd> fd;  // O_PATH, never -1
  std::string real;                    // its real path, no link in it
};

// The opened folder that hostPath names, links followed as the host
// follows them when root or the server's own account made them (they lie
// at or above the reach: the administrator's); null when it names no
// folder, a link of another account lies on its way, or it cannot be
// opened.
const ReachFolder* OpenReachFolder(const std::string& hostPath);

// The folder folderText (plain names, no link) below reach that an earlier
// call in the thread's current outermost reach opened, while a
// CommandFolders (file_reach.h) holds; null when none is kept.
std::shared_ptr<const UniqueFd> CommandFolder(const ReachFolder& reach, const std::string& folderText);
// Keeps fd as that folder for the later calls, while a CommandFolders holds.
void KeepCommandFolder(const ReachFolder& reach, const std::string& folderText, std::shared_ptr<const UniqueFd> fd);
// Drops the kept folders: a call changed the names below a reach folder.
void ForgetCommandFolders();

}  // namespace plat::internal
