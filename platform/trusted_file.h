// What a program run as root may take from the file system. In a folder
// another account may write, that account can plant any name before root
// looks (a link, a second name of another file, a file of its own), and
// swap it between a check and an open. So a file there is opened without
// following a link and taken only when the opened file is regular, has one
// name and belongs to the expected owner; its mode is changed through that
// descriptor only. A program is started only when root (or the account
// that runs us) owns it and every folder on its way, and nobody else may
// write any of them, so nothing can be swapped in after the check.
//
// Builds on name_owner.h: root and this process's account are always
// trusted owners. Any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

namespace plat {

// No owner beyond root and this process's account.
inline constexpr uid_t kNoOtherOwner = static_cast<uid_t>(-1);

// True when every folder from "/" down to folder (links resolved) belongs
// to root or this process's account and no other account may add, remove
// or rename a name in it: not writable by group or others, except that a
// folder above the last one may be sticky (there an account moves only
// its own names, and the next folder down must be a trusted owner's).
// Otherwise false, and *why (when given) names the folder and the reason.
bool IsTrustedFolder(const std::string& folder, std::string* why = nullptr);

// True when path (links resolved) is a regular file that root or this
// process's account owns, that neither group nor others may write, in a
// trusted folder: one that may be started.
bool IsTrustedProgram(const std::string& path, std::string* why = nullptr);

// Whether nobody but root, this process's account and owner can make,
// remove or swap a name on path's way. The path is judged as given (a
// relative one from the current folder), name by name from "/", and no
// link on it is resolved: every folder on the way is a real folder (not a
// link, no "..") of root or this process's account (the last one may be
// owner's instead), and a folder other accounts may write is sticky, with
// the name in it root's or ours (or owner's, for the file itself; a file
// that is not there yet could be made by anyone there). Then true, with
// *exists saying whether anything is at path; else false, and *why names
// the first name that fails and why.
bool IsTrustedWay(const std::string& path, uid_t owner, bool* exists, std::string* why);

// For a program run as root: whether it may take path as its own, to load,
// run or read as trusted input, as sshd's StrictModes judges a file: on a
// trusted way (IsTrustedWay, no owner beyond root and us), a regular file
// with one name that root or this process's account owns and that no
// other account may write. Nothing at path passes with *exists false.
bool IsStrictlyOwnFile(const std::string& path, bool* exists, std::string* why);

// Opens path with flags (O_NOFOLLOW, O_NONBLOCK and O_CLOEXEC added, so a
// link or a planted pipe is never followed or waited on) and keeps it only
// when it is a regular file with one name whose owner is root, this
// process's account or owner. Otherwise -1 with errno: ENOENT nothing
// there, ELOOP a link, EISDIR no regular file, EMLINK more names than
// one, EPERM another owner, or the open's own error.
// A file it makes (flags with O_CREAT) gets mode.
int OpenTrustedFile(const std::string& path, int flags, uid_t owner, mode_t mode = 0600);

// Reads the whole file opened as OpenTrustedFile does, at most limit
// bytes. False with errno as there (ENOENT when nothing is there), EFBIG
// when it holds more than limit, or the read's error.
[[nodiscard]] bool ReadTrustedFile(const std::string& path, uid_t owner, std::string* text,
                                   std::uint64_t limit = UINT64_MAX);

// Takes every right but the owner's read and write from the file opened
// as OpenTrustedFile does, through that descriptor. True when it is
// owner-only afterwards or nothing is there.
[[nodiscard]] bool KeepTrustedFileOwnerOnly(const std::string& path, uid_t owner);

// True when nothing is at path or what is there itself (a link is not
// followed) is a regular file with one name whose owner is root, this
// process's account or owner; else false with *why.
bool IsTrustedName(const std::string& path, uid_t owner, std::string* why = nullptr);

// The folder name under this account's own configuration folder
// ($XDG_CONFIG_HOME when it is an absolute path, else .config in the
// account's home folder as the user database has it), made owner-only
// where missing. Empty, with *why, when it cannot be made or is not a
// trusted folder (IsTrustedFolder).
std::string OwnConfigFolder(const std::string& name, std::string* why = nullptr);

// Whether folder itself (not a link) is a folder of owner, or of root,
// that no other account may write, on a trusted way (IsTrustedWay) for
// owner: nobody else can put another folder, or a link, at its name.
bool IsOwnersFolder(const std::string& folder, uid_t owner);

// The owner of folder when only root can have given it to that account:
// the folder above it is a trusted folder (IsTrustedFolder) and folder
// itself is a folder, not a link. Else kNoOtherOwner.
uid_t GivenFolderOwner(const std::string& folder);

// A short text for the errno values above.
std::string UntrustedFileText(int error);

namespace internal {

// The one rule for a file that root takes as its own, to read, write,
// replace or hand over (OpenTrustedFile, IsStrictlyOwnFile, the
// replacements of atomic_file.h, a service's handover): st (taken without
// following a link) is a regular file with one name whose owner is root,
// this process's account or owner. 0, or the errno as OpenTrustedFile
// says.
int TrustedFileError(const struct stat& st, uid_t owner);

// What that rule refused, naming path: "... is a symbolic link", "... has
// other names (hard links)", "... belongs to another account (uid N)".
std::string UntrustedFileWhy(const std::string& path, const struct stat& st, int error);

}  // namespace internal
}  // namespace plat
