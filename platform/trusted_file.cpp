/*
 * Decides whether other accounts could swap or change a file, folder or program, and opens files
 * under the same rules. The path checks go down from the root and judge each folder's owner and
 * its write bits for group and others (022), since whoever can write a folder can replace names in
 * it. IsTrustedWay takes a path as written and refuses links, while IsTrustedFolder and
 * IsTrustedProgram resolve links first and judge the real path. TrustedFileError holds the rules
 * for the file itself, shared by the checks on names and on open descriptors. Refusals are
 * explained in an optional text or through errno.
 */
#include "platform/trusted_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/name_owner.h"
#include "platform/scoped_fd.h"

namespace plat {
namespace {

using Fd = file_internal::ScopedFd;

void Say(std::string* why, const std::string& text) {
  if (why != nullptr) *why = text;
}

void SayForeign(std::string* why, const std::string& path, uid_t owner) {
  Say(why, path + " belongs to another account (uid " + std::to_string(owner) + ")");
}

// Returns an empty string on failure and leaves realpath's errno for the caller's message.
std::string Resolved(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : std::string();
}

// One folder on the way: last says whether names in it are taken as they
// are (then a sticky folder open to others is not enough).
bool TrustedStep(const std::string& folder, bool last, std::string* why) {
  struct stat st {};
  // lstat does not follow links, so a link counts as "not a folder" here; the caller passes paths
  // that are already resolved.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    Say(why, folder + " is not a folder");
    return false;
  }
  if (!internal::MayKeepOwner(st.st_uid)) {
    SayForeign(why, folder, st.st_uid);
    return false;
  }
  // A folder with mode 1777, such as /tmp usually is, passes as a step on the way thanks to its
  // sticky bit, but fails as the last folder.
  if ((st.st_mode & 022) != 0 && (last || (st.st_mode & S_ISVTX) == 0)) {
    Say(why, folder + " may be written by other accounts");
    return false;
  }
  return true;
}

// Whether uid may own a name on a trusted way or a file that is taken:
// root, us, or the one other account a caller allows (never kNoOtherOwner
// itself).
bool AllowedOwner(uid_t uid, uid_t owner) {
  // The marker is compared first, so that a file whose uid happens to equal kNoOtherOwner is not
  // let through.
  return internal::MayKeepOwner(uid) || (owner != kNoOtherOwner && uid == owner);
}

std::string Joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? folder + name : folder + "/" + name;
}

}  // namespace

bool IsOwnersFolder(const std::string& folder, uid_t owner) {
  struct stat st {};
  // The folder itself must belong to owner or root and be closed to writes by others, which is
  // stricter than the walk below is for a last name.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_uid != owner && st.st_uid != 0) ||
      (st.st_mode & 022) != 0)
    return false;
  bool exists = false;
  std::string why;
  // The walk also succeeds for a name that is not there yet, so exists has to be checked as well.
  return IsTrustedWay(folder, owner, &exists, &why) && exists;
}

// Walks the names from the root, with st describing the current folder and nextSt the name in it.
// True with *exists false means that a name is missing, but only in a folder that other accounts
// cannot write. The extra owner counts just for the last name and the folder directly holding it;
// everything above must belong to root or to this account.
bool IsTrustedWay(const std::string& given, uid_t owner, bool* exists, std::string* why) {
  *exists = false;
  std::string path = given;
  if (path.empty()) {
    Say(why, "no file is named");
    return false;
  }
  if (path[0] != '/') {
    char here[PATH_MAX];
    if (::getcwd(here, sizeof here) == nullptr) {
      Say(why, given + ": the current folder cannot be told");
      return false;
    }
    path = Joined(here, path);
  }
  std::vector<std::string> names;
  for (std::size_t at = 0; at < path.size();) {
    // After the last slash find gives npos, which min turns into the path's end. "/a//b" yields
    // "a", an empty name that is dropped below, and "b".
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string name = path.substr(at, slash - at);
    // ".." would lead back through a folder whose own way is not judged.
    if (name == "..") {
      Say(why, path + " goes up a folder (\"..\"): name it by its real path");
      return false;
    }
    if (!name.empty() && name != ".") names.push_back(name);
    at = slash + 1;
  }
  std::string folder = "/";
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    Say(why, folder + ": " + std::strerror(errno));
    return false;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool last = i + 1 == names.size();
    // The owner of a folder may always open it to others.
    if (!AllowedOwner(st.st_uid, last ? owner : kNoOtherOwner)) {
      SayForeign(why, folder, st.st_uid);
      return false;
    }
    const std::string next = Joined(folder, names[i]);
    struct stat nextSt {};
    const bool there = ::lstat(next.c_str(), &nextSt) == 0;
    if (!there && errno != ENOENT && errno != ENOTDIR) {
      Say(why, next + ": " + std::strerror(errno));
      return false;
    }
    if ((st.st_mode & 022) != 0) {
      // Others may add names here; in a sticky folder they may not move
      // or replace a name they do not own.
      if ((st.st_mode & S_ISVTX) == 0 || !there) {
        Say(why, folder + " may be written by other accounts" + (there ? "" : " and " + next + " is not there yet"));
        return false;
      }
      // Reached only in a sticky folder open to others, where the owner of a name is the one who
      // can replace it. Elsewhere a folder's owner is judged in the next round, and the owner of
      // the last name is left to the caller.
      if (!AllowedOwner(nextSt.st_uid, last ? owner : kNoOtherOwner)) {
        SayForeign(why, next, nextSt.st_uid);
        return false;
      }
    }
    // The names further down are not looked at: they cannot exist before this one does, and this
    // folder has already passed.
    if (!there) return true;
    if (S_ISLNK(nextSt.st_mode)) {
      Say(why, next + " is a symbolic link");
      return false;
    }
    if (!last && !S_ISDIR(nextSt.st_mode)) {
      Say(why, next + " is not a folder");
      return false;
    }
    // Step down: the name just judged becomes the folder for the next round.
    folder = next;
    st = nextSt;
  }
  // Only the root itself, written as "/" or "/.", leaves no names.
  if (names.empty()) {
    Say(why, path + " is a folder");
    return false;
  }
  *exists = true;
  return true;
}

