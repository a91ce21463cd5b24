// Internal to the file calls (win_files.h): the one walk of a host path
// that opens as it goes. Every name is read in the folder the walk holds
// open (statx of the name with no link followed), a link's text is read
// there (readlinkat) and walked as the host walks it, and a folder is
// entered, or left by "..", by opening the real path the walk has reached
// from the host's root with no link followed. So each folder the walk
// holds was at the path it names when it was opened: a folder renamed or
// exchanged meanwhile cannot carry the walk to a place it did not judge;
// where the path names no such folder any more, nothing is there.
//
// The readers (reach_folders.h, ResolveInReach, HostLocation,
// LinkedLocation, a search's links) differ only in their policies: which
// links may be followed (Admits) and where a path may end, which they
// judge from the real path the walk gives.
//
// Thread rule: a HostWalk is used by one thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_reach.h"
#include "platform/host_path.h"

namespace plat::internal {

// A folder open as O_PATH, and its real path (no link in it).
struct WalkFolder {
  std::shared_ptr<const UniqueFd> fd;
  std::string real;
  int get() const { return fd ? fd->get() : -1; }
};

// Where a walk arrived: leaf in folder.
struct WalkPlace {
  bool ok = false;      // false: a folder on the way is missing or no folder, a link loops or was refused
  bool exists = false;  // leaf names an entry; else a missing name in an existing folder
  WalkFolder folder;    // holds leaf, opened on the way
  std::string leaf;     // empty: the walk ended in folder itself ("/", "..", ".", a trailing '/')
  std::string real;     // the host path, no link in it
  struct statx st {};   // its status when it exists: never a link
};

class HostWalk {
 public:
  // administered: only links made by root or the server's own account are
  // followed; the first of another account stops the walk (refused()).
  explicit HostWalk(bool administered = false) : administered_(administered) {}

  // The host's root folder, kept open by the process.
  static WalkFolder Root();

  // Whether the link at path (st its own status) may be followed; a
  // refusal is kept in refused().
  bool Admits(const std::string& path, const struct statx& st);

  // Text (a link's content, or an absolute host path) walked from folder
  // as the host resolves it: from the root when it starts with '/'.
  WalkPlace Text(const WalkFolder& folder, std::string_view text);

  // Where the link name in folder leads. Its own owner is not asked (the
  // caller did); the links its text meets are. More than the host's
  // limit of links in one walk is a loop.
  WalkPlace Follow(const WalkFolder& folder, const std::string& name);

  // The entry of folder that matches name: as written, else its case
  // variant; its own status (a link not followed). False when there is
  // none, errno telling why.
  static bool Find(const WalkFolder& folder, const std::string& name, std::string& found, struct statx& st);

  // folder/name opened as a folder, never through a link.
  static bool Into(const WalkFolder& folder, const std::string& name, WalkFolder& out);

  // The folder a place names (it exists and is one), opened.
  static bool Enter(const WalkPlace& place, WalkFolder& out);

  // The same place named as a leaf in its parent: a walk that ended in a
  // folder itself names it by its last name ("." for the root).
  static bool AsLeaf(WalkPlace& place);

  const RefusedLink& refused() const { return refused_; }
  RefusedLink TakeRefused() { return std::move(refused_); }

 private:
  bool administered_;
  int links_ = 0;
  RefusedLink refused_;
};

// How a walk of a path's names (a mapped path, names matched without
// regard to letter case) ended.
struct NamesWalk {
  enum class End {
    kLast,      // every name before the last was a folder; the last was read (and followed)
    kMissing,   // names[index] cannot be read (errno in error)
    kNoFolder,  // names[index] is no folder, or a link to none, where a folder must be
    kStopped,   // names[index] is a link not followed: refused, a loop, or leading where the policy refuses
  };
  End end = End::kMissing;
  std::size_t index = 0;
  WalkFolder folder;      // holds names[index], opened on the way
  std::string found;      // names[index] as the host spells it
  int error = 0;          // kMissing: why
  struct statx st {};     // its own status
  bool link = false;      // it is a link; place is where it leads
  WalkPlace place;
  std::string firstLink;  // the first link met (its host path), names[index] included
  bool linkOnTheWay = false;  // a link before names[index] was followed
};

// The policies of a walk of names.
struct NamesPolicy {
  // Where a link may lead (place.real); null: anywhere.
  std::function<bool(const WalkPlace&)> leadsTo;
  // The last name is a search pattern: not read.
  bool patternLast = false;
};

// Walks names[first..] from folder, the last name read as well (a link
// there followed: where it leads is in place). Links go as walk admits
// them (HostWalk's administered) and as the policy lets them lead.
NamesWalk WalkNames(const WalkFolder& folder, const std::vector<std::string>& names, std::size_t first,
                    HostWalk& walk, const NamesPolicy& policy);

// The folder an absolute host path names, reached as the host resolves
// it when every link on the way (and on the way of each link's text) was
// made by root or the server's own account: where the walk arrived (its
// real path, no link in it, and status). False when it names no folder, a
// folder on the way is missing or a link loops; and when a link was made
// by another account, which refused then names.
[[nodiscard]] bool AdministeredFolder(const std::string& hostPath, WalkPlace& place, RefusedLink& refused);

// The folder hostPath names when no name on it is a link, opened in one
// call (real: hostPath without "." or empty names); false otherwise.
bool OpenPlainFolder(const std::string& hostPath, WalkFolder& out);

// AdministeredFolder by the walk alone, when OpenPlainFolder failed.
[[nodiscard]] bool WalkAdministeredFolder(const std::string& hostPath, WalkPlace& place, RefusedLink& refused);

// The folder at text from the open folder base, opened (O_PATH) in one
// call only when no name on the way is a link (and, beneath, no step
// leaves base); -1 otherwise, or where the kernel has no such call.
int OpenWithoutLinks(int base, const std::string& text, bool beneath);

// The status the walks read: no link followed. A held folder's name
// (held_folder.h) is missing (ENOENT), wherever a link's text names it.
bool StatAt(const WalkFolder& folder, const std::string& name, struct statx& st);

// Runs hook before each step of every walk (a name, a "..") until reset.
void SetBeforeStepForTesting(std::function<void()> hook);

}  // namespace plat::internal
