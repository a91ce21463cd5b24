/*
 * Carries out what installing a service changes on the machine: it writes the unit file, runs
 * systemctl and useradd, and passes files and folders between root and the service's account.
 * Paths are opened without following a link at the end, and owner and mode are then read and set
 * through the descriptor, so the object checked is the object changed. Failures come back as a
 * result plus a text, mostly built from errno. TakenName and Clashing only look, so a caller can
 * ask about conflicts before MoveFile changes anything, and PutBack reverses the set-aside that
 * MoveFile makes for root's own files.
 */
#include "platform/service_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "platform/service.h"
#include "platform/trusted_file.h"

extern char** environ;

namespace plat {
namespace {

constexpr char kSystemUnitDir[] = "/etc/systemd/system";

// Closes the descriptor when it leaves scope.
class Fd {
 public:
  // Takes even the -1 of a failed open, so callers wrap the open call itself and test get()
  // afterwards.
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same number twice, and the second close could hit a file opened since.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Describes whatever errno holds at the call, so failure paths build their text before they clean
// up with unlink.
std::string Why(const std::string& what) { return what + ": " + std::strerror(errno); }

// Shared by TakenName and MoveFile, so the question asked beforehand and the move itself refuse in
// the same words.
std::string TakenTargetText(const std::string& from, const std::string& to) {
  return to + " is there already and is not replaced (keep one of " + from + " and " + to + ", then install again)";
}

std::string TakenAsideText(const std::string& aside) {
  return aside + " is there already and is not replaced (give it a name that says when it was set aside, then "
                 "install again)";
}

// The order of the list is the order of preference; null when none may be executed.
const char* FirstProgram(std::initializer_list<const char*> paths) {
  for (const char* path : paths) {
    if (access(path, X_OK) == 0) return path;
  }
  return nullptr;
}

const char* FindSystemctl() { return FirstProgram({"/usr/bin/systemctl", "/bin/systemctl"}); }

// Runs the program by its full path, without a shell, and waits for it.
// The exit status, or -1 when it could not run or did not exit.
int RunProgram(const char* program, const std::vector<std::string>& arguments) {
  // The pointers borrow from arguments, which must outlive the spawn. The first argument is only
  // the name the program sees as its own; what runs is decided by program.
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait; giving up then would leave the child unreaped and its status
  // unknown.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal has no exit status and gives -1, which no real exit (0 to 255) can
  // be mistaken for.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteAll(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // write may take less than asked: if 60 of 100 bytes go out, done is 60 and the next call
    // offers the remaining 40.
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Copies until read reports the end rather than up to a size taken earlier. Both descriptors are
// used from their current positions.
bool CopyAll(int from, int to) {
  char buf[65536];
  for (;;) {
    const ssize_t n = read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, std::string_view(buf, static_cast<std::size_t>(n)))) return false;
  }
}

// The names in folder (not followed when a link) whose owner keep takes,
// sorted; empty when it cannot be read.
std::vector<std::string> NamesIn(const std::string& folder, const std::function<bool(uid_t)>& keep) {
  std::vector<std::string> names;
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return names;
  // On success the stream owns fd and closedir closes it; only when fdopendir fails is fd still to
  // be closed here.
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return names;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    struct stat st {};
    // Looked up relative to fd, so the entry is sought in the folder that was opened even if the
    // path now leads elsewhere. A link is judged by its own owner, and an entry gone since readdir
    // is skipped.
    if (name != "." && name != ".." && fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && keep(st.st_uid))
      names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

class SystemHost final : public ServiceHost {
 public:
  std::string UnitFolder() override { return UnitDirectory(); }
  // Compares text, so only this exact spelling counts as the system's folder.
  bool IsSystemUnitFolder() override { return UnitDirectory() == kSystemUnitDir; }

  bool WriteUnit(const std::string& path, const std::string& text) override {
    // Lies beside the target because rename cannot cross file systems; until the rename, path
    // keeps its old content.
    const std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    // The mode given to open is cut by the umask and ignored for a file already there: under umask
    // 077 a new file would get 0600. fsync comes before the rename, so the final name is not given
    // to unwritten data.
    bool ok = fchmod(fd, 0644) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    // close can report a late write error, so its result counts. It stands first so that the
    // descriptor is closed even when ok is already false.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    unlink(tmp.c_str());
    return false;
  }

  bool SystemdRuns() override {
    // What sd_booted() tests: systemd makes this folder at boot.
    struct stat st {};
    return FindSystemctl() != nullptr && lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
  }

  bool Systemctl(const std::vector<std::string>& arguments) override {
    const char* systemctl = FindSystemctl();
    if (systemctl == nullptr) return false;
    std::vector<std::string> argv{"systemctl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(systemctl, argv) == 0;
  }

  bool FindAccount(const std::string& name, AccountIds* ids) override {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    // An unknown name is no error to getpwnam_r: it returns 0 and leaves found null, hence the
    // second test.
    if (getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
      return false;
    ids->uid = pw.pw_uid;
    ids->gid = pw.pw_gid;
    group gr{};
    group* foundGroup = nullptr;
    std::vector<char> groupBuf(16384);
    // gr_name points into groupBuf and is copied into ids->group while the buffer lives. Without a
    // group entry the number serves as the name, so gid 998 gives the text 998.
    ids->group = getgrgid_r(pw.pw_gid, &gr, groupBuf.data(), groupBuf.size(), &foundGroup) == 0 &&
                         foundGroup != nullptr
                     ? gr.gr_name
                     : std::to_string(pw.pw_gid);
    return true;
  }

  bool MakeAccount(const std::string& name, const std::string& comment,
                   std::string* error) override {
    const char* useradd = FirstProgram({"/usr/sbin/useradd", "/sbin/useradd"});
    if (useradd == nullptr) {
      *error = "useradd not found";
      return false;
    }
    // Without nologin, /bin/false takes its place; it exits at once, so it gives no login either.
    const char* shell = FirstProgram({"/usr/sbin/nologin", "/sbin/nologin"});
    // The IDs useradd picks are not returned here; FindAccount gives them afterwards.
    const int status = RunProgram(
        useradd, {"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent",
                  "--shell", shell != nullptr ? shell : "/bin/false", "--comment", comment, name});
    if (status == 0) return true;
    *error = status < 0 ? "useradd could not run" : "useradd ended with " + std::to_string(status);
    return false;
  }

  Reclaim ReclaimFolder(const std::string& folder, const AccountIds& account, std::string* text) override {
    Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || fstat(fd.get(), &st) != 0) {
      *text = Why(folder);
      return Reclaim::kFailed;
    }
    // With the account's group, 0775 and 01755 both count as writable, while 0755 has neither bit
    // and falls through to the IsTrustedFolder check.
    const bool writable = st.st_uid == account.uid ||
                          (st.st_gid == account.gid && (st.st_mode & (S_IWGRP | S_ISVTX)) != 0);
    if (!writable) {
      // Not the account's to have, nor ours to take from whoever may write.
      return IsTrustedFolder(folder, text) ? Reclaim::kKept : Reclaim::kOpenToOthers;
    }
    // Setting 0755 drops group write and the sticky bit together, so a second call finds nothing
    // left to reclaim.
    if (fchown(fd.get(), 0, 0) != 0 || fchmod(fd.get(), 0755) != 0) {
      *text = Why(folder);
      return Reclaim::kFailed;
    }
    return Reclaim::kReclaimed;
  }

  // Goes in three stages: check the open file, make a complete copy at to, then settle the old
  // name. Up to the second stage a refusal leaves from alone and no new file at to.
  Handover MoveFile(const std::string& from, const std::string& to, const std::string& rootsAside,
                    const AccountIds& account, std::string* error) override {
    // Non-blocking: a FIFO planted under the name must not hang the install.
    Fd in(open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0) {
      if (errno == ENOENT) return Handover::kAbsent;
      *error = errno == ELOOP ? from + " is a symbolic link" : Why(from);
      return Handover::kFailed;
    }
    struct stat st {};
    if (fstat(in.get(), &st) != 0) {
      *error = Why(from);
      return Handover::kFailed;
    }
    // A file of another account, or with another name anywhere: moving it
    // would hand over what root does not own alone.
    if (const int refused = internal::TrustedFileError(st, account.uid); refused != 0) {
      *error = internal::UntrustedFileWhy(from, st, refused);
      return Handover::kFailed;
    }
    // Asks for uid 0 itself, so a process without root that moves its own files takes the plain
    // route to kDone.
    const bool roots = st.st_uid == 0;
    if (roots && rootsAside.empty()) return Handover::kRootsLeft;
    // A copy, not a rename: the name at from could be swapped between the
    // checks and a rename, and the state folder may lie on another file
    // system. The new name is made here, so nothing planted is written to.
    Fd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    // With O_EXCL a link at to counts as taken as well, even one that leads nowhere.
    if (out.get() < 0) {
      *error = errno == EEXIST ? TakenTargetText(from, to) : Why(to);
      return Handover::kFailed;
    }
    const timespec times[2] = {st.st_atim, st.st_mtim};
    // The owner changes only after the copying, so the account cannot open a half-filled file. The
    // times are set after the writes, which would otherwise renew them, and fsync comes last to
    // cover everything before it.
    if (!CopyAll(in.get(), out.get()) || fchown(out.get(), account.uid, account.gid) != 0 ||
        fchmod(out.get(), 0600) != 0 || futimens(out.get(), times) != 0 || fsync(out.get()) != 0) {
      *error = Why(to);
      // O_EXCL proved that this call made the file, so the removal takes nothing that was there
      // before.
      unlink(to.c_str());
      return Handover::kFailed;
    }
    if (roots) {
      // Root's file stays whole under a name of its own, so that it can come
      // back as it was; a name already there is never replaced.
      if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, rootsAside.c_str(), RENAME_NOREPLACE) != 0) {
        *error = errno == EEXIST ? TakenAsideText(rootsAside) : Why("cannot rename " + from + " to " + rootsAside);
        // from still has its name at this point, so dropping the copy restores the state before
        // the call.
        unlink(to.c_str());
        return Handover::kFailed;
      }
      return Handover::kRootsSetAside;
    }
    // Comes after the copy is synced, so an interruption leaves two files rather than none. If the
    // removal fails, both stay and the text says so.
    if (unlink(from.c_str()) != 0) {
      *error = "copied to " + to + " but " + Why("cannot remove " + from);
      return Handover::kFailed;
    }
    return Handover::kDone;
  }

  std::vector<std::string> OwnedNames(const std::string& folder, const AccountIds& account) override {
    return NamesIn(folder, [&](uid_t owner) { return owner == account.uid; });
  }

  bool MakeAccountFolder(const std::string& folder, const AccountIds& account,
                         std::string* error) override {
    // An existing name goes on to the open below, which refuses a link or a plain file; a real
    // folder gets its owner and mode set again.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      *error = Why(folder);
      return false;
    }
    Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || fchown(fd.get(), account.uid, account.gid) != 0 || fchmod(fd.get(), 0700) != 0) {
      *error = Why(folder);
      return false;
    }
    return true;
  }
};

}  // namespace

