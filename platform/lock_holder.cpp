#include "platform/lock_holder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace plat {
namespace {

std::string Proc(pid_t pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

std::optional<std::string> LinkText(const std::string& path) {
  char target[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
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
    return std::sscanf(line.c_str() + std::string(key).size(), "%u %u", &real, id) == 2;
  }
  return false;
}

constexpr int kNetBindService = 10;  // CAP_NET_BIND_SERVICE

// The "CapEff:" mask of /proc/<pid>/status.
unsigned long long EffectiveRights(const std::string& status) {
  const std::size_t at = status.find("\nCapEff:");
  return at == std::string::npos ? 0 : std::strtoull(status.c_str() + at + 8, nullptr, 16);
}

std::optional<LockHolder> ReadHolder(pid_t pid) {
  LockHolder holder;
  holder.pid = pid;
  std::ifstream statusFile(Proc(pid, "status"));
  std::stringstream status;
  status << statusFile.rdbuf();
  unsigned uid = 0, gid = 0;
  if (!EffectiveId(status.str(), "Uid:", &uid) || !EffectiveId(status.str(), "Gid:", &gid)) return std::nullopt;
  holder.uid = uid;
  holder.gid = gid;
  holder.lowPorts = EffectiveRights(status.str()) & (1ull << kNetBindService);
  const std::optional<std::string> exe = LinkText(Proc(pid, "exe"));
  const std::optional<std::string> cwd = LinkText(Proc(pid, "cwd"));
  if (!exe || !cwd) return std::nullopt;
  holder.exe = *exe;
  holder.cwd = *cwd;
  std::ifstream cmdline(Proc(pid, "cmdline"), std::ios::binary);
  std::string word;
  bool first = true;
  while (std::getline(cmdline, word, '\0')) {
    if (!first) holder.args.push_back(word);
    first = false;
  }
  if (first) return std::nullopt;  // ended meanwhile
  return holder;
}

// The inodes of the sockets listening on port in one of /proc/<pid>/net/tcp{,6}.
void ListeningInodes(const std::string& table, int port, std::set<unsigned long>* inodes) {
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    char local[128];
    unsigned state = 0;
    unsigned long inode = 0;
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
    if (std::sscanf(line.c_str(), " %*s %127s %*s %x %*s %*s %*s %*u %*u %lu", local, &state, &inode) != 3) continue;
    const char* colon = std::strrchr(local, ':');
    constexpr unsigned kListen = 0x0A;
    if (colon != nullptr && state == kListen && std::strtol(colon + 1, nullptr, 16) == port) inodes->insert(inode);
  }
}

}  // namespace

std::optional<LockHolder> LockHolderOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  char file[64];
  std::snprintf(file, sizeof file, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"; a waiter's line has "->".
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    char kind[16], mode[16], access[16], where[64];
    long pid = 0;
    if (line.find("->") != std::string::npos ||
        std::sscanf(line.c_str(), "%*s %15s %15s %15s %ld %63s", kind, mode, access, &pid, where) != 5)
      continue;
    if (std::string(kind) == "FLOCK" && std::string(access) == "WRITE" && where == std::string(file) && pid > 0)
      return ReadHolder(static_cast<pid_t>(pid));
  }
  return std::nullopt;
}

bool ProcessListensOn(pid_t pid, int port) {
  std::set<unsigned long> inodes;
  ListeningInodes(Proc(pid, "net/tcp"), port, &inodes);
  ListeningInodes(Proc(pid, "net/tcp6"), port, &inodes);
  if (inodes.empty()) return false;
  DIR* fds = ::opendir(Proc(pid, "fd").c_str());
  if (fds == nullptr) return false;
  bool found = false;
  while (const dirent* entry = ::readdir(fds)) {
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
