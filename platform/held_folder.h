// HeldFolder: a folder the server makes for one act inside the folder a
// thing lies in, to hold that thing while it is looked at.
//
// Internal to the file calls (win_files.h). No host call moves, replaces
// or removes a name "only if it still holds this": another program may
// exchange the name between a look and an act. So a move or a delete
// first takes the thing out of its folder into a held folder beside it,
// owned by the server, mode 0700, under a name no Windows path spells
// (IsHeldFolderName: listings leave it out, every walk refuses it), and
// reached only through the descriptors held here. There nobody else
// names it: it is compared with what was judged, and only then goes on
// (to a target, or removed); what does not match goes back into the
// folder it came from, which cannot be removed meanwhile (it holds the
// held folder). A copy across file systems makes its file in a held
// folder on the target's side the same way, and gives it to the target
// once whole.
//
// Example (a judged delete):
//   HeldFolder held;
//   struct statx took {};
//   if (!held.Make(folderFd)) return false;                 // last error set
//   if (!held.Take(name, took) || !SameThing(took, judged)) {
//     if (held.holds()) held.PutBack(name);                 // at name, or beside it
//     return false;
//   }
//   return held.Remove(0);
//
// Example (a copy onto another file system, made whole before it is named):
//   HeldFolder held;
//   if (!held.Make(targetFolderFd)) return false;
//   int out = ::openat(held.fd(), HeldFolder::kThing, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
//   if (out < 0) return false;
//   held.Made();
//   ... copy, check the source is still what was judged ...
//   if (!held.GiveTo(targetFolderFd, leaf)) (void)held.Remove(0);
//
// A held folder left by a crash holds what its act took; no later act
// uses its name (each makes its own), so none is blocked by it, and an
// empty one goes when its folder is removed (RemoveLeftHeldFolders).
//
// Thread rule: made, used and destroyed on one thread.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>


namespace plat::internal {

// Whether a host name is one the server gives its held folders: a prefix,
// random hex digits and a final dot (which every Windows path drops).
bool IsHeldFolderName(std::string_view name);

class HeldFolder {
 public:
  // The name of what a held folder holds, inside it.
  static constexpr const char* kThing = "held";

  HeldFolder() = default;
  // Removes the held folder when it holds nothing (it stays, with what it
  // holds, when a put-back failed).
  ~HeldFolder();
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // Makes the held folder inside the folder open as folder (any open
  // descriptor of it, O_PATH will do; it is duplicated). False (last
  // error set) when it cannot be made or what opens at its name is not
  // the folder made here.
  [[nodiscard]] bool Make(int folder);
  // Takes name, a plain name of the folder, into the held folder, and
  // reads what it took (its own status: a link is not followed). False
  // (last error set) when nothing moved, or when what moved cannot be
  // read (holds() tells: the caller puts it back).
  [[nodiscard]] bool Take(const std::string& name, struct statx& took);
  // What took holds now, read again.
  bool Read(struct statx& now) const;
  // Renames what it holds to name in the folder open as to, never
  // replacing anything there; false (last error set: 183 for a name
  // taken, 17 for another file system) when it still holds it.
  [[nodiscard]] bool GiveTo(int to, const std::string& name);
  // Removes what it holds (flags of unlinkat: AT_REMOVEDIR for a folder).
  [[nodiscard]] bool Remove(int flags);
  // Puts what it holds back into the folder at name; where another
  // program took that name meanwhile, beside it at name + ".kept-<hex>",
  // or where that is too long at a short ".velto-aside-<hex>". The host
  // name it lies at now; none when it could not leave the held folder
  // (which then stays, and holds it). The last error is kept.
  std::optional<std::string> PutBack(const std::string& name);

  bool holds() const { return holds_; }
  // The held folder's descriptor (O_PATH | O_DIRECTORY), for a copy that
  // makes its file in it (kThing, then Made()); -1 before Make.
  int fd() const { return held_; }
  // The folder it lies in.
  int folder() const { return folder_; }
  // Its host name in that folder; empty before Make.
  const std::string& name() const { return name_; }
  // A copy made kThing in it.
  void Made() { holds_ = true; }

 private:
  int folder_ = -1;  // owned
  int held_ = -1;    // owned
  std::string name_;
  bool holds_ = false;
};

// For a folder that is to be removed and holds nothing a client sees:
// removes the empty held folders that a stopped server left in the folder
// open as folder (the one it would remove). False, stopping at the first,
// when the folder holds anything else, or a held folder that still holds
// what its act took (which stays).
bool RemoveLeftHeldFolders(int folder);

// Runs the seam of SetWhileHeldForTesting (win_files.h), once.
void RunWhileHeld();

// Closes fd on the background closer of CloseHandle (win_files.h); false
// when it takes no more (the caller closes).
bool CloseInBackground(int fd);

}  // namespace plat::internal