bool IsStrictlyOwnFile(const std::string& path, bool* exists, std::string* why) {
  if (!IsTrustedWay(path, kNoOtherOwner, exists, why)) return false;
  // A missing file is accepted; the caller tells the cases apart by *exists.
  if (!*exists) return true;
  // Nobody else can change the name now that its way is trusted.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    Say(why, path + ": " + std::strerror(errno));
    return false;
  }
  if (const int error = internal::TrustedFileError(st, kNoOtherOwner); error != 0) {
    Say(why, internal::UntrustedFileWhy(path, st, error));
    return false;
  }
  // Checked separately, because TrustedFileError does not look at the permission bits.
  if ((st.st_mode & 022) != 0) {
    Say(why, path + " may be written by other accounts");
    return false;
  }
  return true;
}

bool IsTrustedFolder(const std::string& folder, std::string* why) {
  const std::string path = Resolved(folder);
  if (path.empty()) {
    Say(why, folder + ": " + std::strerror(errno));
    return false;
  }
  // The loop below judges prefixes that end before a slash, which leaves out the root.
  if (!TrustedStep("/", path == "/", why)) return false;
  // For /usr/lib the first slash found is at 4, giving "/usr"; the next search finds none, so the
  // whole path is judged as the last folder. For "/" the loop does not run.
  for (std::size_t slash = path.find('/', 1); path != "/"; slash = path.find('/', slash + 1)) {
    const bool last = slash == std::string::npos;
    if (!TrustedStep(last ? path : path.substr(0, slash), last, why)) return false;
    if (last) break;
  }
  return true;
}

bool IsTrustedProgram(const std::string& path, std::string* why) {
  const std::string resolved = Resolved(path);
  struct stat st {};
  if (resolved.empty() || ::stat(resolved.c_str(), &st) != 0) {
    Say(why, path + ": " + std::strerror(errno));
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    Say(why, resolved + " is not a regular file");
    return false;
  }
  if (!internal::MayKeepOwner(st.st_uid)) {
    SayForeign(why, resolved, st.st_uid);
    return false;
  }
  if ((st.st_mode & 022) != 0) {
    Say(why, resolved + " may be written by other accounts");
    return false;
  }
  // Keeps the slash at the end, so that a program directly under the root gives "/" and not an
  // empty name.
  return IsTrustedFolder(resolved.substr(0, resolved.rfind('/') + 1), why);
}

int OpenTrustedFile(const std::string& path, int flags, uid_t owner, mode_t mode) {
  // O_NOFOLLOW makes a link at the last name fail with ELOOP, and O_NONBLOCK keeps the open from
  // hanging on a pipe without a writer. The rules are then applied with fstat to the open
  // descriptor, so the file judged is the file used, even if the name changes meanwhile.
  Fd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (fd.get() < 0) return -1;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return -1;
  if (const int error = internal::TrustedFileError(st, owner); error != 0) {
    errno = error;
    return -1;
  }
  // The caller now owns the descriptor and has to close it.
  return fd.Release();
}

