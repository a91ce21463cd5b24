// HeldPlace: a Windows path resolved once, under the calling thread's
// reach (file_reach.h), for every file call of one command.
//
// A command that looks at a name and then acts on it (SIZE, RETR after
// REST, DELE, RNFR and RNTO, ...) would otherwise resolve the path again
// for each call, and each resolution could land elsewhere once a folder
// on the way has been renamed, exchanged or swapped for a link. A held
// place keeps what the one resolution opened: the folder that holds the
// last name (its descriptor, owned), the name as the host spells it, and
// what stands there. Each call of win_files.h given the place acts in
// that folder; the path calls are "hold, then act" on the same code.
//
// A call on what the name leads to and a call on the name itself (delete,
// move, create or remove a folder) read the same resolution: where the
// name is a host link, it is followed from the held folder, judged as a
// whole resolution judges it. A call that changes names (DeleteFile,
// CreateDirectory, RemoveDirectory, MoveFileEx) lets the place go: a later
// call on it resolves the path anew, so a command never acts through a
// name it changed itself.
//
// Example (RNFR then RNTO of one command):
//   plat::HeldPlace from("C:\\ftp\\a.txt"), to("C:\\ftp\\b.txt");
//   if (plat::GetFileAttributes(from) == plat::INVALID_FILE_ATTRIBUTES) ...
//   plat::MoveFileEx(from, to, 0);   // acts where the look was made
//
// Thread rule: made, used and destroyed on one thread, within the reach
// it was made in (the reach's judge is asked while it lives); a command
// that goes on in a later turn holds its path anew there. A call on it
// where its reach no longer holds, or under a nested reach of other
// folders or another judge, is refused (error 5): the place was judged by
// its own reach's folders and judge, not by those in force.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/win_files.h"

namespace plat {

namespace internal {
struct HostPath;
enum class LastLink;
class HeldFolder;
}  // namespace internal

class HeldPlace {
 public:
  explicit HeldPlace(std::string_view windowsPath);
  ~HeldPlace();
  HeldPlace(HeldPlace&&) noexcept;
  HeldPlace& operator=(HeldPlace&&) noexcept;
  HeldPlace(const HeldPlace&) = delete;
  HeldPlace& operator=(const HeldPlace&) = delete;

  const std::string& path() const { return path_; }

  // What the path names to a call on what it leads to.
  enum class Verdict {
    kFile,
    kFolder,
    kLinkItself,  // a host link the reach does not follow: only the name is there
    kAbsent,      // error(): 2 or 3, or the mapping's error (123, ...)
  };
  Verdict verdict() const;
  // The Windows error a call that needs the name gives; 0 when it exists.
  DWORD error() const;
  // Where the name lies on the host, read from the held folder's
  // descriptor (its real path now) and the name; false when no folder is
  // held (the path names none, or no reach holds it and the host resolves
  // the whole path).
  bool RealPlace(std::string& out) const;
  // Where what the last DeleteFile, RemoveDirectory or MoveFileEx on this
  // place (as the source), or a HeldAside, took now lies, when the call
  // failed and could not put it back at its name (another program took
  // the name meanwhile): the Windows path beside it (the name followed by
  // ".kept-<hex>"), or, when that name could not be made either (too
  // long), a short private name beside it (".velto-aside-<hex>"); when not
  // even that could be made, inside the folder the call made for it there
  // (never a move's target). Empty when nothing was left elsewhere. The
  // folder is the one the call acted in, named as the place's path named
  // it.
  const std::string& leftAt() const { return leftAt_; }
  // For the file calls: where a call left what it moved, or empty.
  void SetLeftAt(std::string windowsPath) { leftAt_ = std::move(windowsPath); }

  // For the file calls: the resolution for a call on what the name leads
  // to (kFollow) or on the name itself (kKeep), made at most once;
  // null with *error set when the path cannot be resolved.
  const internal::HostPath* Resolved(internal::LastLink last, DWORD* error) const;
  // For the file calls: a call changed names; the next resolves anew.
  void NamesChanged();

