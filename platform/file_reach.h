// FileReach: keeps the file calls of one thread (win_files.h, SpawnProgram)
// inside folders, on the host and not only in the path text.
//
// A host symbolic link can lead anywhere, whatever the Windows path that
// names it says. While a FileReach lives, a path at or below one of its
// folders (after the drive table's mapping, letter case ignored; the
// deepest such folder counts) is resolved like this: links at or above the
// folder are followed as the host follows them when root or the server's
// own account made them (name_owner.h); a link there that another account
// made leaves the names behind it missing, and is told once
// (TakeRefusedLink). A reach that judges every link of a served tree takes
// a drive's own folder (the drive table's, no link of the tree) as its
// folder. A link below the folder is followed only when what it finally
// leads to, through any number of further links, passes the test of the
// reach: with a judge (LinkJudge), the judge allows the place where the
// whole path finally leads, after every link, spelt on the drives
// (DrivePlaces: every spelling, none when no drive holds it); without one,
// the place lies inside the folder's real location. Otherwise the name
// does not exist: the calls fail with 2 (or 3 for a name on the way), and
// searches leave it out. A search of a folder reached through such a link
// shows only the entries the judge allows where they lie, and a search for
// one name there finds it only where the judge allows its folder.
// The call then acts through the real folders it found, opened one by one
// without following any link, so a link swapped in after the resolution
// makes the call fail instead of leading out. Paths that lie neither at
// nor below any of the folders are resolved as without a reach.
//
// The reach is the calling thread's and not a parameter because the file
// calls keep the Windows signatures their callers were written against;
// the object that knows what a request may reach scopes it around the
// calls it makes for that request.
//
// Example (a session whose rules the judge walks):
//   plat::FileReach reach({"C:\\"}, judge);
//   plat::CreateFile("C:\\ftp\\bob\\x", ...);   // x -> /etc/passwd: nullptr, error 2
//
// Paths that reach their end without a link below the reach folder never
// ask the judge, and cost no more than without one.
//
// The reach folders themselves are opened once per thread and kept open
// (reach_folders.h); each new outermost reach checks again that their
// paths still name them, by links of root or the server's own account
// only, so a folder moved or replaced, or a link another account put on
// its way, counts from the next reach on; the file calls in between pay
// nothing for it.
//
// Thread rule: a reach holds on the thread that made it, until it is
// destroyed there; reaches nest, and the innermost one holds alone.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win_files.h"

namespace plat {

// A place a host link leads a path to, as a LinkJudge is asked of it.
struct LinkPlace {
  std::string_view link;       // the first link on the way, spelt on a drive (its host path when none holds it)
  std::string_view place;      // where the path leads, spelt on a drive; empty: no drive holds it
  std::string_view hostPlace;  // the same on the host, no link in it
};

// Decides whether a place that a host link below a reach folder leads to
// may be reached (FileReach): what the link's maker chose must not widen
// what the caller may reach by naming the place itself.
class LinkJudge {
 public:
  virtual ~LinkJudge() = default;
  // Asked once for each spelling of the place on the drives, all of which
  // must allow it; once with an empty place when no drive holds it, which
  // is refused whatever the answer. Called on any thread, several at once
  // (a large search reads its entries on helper threads), and with no
  // reach in force on the calling thread.
  virtual bool Allows(const LinkPlace& at) const = 0;
};

// A host link on the way to a reach folder, the folder itself included,
// that an account other than root and the server's own made: the reach
// does not follow it.
struct RefusedLink {
  std::string hostPath;     // where the link lies
  std::uint32_t owner = 0;  // the account that made it
};

class FileReach {
 public:
  // folders: Windows paths; empty ones are skipped, so a reach of no
  // folder keeps nothing in. judge: null, or the judge of the places
  // links below the folders lead to.
  explicit FileReach(std::initializer_list<std::string_view> folders,
                     std::shared_ptr<const LinkJudge> judge = nullptr);
  FileReach(const std::vector<std::string>& folders, std::shared_ptr<const LinkJudge> judge);
  ~FileReach();
  FileReach(const FileReach&) = delete;
  FileReach& operator=(const FileReach&) = delete;

  // The first link refused while the thread's outermost reach (which every
  // reach nested in it shares) holds, for the caller's log: once per
  // outermost reach; nothing when none was refused or it was taken.
  std::optional<RefusedLink> TakeRefusedLink() const;
  // The first folder the host refused the process (no right to search it,
  // or to read it for a search) while the outermost reach holds, as its
  // host path: once per outermost reach, as TakeRefusedLink.
  std::optional<std::string> TakeHostRefusedFolder() const;

 private:
  // What the outermost reach keeps for its caller's log: the first noted,
  // told once.
  template <class T>
  struct Told {
    std::optional<T> value;
    bool taken = false;
    void Note(T noted) {
      if (!value && !taken) value = std::move(noted);
    }
    std::optional<T> Take() {
      if (value) taken = true;
      return std::exchange(value, std::nullopt);
    }
  };

  const FileReach& Outermost() const;

  std::vector<std::string> folders_;
  std::shared_ptr<const LinkJudge> judge_;
  const FileReach* outer_;
  std::uint64_t serial_;
  std::uint64_t id_;
  mutable Told<RefusedLink> refused_;
  mutable Told<std::string> hostRefused_;