std::string ServiceHost::TakenName(const std::string& from, const std::string& to, const std::string& rootsAside) {
  struct stat st {}, there {};
  if (lstat(from.c_str(), &st) != 0) return {};
  // Asks in the order MoveFile meets the names. The answer holds only for this moment, so MoveFile
  // still refuses taken names itself through O_EXCL and RENAME_NOREPLACE.
  if (lstat(to.c_str(), &there) == 0) return TakenTargetText(from, to);
  if (!rootsAside.empty() && st.st_uid == 0 && lstat(rootsAside.c_str(), &there) == 0)
    return TakenAsideText(rootsAside);
  return {};
}

namespace {

// Both descriptors to their ends, block by block: the same bytes?
bool SameBytes(int a, int b) {
  char left[65536], right[65536];
  for (;;) {
    ssize_t n = read(a, left, sizeof left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    std::size_t got = 0;
    // b may return less than a did, so right is filled up to n before comparing: for 65536 bytes
    // from a, b may need reads of 40000 and 25536.
    while (got < static_cast<std::size_t>(n)) {
      const ssize_t m = read(b, right + got, static_cast<std::size_t>(n) - got);
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) return false;
      got += static_cast<std::size_t>(m);
    }
    if (std::memcmp(left, right, got) != 0) return false;
    // a has ended, so the contents match only if b has no byte left either.
    if (n == 0) {
      char extra;
      return read(b, &extra, 1) == 0;
    }
  }
}

}  // namespace

