// ServiceHost: what installing a service changes on the machine besides
// its unit file: the system account it runs under, the folders and files
// it keeps, systemctl.
//
// SystemServiceHost() does it on this machine (it needs root for all but
// the unit file); tests hand InstallService (service.h) a fake instead.
// Every step that takes a path never follows a symbolic link at its end,
// so a name planted where a file is expected cannot lead the step
// elsewhere.
//
// Thread rule: the install runs on one thread; the system host holds no
// state.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

struct AccountIds {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string group;  // the name of the account's primary group
};

// Above any settings file the server keeps (100,000 accounts take some
// 10 MiB): a larger one in the state folder is not read at all.
inline constexpr std::uint64_t kStateTextLimit = 64ULL * 1024 * 1024;

class ServiceHost {
 public:
  virtual ~ServiceHost() = default;

  // The folder the unit file goes to, and whether systemd reads it. Only
  // for the system's folder are accounts made, files handed over and the
  // unit enabled: a unit written elsewhere (a test, a staging folder) is
  // not this machine's to set up.
  virtual std::string UnitFolder() = 0;
  virtual bool IsSystemUnitFolder() = 0;
  // Writes the unit file (mode 0644), replacing it atomically.
  [[nodiscard]] virtual bool WriteUnit(const std::string& path, const std::string& text) = 0;
  // Runs systemctl with the arguments; false when it is missing or fails.
  [[nodiscard]] virtual bool Systemctl(const std::vector<std::string>& arguments) = 0;
  // Whether systemd manages this machine, so that systemctl can enable a
  // unit (systemctl may be installed where it does not, as in a container).
  virtual bool SystemdRuns() = 0;

  // The IDs of an existing account; false when there is none.
  virtual bool FindAccount(const std::string& name, AccountIds* ids) = 0;
  // Makes a system account with a group of its own name, no login shell
  // and no home. *error says why not.
  [[nodiscard]] virtual bool MakeAccount(const std::string& name, const std::string& comment,
                                         std::string* error) = 0;

  enum class Reclaim {
    kKept,          // nobody but root may write it: left as it is
    kReclaimed,     // the account could write it: given back to root
    kOpenToOthers,  // other accounts may write it (or a folder above it): left
    kFailed,
  };
  // Gives the folder back to root (owner and group root, mode 0755) when
  // the account may write there: it owns the folder, or its group does
  // with group write or the sticky bit, as an earlier install left it.
  // Any other folder is left as it is: kOpenToOthers, with *text saying
  // who else may write it or a folder above it, when root alone may not;
  // kFailed with *text the error.
  [[nodiscard]] virtual Reclaim ReclaimFolder(const std::string& folder, const AccountIds& account,
                                              std::string* text) = 0;
  enum class Handover { kDone, kAbsent, kRootsLeft, kRootsSetAside, kFailed };
  // Moves a regular file of the account to a new name, as a file readable
  // and writable by it only (0600). kAbsent when there is no file at from;
  // a file of root's is left, with nothing changed (kRootsLeft), unless
  // rootsAside names where it goes: then its content becomes the account's
  // new file at to and root's file is renamed to rootsAside
  // (kRootsSetAside). Only a folder root alone writes may be given a
  // rootsAside: there nobody can swap the name between the checks and the
  // rename. kFailed for a link, a file of another kind, a file with several
  // names (hard links), one of another account, a name already taken at to
  // or at rootsAside (never replaced) or a refused step.
  [[nodiscard]] virtual Handover MoveFile(const std::string& from, const std::string& to,
                                          const std::string& rootsAside, const AccountIds& account,
                                          std::string* error) = 0;
  // What MoveFile would refuse for the names alone, asked of every file
  // before the first one moves, so that a refusal leaves nothing moved or
  // set aside: to taken, or rootsAside taken while from is root's file.
  // Empty when there is nothing at from or it may go ahead. The machine's
  // own file system unless a host keeps its files elsewhere.
  virtual std::string TakenName(const std::string& from, const std::string& to, const std::string& rootsAside);
  // Whether root's file at from meets a file of the account at to (a
  // service's file from an earlier install, left when it was taken back):
  // kNone when either is missing or from is not root's plain file, kSame
  // when both hold the same bytes, else kDiffers. The machine's own file
  // system unless a host keeps its files elsewhere.
  enum class Clash { kNone, kSame, kDiffers };
  virtual Clash Clashing(const std::string& from, const std::string& to, const AccountIds& account);
  // The text of the plain file at path, of one name, root's or this
  // process's account's (owner kNoOtherOwner) or owner's, read without
  // following a link; false when missing or refused. The machine's own
  // file system unless a host keeps its files elsewhere.
  // false with errno EFBIG, read no further, for a file past kStateTextLimit.
  virtual bool ReadText(const std::string& path, uid_t owner, std::string* text);
  // Makes the account's owner-only file at path, a new name in a folder
  // of the account's (never one there, never through a link), holding
  // text. False with *error, leaving nothing at path.
  [[nodiscard]] virtual bool WriteAccountFile(const std::string& path, const std::string& text,
                                              const AccountIds& account, std::string* error);
  // Makes or replaces root's owner-only file at path, in a folder root
  // alone writes. False with *error.
  [[nodiscard]] virtual bool WriteRootsFile(const std::string& path, const std::string& text, std::string* error);
  // Whether any file (a link too) has the name path.
  virtual bool NameTaken(const std::string& path);
  // Gives the file at from the name to in the same folder, never replacing
  // a name there and never following a link. False with *error.
  [[nodiscard]] virtual bool Rename(const std::string& from, const std::string& to, std::string* error);
  // Undoes a kRootsSetAside: root's file at aside takes its name original
  // again (never replacing; only a file IsRootsSetAside) and the account's
  // copy goes, unless copy is empty. False with *error when root's file is
  // not back; a copy that stays is said in *error too.
  [[nodiscard]] virtual bool PutBack(const std::string& original, const std::string& aside, const std::string& copy,
                                     std::string* error);
  // The names in the folder (not followed when a link) that the account
  // owns, sorted; empty when it cannot be read.
  virtual std::vector<std::string> OwnedNames(const std::string& folder, const AccountIds& account) = 0;
  // Makes the folder when missing (its parent must exist) and gives it to
  // the account, owner-only (0700).
  [[nodiscard]] virtual bool MakeAccountFolder(const std::string& folder, const AccountIds& account,
                                               std::string* error) = 0;
  // The names in the folder (not followed when a link) that the account
  // does not own, sorted; empty when it cannot be read. The machine's own
  // file system unless a host keeps its files elsewhere.
  virtual std::vector<std::string> OthersNames(const std::string& folder, const AccountIds& account);
};

// Whether path is a file root set aside: a plain file with one name, root's
// or this process's own account's. Any other (a link, another account's
// file) could hand root something it never had.
bool IsRootsSetAside(const std::string& path);

// This machine: units in VELTO_UNIT_DIR (default /etc/systemd/system).
ServiceHost& SystemServiceHost();

}  // namespace plat
