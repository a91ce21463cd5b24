// ResolveInReach, ResolveReachItself and AdministeredFolder of
// host_path.h: the resolution of a path at or below a folder of the
// thread's reach (file_reach.h); HostLocation and LinkedLocation of
// file_reach.h, which walk links the same way; and DrivePlaces, the one
// spelling on the drives of where a link leads.
//
// Links at or above a reach folder are followed as the host follows them,
// but only when root or the server's own account made them (name_owner.h).
// One walk decides that for every reader: the reach folders as the thread
// opens and re-checks them (reach_folders.h), a path that names a reach
// folder itself, and HostLocation. A reach that judges links takes a
// drive's own folder as its folder, so none of the tree's links is above it.
//
// Most paths hold no link below the reach folder and name every folder as
// the host spells it: they are resolved from the reach folder's kept
// descriptor (reach_folders.h), the folder that holds the result opened in
// one call that refuses any link and any step out of the reach folder
// (openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS); within one
// command (CommandFolders) a folder so opened serves its later calls too.
// Every other path takes the walk (host_walk.h) from that descriptor,
// which opens each folder as it goes and resolves each link the way the
// host does, to the real path of what the whole path names; a path that a
// link led to a place the reach's judge refuses (every spelling on the
// drives asked; a place no drive holds refused), or, without a judge, out
// of the reach folder's real location, is missing. Either way the call acts in the
// folder that was checked, opened, or fails.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "platform/file_reach.h"
#include "platform/host_path.h"
#include "platform/host_walk.h"
#include "platform/reach_folders.h"