ServiceHost::Clash ServiceHost::Clashing(const std::string& from, const std::string& to, const AccountIds& account) {
  struct stat st {}, there {};
  if (lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1 ||
      lstat(to.c_str(), &there) != 0)
    return Clash::kNone;
  // Read only, through descriptors that follow no link and take only plain
  // files of one name: what the account planted is never read as root's.
  // Anything but the account's plain file at to is no service's file of
  // before: the install refuses the taken name as it is.
  Fd b(OpenTrustedFile(to, O_RDONLY, account.uid));
  if (b.get() < 0) return Clash::kNone;
  Fd a(OpenTrustedFile(from, O_RDONLY, kNoOtherOwner));
  struct stat sa {}, sb {};
  // Doubt counts as a difference: an unreadable file of root's gives kDiffers, never kSame.
  // Unequal sizes settle it without reading.
  if (a.get() < 0 || fstat(a.get(), &sa) != 0 || fstat(b.get(), &sb) != 0 || sa.st_size != sb.st_size)
    return Clash::kDiffers;
  return SameBytes(a.get(), b.get()) ? Clash::kSame : Clash::kDiffers;
}

std::vector<std::string> ServiceHost::OthersNames(const std::string& folder, const AccountIds& account) {
  return NamesIn(folder, [&](uid_t owner) { return owner != account.uid; });
}