  friend const std::vector<std::string>* CurrentReachFolders();
  friend const LinkJudge* CurrentReachJudge();
  friend std::uint64_t CurrentReachSerial();
  friend std::uint64_t CurrentReachId();
  friend bool ReachStillHolds(std::uint64_t reachId);
  friend void NoteRefusedLink(RefusedLink link);
  friend void NoteHostRefusedFolder(std::string hostPath);
};

// Shares between the file calls of one command the folders below a reach
// folder that they open, where they resolve different paths or one path
// under different reaches (a place held, held_place.h, resolves its own
// path once). While one lives on a thread, the folder that
// holds a name, opened on a way with no link below the reach folder, is
// kept for the later calls of the same outermost reach that name
// something in it: a command that looks at a name and then opens it acts
// in the folder it looked in, and opens it once. As with the reach folders
// themselves, a folder moved or replaced meanwhile counts from the next
// outermost reach (the next command) on. A call that creates, moves or
// removes a folder or a name drops what is kept, so a command never acts
// through a name it changed itself. Scopes nest; the folders close when
// the outermost one ends.
class CommandFolders {
 public:
  CommandFolders();
  ~CommandFolders();
  CommandFolders(const CommandFolders&) = delete;
  CommandFolders& operator=(const CommandFolders&) = delete;
};

// The folders of the calling thread's innermost reach; null when it has
// none. For the file calls.
const std::vector<std::string>* CurrentReachFolders();
// The judge of the calling thread's innermost reach; null when it has no
// reach or its reach has none. Valid while that reach holds. For the file
// calls.
const LinkJudge* CurrentReachJudge();

// Where a Windows path leads on the host, whatever reach the thread holds:
// the drive table's mapping, each name matched as the file calls match it,
// every host symbolic link on the way followed as the host follows it (one
// in the last place too, dangling or not), and the names below the last
// one that exists appended as written, in lower case. Comparing two such
// locations tells whether one path lies inside another wherever links
// lead; the result names no link and holds no "." or "..".
//
// False, with out unspecified, when the host cannot place the path: the
// drive table cannot map it (an unmapped drive, a relative path, a device
// name), the drive's folder is missing, a name on the way is a file, a
// link on the way loops or leads through a missing folder, or a link on
// the way (the drive's folder's included) was made by an account other
// than root and the server's own: what such a link leads to is no place
// the server reaches by that path, and *refused (when given) names it.
[[nodiscard]] bool HostLocation(std::string_view windowsPath, std::string& out, RefusedLink* refused = nullptr);

// Where a Windows path leads as a reach of its drive's folder with a judge
// resolves it (FileReach): every host link below the drive's folder is
// followed as the host follows it, whoever made it, for the judge to
// decide. firstLink: the first link on the way (its host path), empty
// when the path meets none. False as HostLocation, the link refusal
// aside.
[[nodiscard]] bool LinkedLocation(std::string_view windowsPath, std::string& out, std::string& firstLink);

// The folder on the way to a Windows path through which the host refuses
// the calling process to go on (no right to search it, or one above it):
// its host path. False when the way is open as far as the path's names
// exist, or the drive table cannot map the path. Whatever reach holds: for
// telling why a path cannot be reached, never for deciding whether.
[[nodiscard]] bool HostRefusedFolder(std::string_view windowsPath, std::string& out);

// The Windows spellings of a host location (a real path, no link in it) on
// the drive table's drives and shares: each root whose real folder holds
// it, with the host's names below appended. False, with out empty, when
// no drive holds it or a name below has no Windows spelling. The drives'
// own folders are placed once per thread and table, by links of root and
// the server's own account only.
bool DrivePlaces(std::string_view hostLocation, std::vector<std::string>& out);

// Whether judge lets a link (a host path) lead to hostLocation: every
// spelling on the drives allowed; a place no drive holds refused, the
// judge told so. The judge's own file calls see the host as it is.
bool JudgeAllows(const LinkJudge& judge, std::string_view link, std::string_view hostLocation);

// Where an open file lies on the host, however the path that opened it
// went: its real path, with no link in it. False when the host cannot tell
// (the file was deleted since it was opened, or the process has no /proc).
[[nodiscard]] bool HostLocationOf(FileHandle file, std::string& out);

// The number of the calling thread's outermost reach in force, which every
// reach nested in it shares and no earlier outermost reach of the thread
// had; 0 when it has none. For the file calls.
std::uint64_t CurrentReachSerial();
// The number of the calling thread's innermost reach itself, which no
// other reach of the process has had; 0 when the thread has none. For what
// keeps a resolution made under a reach.
std::uint64_t CurrentReachId();
// Whether a resolution made under the reach numbered reachId (its folders
// and judge, which the resolution points to) may serve a call now: that
// reach still holds on the calling thread (innermost, or one the innermost
// is nested in), and the innermost has its folders and the same judge. 0:
// made under no reach, which serves only where none holds.
bool ReachStillHolds(std::uint64_t reachId);

// Keeps link for TakeRefusedLink of the calling thread's reach; nothing
// when it has none. For the file calls.
void NoteRefusedLink(RefusedLink link);

// Keeps hostPath, a folder the host refused the process, for TakeHostRefusedFolder of the calling thread's reach; nothing when it
// has none. For the file calls.
void NoteHostRefusedFolder(std::string hostPath);

}  // namespace plat
