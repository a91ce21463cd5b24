/*
 * Finds the process behind an exclusive flock by matching a file's device and inode against the
 * kernel's locks list, then reads from /proc what that process runs. FlockHolderOf stats the path
 * and hands the list's text to FlockHolderIn; LockHolderOf passes the pid it gets on to
 * ReadHolder. The account and port queries start from a pid instead and share the same status and
 * link readers. Nothing is kept between calls, so an answer is a snapshot of a process that may
 * have ended since.
 */
#include "platform/lock_holder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace plat {
namespace {

std::string Proc(pid_t pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

std::optional<std::string> LinkText(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
  // readlink adds no terminator and cuts a long target silently, so a result that fills the buffer
  // counts as unreadable.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<std::size_t>(n));
}

// The effective id from a "Uid:" or "Gid:" line of /proc/<pid>/status.
bool EffectiveId(const std::string& status, const char* key, unsigned* id) {
  std::istringstream in(status);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    unsigned real = 0;
    // The real id comes first and the effective one second: "Uid: 1000 0 0 0" gives 0.
    return std::sscanf(line.c_str() + std::string(key).size(), "%u %u", &real, id) == 2;
  }
  return false;
}

constexpr int kNetBindService = 10;  // CAP_NET_BIND_SERVICE

// The "CapEff:" mask of /proc/<pid>/status.
unsigned long long EffectiveRights(const std::string& status) {
  // The leading newline ties the key to the start of a line; the 8 skipped below is the key's
  // length with that newline.
  const std::size_t at = status.find("\nCapEff:");
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 8, nullptr, 16);
}

std::string StatusText(pid_t pid) {
  std::ifstream statusFile(Proc(pid, "status"));
  std::stringstream status;
  status << statusFile.rdbuf();
  return status.str();
}

std::optional<LockHolder> ReadHolder(pid_t pid) {
  LockHolder holder;
  holder.pid = pid;
  const std::string status = StatusText(pid);
  unsigned uid = 0, gid = 0;
  if (!EffectiveId(status, "Uid:", &uid) || !EffectiveId(status, "Gid:", &gid)) return std::nullopt;
  holder.uid = uid;
  holder.gid = gid;
  // Bit 10 is 0x400, so a mask of 0x400 gives true and 0x3ff gives false.
  holder.lowPorts = EffectiveRights(status) & (1ull << kNetBindService);
  const std::optional<std::string> exe = LinkText(Proc(pid, "exe"));
  const std::optional<std::string> cwd = LinkText(Proc(pid, "cwd"));
  // Both links must be readable, so a caller never gets a holder with an empty program or folder.
  if (!exe || !cwd) return std::nullopt;
  holder.exe = *exe;
  holder.cwd = *cwd;
  std::ifstream cmdline(Proc(pid, "cmdline"), std::ios::binary);
  std::string word;
  bool first = true;
  // Each argument ends in a NUL, so "srv", "-p", "80" leaves "-p" and "80" in args. An empty
  // argument is kept as an empty word.
  while (std::getline(cmdline, word, '\0')) {
    if (!first) holder.args.push_back(word);
    first = false;
  }
  if (first) return std::nullopt;  // ended meanwhile
  return holder;
}

// The inodes of the sockets listening on port in one of /proc/<pid>/net/tcp{,6}.
void ListeningInodes(const std::string& table, int port, std::set<unsigned long>* inodes) {
  // A table that cannot be opened yields no lines and adds nothing to the set.
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    char local[128];
    unsigned state = 0;
    unsigned long inode = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    if (std::sscanf(line.c_str(), " %*s %127s %*s %x %*s %*s %*s %*u %*u %lu", local, &state, &inode) != 3) continue;
    // The port follows the last colon in hexadecimal: "0100007F:1F90" is port 8080.
    const char* colon = std::strrchr(local, ':');
    constexpr unsigned kListen = 0x0A;
    if (colon != nullptr && state == kListen && std::strtol(colon + 1, nullptr, 16) == port) inodes->insert(inode);
  }
}

// Splits at runs of blanks, so padded columns give no empty words. The views point into line's
// text, which must outlive them.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // The last word has no blank after it; npos is then cut down to the line's end.
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