bool ServiceHost::ReadText(const std::string& path, uid_t owner, std::string* text) {
  return ReadTrustedFile(path, owner, text, kStateTextLimit);
}

bool ServiceHost::WriteAccountFile(const std::string& path, const std::string& text, const AccountIds& account,
                                   std::string* error) {
  // A new name only: whatever the account planted there is never written.
  Fd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    *error = Why("cannot make " + path);
    return false;
  }
  // Until fchown the file belongs to this process with mode 0600, so the account sees it only once
  // the text is complete.
  if (!WriteAll(fd.get(), text) || fchown(fd.get(), account.uid, account.gid) != 0 || fsync(fd.get()) != 0) {
    *error = Why("cannot write " + path);
    (void)unlink(path.c_str());
    return false;
  }
  return true;
}

bool ServiceHost::WriteRootsFile(const std::string& path, const std::string& text, std::string* error) {
  // The folder is root's alone: a new name beside it, then a rename over.
  const std::string fresh = path + ".new";
  (void)unlink(fresh.c_str());
  // The unlink above clears a leftover of an interrupted run, on which O_EXCL would otherwise
  // fail.
  Fd fd(open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    *error = Why("cannot make " + fresh);
    return false;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = Why("cannot write " + fresh);
      (void)unlink(fresh.c_str());
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // A failed fsync stops the rename, so path keeps its former content.
  if (fsync(fd.get()) != 0 || rename(fresh.c_str(), path.c_str()) != 0) {
    *error = Why("cannot write " + path);
    (void)unlink(fresh.c_str());
    return false;
  }
  return true;
}

bool ServiceHost::NameTaken(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool ServiceHost::Rename(const std::string& from, const std::string& to, std::string* error) {
  // The kernel tests and renames in one step; asking NameTaken first would leave a gap in which
  // the name could appear.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  *error = errno == EEXIST ? TakenAsideText(to) : Why("cannot rename " + from + " to " + to);
  return false;
}

bool IsRootsSetAside(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
         (st.st_uid == 0 || st.st_uid == geteuid());
}

bool ServiceHost::PutBack(const std::string& original, const std::string& aside, const std::string& copy,
                          std::string* error) {
  // Cleared because *error can carry text on success too: a true result with text means that the
  // copy could not be removed.
  error->clear();
  if (!IsRootsSetAside(aside)) {
    *error = aside + " is not root's own plain file";
    return false;
  }
  // The program's folder is root's alone: the name checked is the name renamed.
  if (renameat2(AT_FDCWD, aside.c_str(), AT_FDCWD, original.c_str(), RENAME_NOREPLACE) != 0) {
    *error = errno == EEXIST ? original + " exists" : Why("cannot rename " + aside + " back to " + original);
    return false;
  }
  // The copy goes only after root's file is back, so no failure loses both. A copy already missing
  // is the wanted outcome.
  if (!copy.empty() && unlink(copy.c_str()) != 0 && errno != ENOENT)
    *error = Why("the copy " + copy + " stays: cannot remove it");
  return true;
}

std::string UnitDirectory() {
  const char* env = std::getenv("VELTO_UNIT_DIR");
  // An empty variable counts as unset. It is read at each call, so a change takes effect at once.
  return env != nullptr && *env != '\0' ? env : kSystemUnitDir;
}

ServiceHost& SystemServiceHost() {
  // Built on the first call and kept until the program ends; callers borrow the reference.
  static SystemHost host;
  return host;
}

}  // namespace plat
