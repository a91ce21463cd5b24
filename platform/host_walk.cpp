#include "platform/host_walk.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/held_folder.h"
#include "platform/name_owner.h"

namespace plat::internal {
namespace {

// As the host: a path that takes more links than this is a loop.
constexpr int kMaxLinks = 40;

std::string ParentOf(const std::string& real) {
  const std::size_t slash = real.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : real.substr(0, slash);
}

std::function<void()>& BeforeStep() {
  static std::function<void()> hook;
  return hook;
}

void RunBeforeStep() {
  if (BeforeStep()) BeforeStep()();
}

// The folder real names, opened from the host's root with no link
// followed. The walk opens every folder by the real path it judges, never
// from the folder it came from: a folder moved after the walk opened it
// would otherwise take its ".." and its names along to where it lies now
// while the walk judges where it was. So what is opened is the place
// judged at that moment, or nothing.
bool OpenReal(std::string real, WalkFolder& out) {
  const int root = HostWalk::Root().get();
  int fd = OpenWithoutLinks(root, real, false);
  if (fd < 0 && errno == ENOSYS) {
    // No openat2: one name at a time from the root, none a link.
    std::string_view rest(real);
    fd = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    while (fd >= 0 && !rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string name(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (name.empty()) continue;
      UniqueFd folder(fd);
      fd = ::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
  }
  if (fd < 0) return false;
  out.fd = std::make_shared<UniqueFd>(fd);
  out.real = std::move(real);
  return true;
}

// Where ".." leads from folder.
bool Up(const WalkFolder& folder, WalkFolder& out) {
  if (folder.real == "/") {
    out = folder;
    return true;
  }
  return OpenReal(ParentOf(folder.real), out);
}

}  // namespace

bool StatAt(const WalkFolder& folder, const std::string& name, struct statx& st) {
  // A folder the server holds a thing in is no name of any path.
  if (IsHeldFolderName(name)) {
    errno = ENOENT;
    return false;
  }
  return StatOwn(folder.get(), name.c_str(), st);
}

// Opened as the program starts, so that no later count of the process's
// descriptors sees it appear.
const std::shared_ptr<const UniqueFd> g_root = std::make_shared<UniqueFd>(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));

WalkFolder HostWalk::Root() { return WalkFolder{g_root, "/"}; }

bool HostWalk::Admits(const std::string& path, const struct statx& st) {
  if (!administered_ || MayKeepOwner(st.stx_uid)) return true;
  refused_ = RefusedLink{path, st.stx_uid};
  return false;
}

WalkPlace HostWalk::Text(const WalkFolder& from, std::string_view text) {
  WalkFolder at = text.starts_with('/') ? Root() : from;
  if (at.get() < 0) return {};
  while (!text.empty()) {
    const std::size_t slash = text.find('/');
    const std::string part(text.substr(0, slash));
    text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    while (text.starts_with('/')) text.remove_prefix(1);
    const bool last = text.empty();
    if (part.empty() || part == ".") continue;
    RunBeforeStep();
    if (part == "..") {
      if (!Up(at, at)) return {};
      continue;
    }
    struct statx st {};
    if (!StatAt(at, part, st)) {
      if (errno != ENOENT || !last) return {};
      std::string real = JoinHost(at.real, part);
      return WalkPlace{true, false, std::move(at), part, std::move(real), {}};
    }
    if (S_ISLNK(st.stx_mode)) {
      if (!Admits(JoinHost(at.real, part), st)) return {};
      WalkPlace next = Follow(at, part);
      if (!next.ok || last) return next;
      if (!next.exists || !S_ISDIR(next.st.stx_mode) || !Enter(next, at)) return {};
      continue;
    }
    if (last) {
      std::string real = JoinHost(at.real, part);
      return WalkPlace{true, true, std::move(at), part, std::move(real), st};
    }
    if (!S_ISDIR(st.stx_mode) || !Into(at, part, at)) return {};
  }
  // The text ended in a folder: "/", "..", "." or a trailing '/'.
  WalkPlace place{true, true, at, {}, at.real, {}};
  if (::statx(at.get(), "", AT_EMPTY_PATH, kStatMask, &place.st) != 0) return {};
  return place;
}

WalkPlace HostWalk::Follow(const WalkFolder& folder, const std::string& name) {
  if (++links_ > kMaxLinks) return {};
  char text[PATH_MAX];
  const ssize_t length = ::readlinkat(folder.get(), name.c_str(), text, sizeof text);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof text) return {};
  return Text(folder, std::string_view(text, static_cast<std::size_t>(length)));
}

bool HostWalk::Find(const WalkFolder& folder, const std::string& name, std::string& found, struct statx& st) {
  found = name;
  if (StatAt(folder, found, st)) return true;
  if (errno != ENOENT) return false;
  found = FindCaseVariantAt(folder.get(), name);
  if (found.empty()) {
    errno = ENOENT;
    return false;
  }
  return StatAt(folder, found, st);
}

bool HostWalk::Into(const WalkFolder& folder, const std::string& name, WalkFolder& out) {
  return OpenReal(JoinHost(folder.real, name), out);
}

bool HostWalk::Enter(const WalkPlace& place, WalkFolder& out) {
  if (place.leaf.empty()) {
    out = place.folder;
    return true;
  }
  return Into(place.folder, place.leaf, out);
}

bool HostWalk::AsLeaf(WalkPlace& place) {
  if (!place.leaf.empty()) return true;
  if (place.real == "/") {
    place.leaf = ".";
    return true;
  }
  RunBeforeStep();
  WalkFolder parent;
  if (!Up(place.folder, parent)) return false;
  const std::string_view real(place.real);
  place.leaf.assign(real.substr(real.rfind('/') + 1));
  place.folder = std::move(parent);
  return true;
}

namespace {
// Set once the kernel turned openat2 down as unknown: every path walks.
std::atomic<bool> noOpenat2{false};
}  // namespace

int OpenWithoutLinks(int base, const std::string& text, bool beneath) {
  if (noOpenat2.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (beneath ? RESOLVE_BENEATH : 0);
  const long fd = ::syscall(SYS_openat2, base, text.c_str(), &how, sizeof how);
  if (fd < 0 && errno == ENOSYS) noOpenat2.store(true, std::memory_order_relaxed);
  return static_cast<int>(fd);
}

NamesWalk WalkNames(const WalkFolder& folder, const std::vector<std::string>& names, std::size_t first,
                    HostWalk& walk, const NamesPolicy& policy) {
  NamesWalk w;
  w.folder = folder;
  for (w.index = first; w.index < names.size(); ++w.index) {
    const bool last = w.index + 1 == names.size();
    w.found.clear();
    w.link = false;
    RunBeforeStep();
    if (last && policy.patternLast) {
      w.end = NamesWalk::End::kLast;
      return w;
    }
    if (!HostWalk::Find(w.folder, names[w.index], w.found, w.st)) {
      w.error = errno;
      w.end = NamesWalk::End::kMissing;
      return w;
    }
    if (!S_ISLNK(w.st.stx_mode)) {
      if (last) break;
      if (!S_ISDIR(w.st.stx_mode) || !HostWalk::Into(w.folder, w.found, w.folder)) {
        w.end = NamesWalk::End::kNoFolder;
        return w;
      }
      continue;
    }
    w.link = true;
    const std::string entry = JoinHost(w.folder.real, w.found);
    if (!walk.Admits(entry, w.st)) {
      w.end = NamesWalk::End::kStopped;
      return w;
    }
    if (w.firstLink.empty()) w.firstLink = entry;
    w.place = walk.Follow(w.folder, w.found);
    if (!w.place.ok || (policy.leadsTo && !policy.leadsTo(w.place))) {
      w.end = NamesWalk::End::kStopped;
      return w;
    }
    if (last) break;
    if (!w.place.exists || !S_ISDIR(w.place.st.stx_mode) || !HostWalk::Enter(w.place, w.folder)) {
      w.end = NamesWalk::End::kNoFolder;
      return w;
    }
    w.linkOnTheWay = true;
  }
  w.end = NamesWalk::End::kLast;
  return w;
}

void SetBeforeStepForTesting(std::function<void()> hook) { BeforeStep() = std::move(hook); }

}  // namespace plat::internal