// "fd:01:1234": the device's major and minor number in hexadecimal, then
// the inode in decimal.
bool SameFile(std::string_view field, dev_t dev, ino_t ino) {
  unsigned major = 0, minor = 0;
  unsigned long long inode = 0;
  const std::string text(field);
  char end = 0;
  // The trailing %c must find nothing: "fd:01:77" converts three values, while "fd:01:77x"
  // converts four and is refused.
  if (std::sscanf(text.c_str(), "%x:%x:%llu%c", &major, &minor, &inode, &end) != 3) return false;
  return major == ::major(dev) && minor == ::minor(dev) && inode == static_cast<unsigned long long>(ino);
}

}  // namespace

// Takes the first line that matches in kind, mode and file; a matching line without a positive pid
// is passed over.
pid_t FlockHolderIn(std::string_view procLocks, dev_t dev, ino_t ino) {
  while (!procLocks.empty()) {
    // A last line without a newline ends at the text's end, and the min below keeps remove_prefix
    // within the text.
    const std::size_t eol = std::min(procLocks.find('\n'), procLocks.size());
    const std::vector<std::string_view> w = Words(procLocks.substr(0, eol));
    procLocks.remove_prefix(std::min(eol + 1, procLocks.size()));
    // "1: FLOCK ADVISORY WRITE 1234 fd:01:1234 0 EOF"; a waiter's line
    // has "->" after the number and holds nothing.
    if (w.size() < 6 || w[1] != "FLOCK" || w[3] != "WRITE" || !SameFile(w[5], dev, ino)) continue;
    const long pid = std::strtol(std::string(w[4]).c_str(), nullptr, 10);
    if (pid > 0) return static_cast<pid_t>(pid);
  }
  return 0;
}

// The two errors are kept apart from the pid, so that a 0 with both errors 0 means the list was
// read and named no holder.
FlockHolding FlockHolderOf(const std::string& path, const std::string& procRoot) {
  FlockHolding out;
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    // An empty path never reaches stat, so errno says nothing about it and ENOENT is given
    // instead.
    out.fileError = path.empty() ? ENOENT : errno;
    return out;
  }
  std::ifstream in(procRoot + "/locks", std::ios::binary);
  if (!in) {
    // A stream need not set errno; the fallback keeps a failure from looking like success.
    out.listError = errno != 0 ? errno : EACCES;
    return out;
  }
  std::ostringstream locks;
  locks << in.rdbuf();
  if (in.bad()) {
    out.listError = EIO;
    return out;
  }
  out.pid = FlockHolderIn(locks.str(), st.st_dev, st.st_ino);
  return out;
}

// Missing file, unreadable list and no holder all come back as pid 0 and end as nullopt here, as
// does a process that ends before ReadHolder is done.
std::optional<LockHolder> LockHolderOf(const std::string& path) {
  const pid_t pid = FlockHolderOf(path).pid;
  if (pid == 0) return std::nullopt;
  return ReadHolder(pid);
}

std::optional<uid_t> ProcessAccount(pid_t pid) {
  unsigned uid = 0;
  if (pid <= 0 || !EffectiveId(StatusText(pid), "Uid:", &uid)) return std::nullopt;
  return static_cast<uid_t>(uid);
}

// The tables list sockets of other processes too, so a listening port alone proves nothing: one of
// the inodes found must also be among this process's open descriptors, whose links read
// "socket:[inode]".
bool ProcessListensOn(pid_t pid, int port) {
  std::set<unsigned long> inodes;
  ListeningInodes(Proc(pid, "net/tcp"), port, &inodes);
  ListeningInodes(Proc(pid, "net/tcp6"), port, &inodes);
  if (inodes.empty()) return false;
  DIR* fds = ::opendir(Proc(pid, "fd").c_str());
  if (fds == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(fds)) {
    // The entries "." and ".." are no links, so LinkText gives nothing for them and they drop out.
    const std::optional<std::string> target = LinkText(Proc(pid, "fd/") + entry->d_name);
    unsigned long inode = 0;
    if (target && std::sscanf(target->c_str(), "socket:[%lu]", &inode) == 1 && inodes.count(inode) != 0) {
      found = true;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

}  // namespace plat