 private:
  struct Held;
  // The resolution for a kind of call, made or derived at most once.
  Held& Make(internal::LastLink last) const;
  std::string path_;
  std::uint64_t reach_;  // the reach it was made under (CurrentReachId)
  mutable std::unique_ptr<Held> follow_;
  mutable std::unique_ptr<Held> keep_;
  mutable bool used_ = false;  // a call read the resolution's status
  std::string leftAt_;
};

// What a name holds to the calls that act on names (DeleteFile,
// RemoveDirectory, MoveFileEx): the thing itself, a host link being the
// link, its kind, and the folder that holds the name, each identity with
// its generation (file_identity.h). A command that acts in a later turn on
// what an earlier one judged (RNTO after RNFR; DELE and RMD after a hook
// library's hold) keeps it; equal means the same thing in the same folder.
struct NameIdentity {
  enum class Kind { kFile, kFolder, kLink, kOther };
  FileIdentity thing;
  Kind kind = Kind::kOther;
  FileIdentity folder;
  bool operator==(const NameIdentity&) const = default;
};

// The file calls of win_files.h on a held place: the same behaviour and
// errors as the calls given its path.
FileHandle CreateFile(const HeldPlace& place, DWORD access, DWORD share, DWORD creation, DWORD flags);
DWORD GetFileAttributes(const HeldPlace& place);
bool GetFileAttributesEx(const HeldPlace& place, WIN32_FILE_ATTRIBUTE_DATA* data);
bool SetFileAttributes(const HeldPlace& place, DWORD attributes);
// data, when given, gets the attributes of the same thing, read with it.
bool GetFileIdentity(const HeldPlace& place, FileIdentity* identity, WIN32_FILE_ATTRIBUTE_DATA* data = nullptr);
bool IsLinkName(const HeldPlace& place);
bool DeleteFile(HeldPlace& place);
// DeleteFile of the thing made (an open file's identity, GetFileIdentity
// of its handle) only: where the name holds anything else by now, it
// stays, the call fails with 2, and the thing made is not sought elsewhere.
bool DeleteFile(HeldPlace& place, const FileIdentity& made);
// DeleteFile and RemoveDirectory of judged only (GetNameIdentity at an
// earlier look): where the name holds another thing, or another kind, or
// lies in another folder by now, the call fails with 2, as for a name
// gone, and nothing is removed. What the call takes is compared with
// judged as well.
bool DeleteFile(HeldPlace& place, const NameIdentity& judged);
bool CreateDirectory(HeldPlace& place);
bool RemoveDirectory(HeldPlace& place);
bool RemoveDirectory(HeldPlace& place, const NameIdentity& judged);
bool MoveFileEx(HeldPlace& from, HeldPlace& to, DWORD flags);
// What the name holds now, read where a call on the name would act; false
// (last error set) when nothing is there.
bool GetNameIdentity(const HeldPlace& place, NameIdentity* identity);
// MoveFileEx of judged only: where from's name holds another thing, or
// another kind, or lies in another folder, the call fails with 2, as for
// a source gone, and nothing moves. What the move takes is compared with
// judged as well.
bool MoveFileEx(HeldPlace& from, HeldPlace& to, DWORD flags, const NameIdentity& judged);
// The file in a move's way (RNTO's target), held until the move is known:
// taken into a folder the call makes for it beside its name, where no
// other program names it, then removed from there or put back. Nothing
// else that comes to its name, or to any name beside it, is removed.
//
// Example (RNTO over a file):
//   plat::HeldAside aside;
//   if (!aside.Take(to, inTheWay)) ...          // it stays: the move fails on 183
//   if (!plat::MoveFileEx(from, to, 0, judged)) aside.PutBack(to);
//   else aside.Remove(to);
//
// Thread rule: as its place's; made, used and destroyed on one thread.
class HeldAside {
 public:
  HeldAside();
  // Puts back what it still holds.
  ~HeldAside();
  HeldAside(const HeldAside&) = delete;
  HeldAside& operator=(const HeldAside&) = delete;

  // Takes what place's name holds when it is judged (the thing, its kind
  // and folder) and a file or link a delete may remove: false (last error
  // set: 2 for another thing, 5 for a folder or a read-only file, 32 for a
  // file open without FILE_SHARE_DELETE) when it stays at its name (or,
  // taken and not put back there, place.leftAt() tells where).
  [[nodiscard]] bool Take(HeldPlace& place, const NameIdentity& judged);
  bool holds() const;
  // Removes what it took, from where it holds it; when that fails, puts
  // it back beside its name (place.leftAt() tells where) and returns false.
  bool Remove(HeldPlace& place);
  // Puts what it took back at its name, or where that was taken meanwhile
  // beside it: false then, place.leftAt() telling where.
  bool PutBack(HeldPlace& place);

 private:
  std::unique_ptr<internal::HeldFolder> held_;
  std::string name_;  // its host name in the folder
};

// A new file for a place's name, made in a folder the call makes for it in
// the folder of that name (mode 0700, a name listings leave out), where no
// client names or lists it while it is written, and given the name only
// once whole: a move's copy onto another file system. Whatever it still
// holds when it goes is removed, and then the folder made for it.
//
// Example (a copy made whole, then named):
//   plat::HeldNewFile copy;
//   plat::FileHandle out = copy.Make(to, plat::GENERIC_WRITE, plat::FILE_SHARE_READ);
//   ... write it, close out ...
//   if (!copy.GiveTo(to)) copy.Remove();   // 183: the name was taken meanwhile
//
// Thread rule: made, used and destroyed on one thread (the handle Make
// gives, on any); Make and GiveTo within a reach that holds the place.
class HeldNewFile {
 public:
  HeldNewFile();
  ~HeldNewFile();
  HeldNewFile(const HeldNewFile&) = delete;
  HeldNewFile& operator=(const HeldNewFile&) = delete;

  // Makes the folder in the folder of place's name and the file in it,
  // opened with access and share; null (last error set: 3 for no folder)
  // when either cannot be made, or when this one was made before.
  FileHandle Make(const HeldPlace& place, DWORD access, DWORD share);
  bool holds() const;
  // Renames the file made to place's name, never replacing anything
  // there; false (last error set: 183 for a name taken, 2 when the file it
  // holds is not the one made) when it still holds it.
  [[nodiscard]] bool GiveTo(HeldPlace& place);
  // Removes the file it holds, and the folder made for it.
  [[nodiscard]] bool Remove();

 private:
  std::unique_ptr<internal::HeldFolder> held_;
  FileIdentity made_;
};

// The search of FindFirstFile of the held folder's path joined with
// pattern (a wildcard, or one name), made in the folder the place holds:
// its entry there opened without following a link. seen: the folder's
// identity at an earlier look at the place (GetFileIdentity); another
// folder in its place since (moved in, or exchanged with it) is not
// searched, the call fails with 3 as for a folder gone. One name is
// matched and shown as the folder's search shows that entry (letter case,
// a link judged where it leads, names no Windows path spells left out).
// A drive's root or a reach folder itself (which the thread keeps open),
// and a pattern that is no single name of the folder, search by path.
FindHandle FindFirstFile(const HeldPlace& folder, std::string_view pattern, const FileIdentity& seen,
                         WIN32_FIND_DATA* data);

}  // namespace plat
