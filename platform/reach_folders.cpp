#include "platform/reach_folders.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/event_loop.h"
#include "platform/file_reach.h"
#include "platform/host_walk.h"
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

std::uint64_t DeviceOf(const struct statx& st) {
  return (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
}

// A new entry for hostPath, the least recently used one dropped when full.
std::vector<Kept>::iterator Keep(const std::string& hostPath) {
  if (t_kept.size() >= kKeptFolders) t_kept.erase(t_kept.begin());
  t_kept.push_back(Kept{});
  t_kept.back().hostPath = hostPath;
  ArmPurge();
  return t_kept.end() - 1;
}

// The folders one command opened below its reach folders: a rename's
// source and target, each with a name looked at in it, fit.
constexpr std::size_t kCommandFolders = 4;

struct CommandKept {
  std::shared_ptr<const UniqueFd> reach;  // held, so its address names it alone
  std::string folderText;
  std::shared_ptr<const UniqueFd> fd;
};

thread_local int t_commandScopes = 0;
thread_local std::uint64_t t_commandSerial = 0;
thread_local std::vector<CommandKept> t_commandKept;

// What the current command keeps; null outside a CommandFolders or a reach.
// Another outermost reach starts with nothing.
std::vector<CommandKept>* CommandKeptNow() {
  const std::uint64_t serial = CurrentReachSerial();
  if (t_commandScopes == 0 || serial == 0) return nullptr;
  if (serial != t_commandSerial) {
    t_commandKept.clear();
    t_commandSerial = serial;
  }
  return &t_commandKept;
}

}  // namespace

std::shared_ptr<const UniqueFd> CommandFolder(const ReachFolder& reach, const std::string& folderText) {
  const std::vector<CommandKept>* kept = CommandKeptNow();
  if (kept == nullptr) return nullptr;
  for (const CommandKept& k : *kept) {
    if (k.reach == reach.fd && k.folderText == folderText) return k.fd;
  }
  return nullptr;
}

void KeepCommandFolder(const ReachFolder& reach, const std::string& folderText, std::shared_ptr<const UniqueFd> fd) {
  std::vector<CommandKept>* kept = CommandKeptNow();
  if (kept == nullptr) return;
  if (kept->size() >= kCommandFolders) kept->erase(kept->begin());
  kept->push_back(CommandKept{reach.fd, folderText, std::move(fd)});
}

void ForgetCommandFolders() { t_commandKept.clear(); }

const ReachFolder* OpenReachFolder(const std::string& hostPath) {
  const std::uint64_t serial = CurrentReachSerial();
  auto it = std::find_if(t_kept.begin(), t_kept.end(), [&](const Kept& k) { return k.hostPath == hostPath; });
  const auto use = [&](std::vector<Kept>::iterator kept) {
    kept->checkedIn = serial;
    kept->usedMs = NowMs();
    std::rotate(kept, kept + 1, t_kept.end());
    return &t_kept.back().folder;
  };
  if (it != t_kept.end() && it->checkedIn == serial) return use(it);
  // A way without links is checked by opening it in one call that refuses
  // every link: what that opens is the folder the path names now, so it
  // replaces the kept descriptor without asking whether it is the same.
  if (WalkFolder plain; OpenPlainFolder(hostPath, plain)) {
    if (it == t_kept.end()) it = Keep(hostPath);
    it->folder.fd = std::move(plain.fd);
    it->folder.real = std::move(plain.real);
    it->device = it->inode = 0;  // unknown: a later walk opens anew
    return use(it);
  }
  WalkPlace place;
  RefusedLink refused;
  if (!WalkAdministeredFolder(hostPath, place, refused)) {
    if (it != t_kept.end()) t_kept.erase(it);
    if (!refused.hostPath.empty()) NoteRefusedLink(std::move(refused));
    return nullptr;
  }
  const struct statx& st = place.st;
  if (it != t_kept.end() && it->device == DeviceOf(st) && it->inode == st.stx_ino) {
    // The same folder may now lie elsewhere: a folder above it moved and
    // a link left in its place. Links are checked against this text.
    it->folder.real = std::move(place.real);
    return use(it);
  }
  if (it != t_kept.end()) t_kept.erase(it);
  // Opened where the check read it, with no link followed, so it is the
  // folder checked, or (replaced since) none.
  WalkFolder opened;
  struct statx openedSt {};
  if (!HostWalk::Enter(place, opened) || ::statx(opened.get(), "", AT_EMPTY_PATH, STATX_INO, &openedSt) != 0 ||
      DeviceOf(openedSt) != DeviceOf(st) || openedSt.stx_ino != st.stx_ino) {
    return nullptr;
  }
  it = Keep(hostPath);
  it->folder.fd = std::move(opened.fd);
  it->folder.real = std::move(place.real);
  it->device = DeviceOf(st);
  it->inode = st.stx_ino;
  return use(it);
}

}  // namespace plat::internal

namespace plat {

CommandFolders::CommandFolders() { ++internal::t_commandScopes; }

CommandFolders::~CommandFolders() {
  if (--internal::t_commandScopes == 0) internal::ForgetCommandFolders();
}

}  // namespace plat