namespace plat::internal {
namespace {

bool Inside(const std::string& real, const std::string& folder) {
  if (folder == "/") return true;
  return real.starts_with(folder) && (real.size() == folder.size() || real[folder.size()] == '/');
}

}  // namespace

// hostPath as a real path would spell it when it holds no link: no "."
// or ".." and no empty name; empty when it is not so plain.
std::string PlainPath(std::string_view hostPath) {
  if (!hostPath.starts_with('/')) return {};
  std::string plain;
  hostPath.remove_prefix(1);
  if (hostPath.ends_with('/')) hostPath.remove_suffix(1);
  while (!hostPath.empty()) {
    const std::size_t slash = hostPath.find('/');
    const std::string_view name = hostPath.substr(0, slash);
    if (name.empty() || name == "." || name == "..") return {};
    plain += '/';
    plain += name;
    hostPath = slash == std::string_view::npos ? std::string_view() : hostPath.substr(slash + 1);
  }
  return plain.empty() ? "/" : plain;
}

bool OpenPlainFolder(const std::string& hostPath, WalkFolder& out) {
  std::string plain = PlainPath(hostPath);
  if (plain.empty()) return false;
  const int fd = OpenWithoutLinks(HostWalk::Root().get(), plain, false);
  if (fd < 0) return false;
  out = WalkFolder{std::make_shared<UniqueFd>(fd), std::move(plain)};
  return true;
}

bool WalkAdministeredFolder(const std::string& hostPath, WalkPlace& place, RefusedLink& refused) {
  HostWalk walk(true);
  place = walk.Text(HostWalk::Root(), hostPath);
  if (!walk.refused().hostPath.empty()) refused = walk.TakeRefused();
  return place.ok && place.exists && S_ISDIR(place.st.stx_mode);
}

bool AdministeredFolder(const std::string& hostPath, WalkPlace& place, RefusedLink& refused) {
  // Most folders have no link on their way: one call opens them, and no
  // link is there to ask about.
  if (WalkFolder opened; OpenPlainFolder(hostPath, opened)) {
    place = WalkPlace{true, true, std::move(opened), {}, {}, {}};
    place.real = place.folder.real;
    return ::statx(place.folder.get(), "", AT_EMPTY_PATH, kStatMask, &place.st) == 0;
  }
  return WalkAdministeredFolder(hostPath, place, refused);
}

namespace {

std::function<void()>& BeforeOpen() {
  static std::function<void()> hook;
  return hook;
}

void RunBeforeOpen() {
  if (BeforeOpen()) std::exchange(BeforeOpen(), nullptr)();
}

thread_local std::uint64_t t_folderOpens = 0;

// The result is out.leaf in folder, which the walk opened on its way.
DWORD Arrive(const WalkFolder& folder, HostPath& out) {
  out.parentExists = true;
  out.realFolder = folder.real;
  out.path = JoinHost(folder.real, out.leaf);
  out.folderFd = folder.fd;
  return ERROR_SUCCESS;
}

void SetJudge(const ReachHolding& holding, HostPath& out) {
  out.windowsReach = holding.windowsFolder;
  out.judge = holding.judge;
}

// Whether the reach lets a path that a link (its host path) led somewhere
// end at real: the judge allows every spelling of real on the drives, and
// a place no drive holds is refused; a reach without a judge keeps it
// inside the reach folder's real location.
bool Judged(const HostPath& reach, const std::string& link, const std::string& real) {
  if (reach.judge == nullptr) return Inside(real, reach.realReach);
  return JudgeAllows(*reach.judge, link, real);
}

// The resolution of a path with no link below the reach folder and every
// folder on the way spelt as on the host, from the reach folder's kept
// descriptor (reach, opened from the reach folder's names as written).
// False, with out as it was, when the walk must decide: a link, a folder
// in another letter case or missing. linkFolder: where the folder that
// holds the name was opened with no link on the way and the name as
// written is a link, that folder's path below the reach folder.
bool ResolveBelowOpenReach(const MappedPath& mapped, const ReachHolding& holding, const ReachFolder& reach,
                           bool wildcardLast, HostPath& out, std::string& linkFolder) {
  const std::size_t reachDepth = holding.depth;
  const std::size_t last = mapped.components.size() - 1;
  const std::string& name = mapped.components[last];
  // The path below the reach folder, and the folder part of it.
  std::string text;
  for (std::size_t i = reachDepth; i <= last; ++i) {
    if (!text.empty()) text += '/';
    text += mapped.components[i];
  }
  const std::string folderText = text.substr(0, last > reachDepth ? text.size() - name.size() - 1 : 0);
  HostPath found;
  found.given = found.name = found.leaf = name;
  // The folder that holds the name, opened only where no link lies on
  // the way; then the name's own status there, never through a link. A
  // search pattern is only its folder.
  found.folderFd = reach.fd;
  if (!folderText.empty()) {
    found.folderFd = CommandFolder(reach, folderText);
    if (!found.folderFd) {
      const int fd = OpenWithoutLinks(reach.fd->get(), folderText, true);
      if (fd < 0) return false;
      ++t_folderOpens;
      found.folderFd = std::make_shared<UniqueFd>(fd);
      KeepCommandFolder(reach, folderText, found.folderFd);
    }
  }
  int statError = 0;
  if (!wildcardLast) {
    if (!StatOwn(found.folder(), name.c_str(), found.st)) statError = errno;
    if (statError == 0 && S_ISLNK(found.st.stx_mode)) {
      linkFolder = folderText;
      return false;
    }
    if (statError != 0 && statError != ENOENT) return false;
  }
  if (statError == ENOENT) {
    // Missing as written: the name in another letter case, or none.
    const std::string variant = FindCaseVariantAt(found.folder(), name);
    if (!variant.empty()) {
      if (!StatOwn(found.folder(), variant.c_str(), found.st) ||
          S_ISLNK(found.st.stx_mode)) {
        return false;
      }
      found.name = found.leaf = variant;
      statError = 0;
    }
  }
  RunBeforeOpen();
  found.exists = found.statted = !wildcardLast && statError == 0;
  found.notLink = found.exists;
  found.depth = mapped.components.size();
  found.parentExists = true;
  found.confined = found.belowReach = true;
  found.realReach = reach.real;
  SetJudge(holding, found);
  found.realFolder = folderText.empty() ? reach.real : JoinHost(reach.real, folderText);
  found.path = JoinHost(found.realFolder, found.leaf);
  out = std::move(found);
  return true;
}

// A folder on the way is missing, or may not be followed: nothing below
// it exists.
// The folder on the way through the first depth names of mapped that the
// host refuses the process to search: HostRefusedFolder.
bool RefusedOnTheWay(const MappedPath& mapped, std::size_t depth, std::string& out) {
  std::string folder = mapped.hostRoot;
  for (std::size_t i = 0; i < depth && i < mapped.components.size(); ++i) {
    std::string next = JoinHost(folder, mapped.components[i]);
    struct statx st {};
    if (::statx(AT_FDCWD, next.c_str(), AT_SYMLINK_NOFOLLOW, STATX_TYPE, &st) != 0) {
      if (errno != EACCES) return false;
      out = std::move(folder);
      return true;
    }
    folder = std::move(next);
  }
  return false;
}

DWORD MissingOnTheWay(const MappedPath& mapped, std::size_t from, std::string folder, HostPath& out) {
  out.path = JoinComponents(std::move(folder), mapped, from, mapped.components.size());
  out.name = out.given = mapped.components.back();
  out.exists = out.statted = out.notLink = false;
  out.parentExists = false;
  return ERROR_SUCCESS;
}

}  // namespace

DWORD ResolveInReach(const MappedPath& mapped, const ReachHolding& holding, bool wildcardLast, LastLink last,
                     HostPath& out) {
  const std::size_t reachDepth = holding.depth;
  const std::string written = JoinComponents(mapped.hostRoot, mapped, 0, reachDepth);
  const ReachFolder* fast = OpenReachFolder(written);
  std::string linkFolder;
  if (fast != nullptr && ResolveBelowOpenReach(mapped, holding, *fast, wildcardLast, out, linkFolder)) {
    return ERROR_SUCCESS;
  }
  const std::string fastReal = fast != nullptr ? fast->real : std::string();
  const bool refusedAsWritten = fast == nullptr;
  // The reach folder itself, its names as the host spells them, opened
  // as the fast way opens it; not again when they are the ones it refused.
  MappedPath reachPath{mapped.hostRoot, {}};
  reachPath.components.assign(mapped.components.begin(), mapped.components.begin() + reachDepth);
  HostPath reach;
  if (DWORD error = ResolveFree(reachPath, false, reach); error != ERROR_SUCCESS) return error;
  out.depth = mapped.components.size();
  out.confined = out.belowReach = true;
  const bool refused = refusedAsWritten && reach.path == written;
  const ReachFolder* opened = reach.exists && !refused ? OpenReachFolder(reach.path) : nullptr;
  if (opened == nullptr) {
    if (std::string folder; RefusedOnTheWay(mapped, reachDepth, folder)) NoteHostRefusedFolder(std::move(folder));
    return MissingOnTheWay(mapped, reachDepth, reach.path, out);
  }
  out.realReach = opened->real;
  SetJudge(holding, out);

  // Whatever the host changes from here on, the walk holds what it opened.
  RunBeforeOpen();
  HostWalk walk;
  NamesPolicy policy;
  policy.patternLast = wildcardLast;
  // With a judge only where the whole path ends counts (judged there);
  // without one every link stays inside the reach folder.
  if (out.judge == nullptr) {
    policy.leadsTo = [&out](const WalkPlace& place) { return Inside(place.real, out.realReach); };
  }
  // Where the fast way found the names before the last plain folders and
  // the last a link, the walk opens their folder as its steps would open
  // it (its real path from the host's root, no link followed), in one
  // call, and starts at the link.
  WalkFolder start{opened->fd, opened->real};
  std::size_t first = reachDepth;
  if (!linkFolder.empty() && opened->real == fastReal &&
      OpenPlainFolder(JoinHost(opened->real, linkFolder), start)) {
    first = mapped.components.size() - 1;
  }
  const NamesWalk w = WalkNames(start, mapped.components, first, walk, policy);
  const std::size_t i = w.index;
  const bool lastName = i + 1 == mapped.components.size();
  const std::string& folder = w.folder.real;
  out.given = out.name = out.leaf = mapped.components[i];
  out.linked = w.linkOnTheWay;
  if (out.linked) out.link = w.firstLink;
  if (w.end != NamesWalk::End::kMissing && !w.found.empty()) out.name = out.leaf = w.found;
  if (w.end == NamesWalk::End::kMissing && (w.error == EACCES || w.error == EPERM)) NoteHostRefusedFolder(folder);
  if (!lastName || w.end == NamesWalk::End::kNoFolder) return MissingOnTheWay(mapped, i, folder, out);
  // A path that a link on the way led somewhere is judged where it ends,
  // once the walk knows that place: refused, nothing of it exists.
  const auto arrive = [&](const std::string& place) {
    if (out.linked && !Judged(out, out.link, place)) return MissingOnTheWay(mapped, i, folder, out);
    return Arrive(w.folder, out);
  };
  // The name does not exist here; it still holds its place, so a create
  // on it fails instead of following it.
  const auto notHere = [&] {
    out.exists = out.statted = false;
    if (out.linked) return MissingOnTheWay(mapped, i, folder, out);
    return Arrive(w.folder, out);
  };
  // A search pattern: only its folder is resolved.
  if (wildcardLast) return arrive(folder);
  if (w.end == NamesWalk::End::kMissing) return arrive(JoinHost(folder, out.leaf));
  const std::string entry = JoinHost(folder, w.found);
  if (!w.link) {
    out.exists = out.statted = out.notLink = true;
    out.st = w.st;
    return arrive(entry);
  }
  if (w.end == NamesWalk::End::kStopped) {
    if (last == LastLink::kKeep) out.linkPlace = std::make_shared<const WalkPlace>(w.place);
    return notHere();
  }
  if (!out.linked) out.link = w.firstLink;
  const WalkPlace& place = w.place;
  if (last == LastLink::kKeep) {
    // The call acts on the name, which a link on the way may have led to.
    out.linkPlace = std::make_shared<const WalkPlace>(place);
    if (out.linked && !Judged(out, out.link, entry)) return notHere();
    out.exists = out.statted = true;
    out.st = place.exists ? place.st : w.st;
    return Arrive(w.folder, out);
  }
  if (!Judged(out, out.link, place.real)) return notHere();
  if (last == LastLink::kShow) {
    out.exists = out.statted = true;
    out.st = place.exists ? place.st : w.st;
    return Arrive(w.folder, out);
  }
  WalkPlace target = place;
  if (!HostWalk::AsLeaf(target)) return notHere();
  out.linked = true;
  out.exists = out.statted = target.exists;
  out.st = target.st;
  out.leaf = target.leaf;
  return Arrive(target.folder, out);
}

bool FollowKeptLink(const HostPath& kept, HostPath& out) {
  if (!kept.belowReach || !kept.parentExists || kept.folder() < 0) return false;
  const WalkFolder at{kept.folderFd, kept.realFolder};
  struct statx own {};
  if (!kept.linkPlace && (!StatAt(at, kept.leaf, own) || !S_ISLNK(own.stx_mode))) return false;
  out = kept;
  out.linkPlace.reset();
  out.exists = out.statted = out.notLink = false;
  const std::string entry = JoinHost(kept.realFolder, kept.leaf);
  if (!out.linked) out.link = entry;
  // Judged as the walk of the whole path judges its last link.
  const auto notHere = [&] {
    if (out.linked) {
      out.parentExists = false;
      out.folderFd.reset();
    }
    return true;
  };
  // One walk for both: where the walk that kept the name found it leads.
  WalkPlace place = kept.linkPlace ? *kept.linkPlace : HostWalk().Follow(at, kept.leaf);
  if (!place.ok || !Judged(out, out.link, place.real) || !HostWalk::AsLeaf(place)) return notHere();
  out.linked = true;
  out.exists = out.statted = place.exists;
  out.st = place.st;
  out.leaf = place.leaf;
  Arrive(place.folder, out);
  return true;
}

DWORD ResolveReachItself(const MappedPath& mapped, LastLink last, HostPath& out) {
  out.depth = mapped.components.size();
  if (mapped.components.empty()) {
    // A drive's root: only its way is the administrator's to check.
    if (OpenReachFolder(mapped.hostRoot) == nullptr) return ERROR_PATH_NOT_FOUND;
    return ResolveFree(mapped, false, out);
  }
  MappedPath parentPath{mapped.hostRoot, {}};
  parentPath.components.assign(mapped.components.begin(), mapped.components.end() - 1);
  HostPath parent;
  if (DWORD error = ResolveFree(parentPath, false, parent); error != ERROR_SUCCESS) return error;
  out.confined = true;
  const ReachFolder* folder = parent.exists ? OpenReachFolder(parent.path) : nullptr;
  if (folder == nullptr) return MissingOnTheWay(mapped, parentPath.components.size(), parent.path, out);
  // The last name, looked for in the folder just checked, and acted on
  // there.
  const std::string& name = mapped.components.back();
  out.given = out.name = out.leaf = name;
  out.parentExists = true;
  out.folderFd = folder->fd;
  out.realFolder = folder->real;
  HostWalk walk(true);
  NamesWalk w = WalkNames(WalkFolder{folder->fd, folder->real}, mapped.components, parentPath.components.size(),
                          walk, NamesPolicy{});
  if (w.end == NamesWalk::End::kMissing) {
    if (w.error != ENOENT && w.found == name) return ErrorFromErrno(w.error);
    out.path = out.realReach = JoinHost(folder->real, name);
    return ERROR_SUCCESS;
  }
  out.name = out.leaf = w.found;
  out.path = out.realReach = JoinHost(folder->real, out.leaf);
  if (!w.link) {
    out.exists = out.statted = out.notLink = true;
    out.st = w.st;
    return ERROR_SUCCESS;
  }
  WalkPlace& place = w.place;
  const struct statx& st = w.st;
  if (w.end != NamesWalk::End::kLast || (last == LastLink::kFollow && !HostWalk::AsLeaf(place))) {
    // Not followed: the name holds its place, so a create on it fails
    // instead of following it.
    if (!walk.refused().hostPath.empty()) NoteRefusedLink(walk.TakeRefused());
    return ERROR_SUCCESS;
  }
  out.realReach = place.real;
  if (last != LastLink::kFollow) {
    out.exists = out.statted = true;
    out.st = place.exists ? place.st : st;
    return ERROR_SUCCESS;
  }
  out.exists = out.statted = place.exists;
  out.st = place.st;
  out.leaf = place.leaf;
  return Arrive(place.folder, out);
}

void SetBeforeOpenForTesting(std::function<void()> hook) { BeforeOpen() = std::move(hook); }

std::uint64_t FolderOpensForTesting() { return t_folderOpens; }

}  // namespace plat::internal

