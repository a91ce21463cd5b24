#include "platform/reach_folders.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/event_loop.h"
#include "platform/file_reach.h"
#include "platform/timer.h"

namespace plat::internal {
namespace {

// A session works in one or two reach folders at a time; a few sessions
// of different users on one thread share them.
constexpr std::size_t kKeptFolders = 16;
// A folder nobody used for this long is closed: an open descriptor would
// keep its file system from being unmounted while the server idles.
constexpr std::int64_t kIdleMs = 30000;

struct Kept {
  std::string hostPath;
  ReachFolder folder;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t checkedIn = 0;  // the outermost reach that last found it in place
  std::int64_t usedMs = 0;
};

thread_local std::vector<Kept> t_kept;  // the most recently used last
thread_local std::uintptr_t t_purgeTimer = 0;

void PurgeIdle(HWND, UINT, std::uintptr_t, std::uint32_t) {
  const std::int64_t now = NowMs();
  std::erase_if(t_kept, [now](const Kept& k) { return now - k.usedMs >= kIdleMs; });
  if (t_kept.empty() && t_purgeTimer != 0) {
    KillTimer(0, t_purgeTimer);
    t_purgeTimer = 0;
  }
}

// The purge runs in the thread's loop; a thread without one (a worker that
// never waits for messages) keeps its folders until it ends.
void ArmPurge() {
  if (t_purgeTimer == 0 && EventLoop::CurrentIfAny() != nullptr) {
    t_purgeTimer = SetTimer(0, 0, static_cast<UINT>(kIdleMs), &PurgeIdle);
  }
}

bool Identity(int dirFd, const char* path, int flags, std::uint64_t& device, std::uint64_t& inode) {
  struct statx st {};
  if (::statx(dirFd, path, flags, STATX_TYPE | STATX_INO, &st) != 0 || !S_ISDIR(st.stx_mode)) return false;
  device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  inode = st.stx_ino;
  return true;
}

// The real path of an open descriptor; realpath when the process has no
// /proc.
std::string RealPathOf(int fd, const std::string& hostPath) {
  std::string real = DescriptorPath(fd);
  if (!real.empty()) return real;
  char* found = ::realpath(hostPath.c_str(), nullptr);
  if (found == nullptr) return {};
  real = found;
  ::free(found);
  return real;
}

}  // namespace

const ReachFolder* OpenReachFolder(const std::string& hostPath) {
  const std::uint64_t serial = CurrentReachSerial();
  auto it = std::find_if(t_kept.begin(), t_kept.end(), [&](const Kept& k) { return k.hostPath == hostPath; });
  if (it != t_kept.end()) {
    std::uint64_t device = 0, inode = 0;
    const bool inPlace = it->checkedIn == serial || (Identity(AT_FDCWD, hostPath.c_str(), 0, device, inode) &&
                                                     device == it->device && inode == it->inode);
    if (inPlace && it->checkedIn != serial) {
      // The same folder may now lie elsewhere: a folder above it moved and
      // a link left in its place. Links are checked against this text.
      std::string real = RealPathOf(it->folder.fd->get(), hostPath);
      if (real.empty() || real.ends_with(" (deleted)")) {
        t_kept.erase(it);
        return nullptr;
      }
      it->folder.real = std::move(real);
    }
    if (inPlace) {
      it->checkedIn = serial;
      it->usedMs = NowMs();
      std::rotate(it, it + 1, t_kept.end());
      return &t_kept.back().folder;
    }
    t_kept.erase(it);
  }
  auto fd = std::make_shared<UniqueFd>(::open(hostPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  Kept kept;
  if (fd->get() < 0 || !Identity(fd->get(), "", AT_EMPTY_PATH, kept.device, kept.inode)) return nullptr;
  kept.folder.real = RealPathOf(fd->get(), hostPath);
  // A folder removed while open has no path to check links against.
  if (kept.folder.real.empty() || kept.folder.real.ends_with(" (deleted)")) return nullptr;
  kept.hostPath = hostPath;
  kept.folder.fd = std::move(fd);
  kept.checkedIn = serial;
  kept.usedMs = NowMs();
  if (t_kept.size() >= kKeptFolders) t_kept.erase(t_kept.begin());
  t_kept.push_back(std::move(kept));
  ArmPurge();
  return &t_kept.back().folder;
}

}  // namespace plat::internal