bool ReadTrustedFile(const std::string& path, uid_t owner, std::string* text, std::uint64_t limit) {
  Fd fd(OpenTrustedFile(path, O_RDONLY, owner));
  if (fd.get() < 0) return false;
  // Cleared only after the open succeeded; when the file is refused, the caller's text stays as it
  // was.
  text->clear();
  struct stat st {};
  return file_internal::ReadOpenedFile(fd.get(), *text, st, limit) == file_internal::ReadStatus::kOk;
}

bool KeepTrustedFileOwnerOnly(const std::string& path, uid_t owner) {
  Fd fd(OpenTrustedFile(path, O_RDONLY, owner));
  // A missing file has no permissions to narrow, which counts as success.
  if (fd.get() < 0) return errno == ENOENT;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  // Takes bits away and never adds one: 0644 becomes 0600, while 0400 stays 0400. The comparison
  // covers 07777, so a set-user-ID or sticky bit is dropped too.
  const mode_t narrowed = st.st_mode & 0600;
  return (st.st_mode & 07777) == narrowed || ::fchmod(fd.get(), narrowed) == 0;
}

bool IsTrustedName(const std::string& path, uid_t owner, std::string* why) {
  struct stat st {};
  // Judges the name alone, not the folders above it. A free name is accepted.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    Say(why, path + ": " + std::strerror(errno));
    return false;
  }
  if (const int error = internal::TrustedFileError(st, owner); error != 0) {
    Say(why, path + ": " + UntrustedFileText(error));
    return false;
  }
  return true;
}

std::string OwnConfigFolder(const std::string& name, std::string* why) {
  std::string base;
  // A relative value is ignored and the home folder from the account database is used instead.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr || found->pw_dir[0] != '/') {
      Say(why, "this account has no home folder");
      return {};
    }
    // pw_dir points into buffer, so it is copied before buffer goes out of scope.
    base = std::string(found->pw_dir) + "/.config";
  }
  const std::string folder = base + "/" + name;
  // mkdir makes one level at a time, so base comes first. Whatever already stands at either name
  // is accepted here and judged by IsTrustedFolder at the end.
  for (const std::string& step : {base, folder}) {
    if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) {
      Say(why, step + ": " + std::strerror(errno));
      return {};
    }
  }
  return IsTrustedFolder(folder, why) ? folder : std::string();
}

uid_t GivenFolderOwner(const std::string& given) {
  // With a slash at the end lstat would follow a link, and the split below would cut at the wrong
  // place. "/srv/data//" becomes "/srv/data" with the parent "/srv".
  std::string folder = given;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return kNoOtherOwner;
  struct stat st {};
  // The parent has to pass first; otherwise another account could put its own folder at the name
  // and so choose the owner returned here.
  if (!IsTrustedFolder(slash == 0 ? "/" : folder.substr(0, slash)) || ::lstat(folder.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return kNoOtherOwner;
  }
  return st.st_uid;
}

// Expects the codes of TrustedFileError, which borrows errno values for its refusals: EISDIR, for
// one, covers every kind that is not a regular file. Other codes are real system errors and get
// the system's text.
std::string UntrustedFileText(int error) {
  switch (error) {
    case ELOOP: return "a symbolic link lies at that name";
    case EISDIR: return "it is not a regular file";
    case EMLINK: return "the file has more than one name (hard links)";
    case EPERM: return "the file belongs to an account that may not keep it";
    default: return std::strerror(error);
  }
}

namespace internal {

// Returns 0 when the file is accepted. Links are tested before the file type, as they are not
// regular files either and would get the wrong code. The link case needs an st from lstat, since
// fstat describes the opened file. A link count above 1 means another name, perhaps in a folder
// nobody judged; 0 means the file was deleted after it was opened.
int TrustedFileError(const struct stat& st, uid_t owner) {
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISREG(st.st_mode)) return EISDIR;
  if (st.st_nlink != 1) return EMLINK;
  if (!AllowedOwner(st.st_uid, owner)) return EPERM;
  return 0;
}

// Covers the same codes as UntrustedFileText, but names the path and, for a foreign owner, the uid
// found in st.
std::string UntrustedFileWhy(const std::string& path, const struct stat& st, int error) {
  switch (error) {
    case ELOOP: return path + " is a symbolic link";
    case EISDIR: return path + " is not a regular file";
    case EMLINK: return path + " has other names (hard links)";
    case EPERM: return path + " belongs to another account (uid " + std::to_string(st.st_uid) + ")";
    default: return path + ": " + std::strerror(error);
  }
}

}  // namespace internal
}  // namespace plat