namespace plat {

bool HostRefusedFolder(std::string_view windowsPath, std::string& out) {
  MappedPath mapped;
  if (CurrentDriveTable()->Map(windowsPath, mapped) != ERROR_SUCCESS) return false;
  return internal::RefusedOnTheWay(mapped, mapped.components.size(), out);
}

namespace {

// HostLocation and LinkedLocation: administered, every link must be root's
// or the server's own; else any is followed, the first kept in firstLink.
bool Locate(std::string_view windowsPath, std::string& out, bool administered, RefusedLink* refused,
            std::string* firstLink) {
  using namespace internal;
  MappedPath mapped;
  if (CurrentDriveTable()->Map(windowsPath, mapped) != ERROR_SUCCESS) return false;
  HostWalk walk(administered);
  const auto stop = [&] {
    if (refused != nullptr && !walk.refused().hostPath.empty()) *refused = walk.TakeRefused();
    return false;
  };
  WalkPlace root;
  RefusedLink rootLink;
  if (!AdministeredFolder(mapped.hostRoot, root, rootLink)) {
    if (refused != nullptr && !rootLink.hostPath.empty()) *refused = std::move(rootLink);
    return false;
  }
  WalkFolder at;
  if (!HostWalk::Enter(root, at)) return false;
  const NamesWalk w = WalkNames(at, mapped.components, 0, walk, NamesPolicy{});
  if (firstLink != nullptr) *firstLink = w.firstLink;
  std::size_t i = w.index;
  std::string real = w.folder.real;
  switch (w.end) {
    case NamesWalk::End::kMissing:
      // A name that cannot be found, for whatever reason, is one the host
      // has not made yet: the rest is plain names below real.
      break;
    case NamesWalk::End::kStopped:
      return stop();
    case NamesWalk::End::kNoFolder:
      // A dangling link leads to a name that may still be made.
      if (!w.link || !w.place.ok || w.place.exists) return false;
      real = w.place.real;
      ++i;
      break;
    case NamesWalk::End::kLast:
      if (i < mapped.components.size()) real = w.link ? w.place.real : JoinHost(real, w.found);
      i = mapped.components.size();
      break;
  }
  for (; i < mapped.components.size(); ++i) AppendHost(real, FoldCase(mapped.components[i]));
  out = std::move(real);
  return true;
}

// The drives' real folders, placed once per thread and table; a drive
// whose folder cannot be placed is tried again at the next question.
struct PlacedDrive {
  std::string windowsRoot;
  std::string hostFolder;
  std::string real;  // empty: not placed yet
};
struct PlacedDrives {
  std::shared_ptr<const DriveTable> table;
  std::vector<PlacedDrive> drives;
};
thread_local PlacedDrives t_placedDrives;

const std::vector<PlacedDrive>& DriveRoots() {
  PlacedDrives& placed = t_placedDrives;
  std::shared_ptr<const DriveTable> table = CurrentDriveTable();
  if (placed.table != table) {
    placed.table = std::move(table);
    placed.drives.clear();
    for (auto& [windowsRoot, hostFolder] : placed.table->Roots()) {
      placed.drives.push_back(PlacedDrive{windowsRoot, hostFolder, {}});
    }
  }
  for (PlacedDrive& drive : placed.drives) {
    if (!drive.real.empty()) continue;
    internal::WalkPlace place;
    RefusedLink refused;
    if (internal::AdministeredFolder(drive.hostFolder, place, refused)) drive.real = std::move(place.real);
  }
  return placed.drives;
}

}  // namespace

bool HostLocation(std::string_view windowsPath, std::string& out, RefusedLink* refused) {
  return Locate(windowsPath, out, true, refused, nullptr);
}

bool LinkedLocation(std::string_view windowsPath, std::string& out, std::string& firstLink) {
  firstLink.clear();
  return Locate(windowsPath, out, false, nullptr, &firstLink);
}

bool JudgeAllows(const LinkJudge& judge, std::string_view link, std::string_view hostLocation) {
  const FileReach none({});
  std::vector<std::string> linkPlaces;
  const std::string linkName = DrivePlaces(link, linkPlaces) ? linkPlaces.front() : std::string(link);
  std::vector<std::string> places;
  if (!DrivePlaces(hostLocation, places)) {
    (void)judge.Allows(LinkPlace{linkName, {}, hostLocation});
    return false;
  }
  for (const std::string& place : places) {
    if (!judge.Allows(LinkPlace{linkName, place, hostLocation})) return false;
  }
  return true;
}

bool DrivePlaces(std::string_view hostLocation, std::vector<std::string>& out) {
  out.clear();
  const std::string location(hostLocation);
  for (const PlacedDrive& drive : DriveRoots()) {
    const std::string& real = drive.real;
    if (real.empty() || !internal::Inside(location, real)) continue;
    std::string place = drive.windowsRoot;
    std::string_view rest(location);
    rest.remove_prefix(real == "/" ? 1 : std::min(rest.size(), real.size() + 1));
    while (!rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string_view name = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
      if (!internal::Addressable(name)) {
        out.clear();
        return false;
      }
      if (place.back() != '\\') place += '\\';
      place += name;
    }
    out.push_back(std::move(place));
  }
  return !out.empty();
}

bool HostLocationOf(FileHandle file, std::string& out) {
  const int fd = FileDescriptor(file);
  if (fd < 0) return false;
  std::string real = internal::DescriptorPath(fd);
  if (real.empty() || real.ends_with(" (deleted)")) return false;
  out = std::move(real);
  return true;
}

}  // namespace plat

namespace plat::internal {

bool EntryInReach(const HostPath& folder, std::string_view name, bool link, struct statx& st) {
  // Most entries: no link, in a folder no link led to. Nothing to judge.
  if (!link && !folder.linked) return true;
  const std::string entry = JoinHost(folder.realFolder, name);
  if (folder.linked && !Judged(folder, folder.link, entry)) return false;
  if (!link) return true;
  const WalkFolder at{folder.folderFd, folder.realFolder};
  HostWalk walk;
  WalkPlace place = walk.Follow(at, std::string(name));
  if (!place.ok || !Judged(folder, folder.linked ? folder.link : entry, place.real)) return false;
  if (place.exists) {
    st = place.st;
    return true;
  }
  return StatAt(at, std::string(name), st);
}

bool FolderInReach(const HostPath& path) {
  return !path.confined || !path.linked || Judged(path, path.link, path.realFolder);
}

}  // namespace plat::internal
