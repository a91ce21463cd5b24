#include "server/filesystem/ftp_dir.h"

#include "server/filesystem/path_text.h"
#include "server/runtime/text_utils.h"

namespace {

constexpr std::size_t kUserNameLimit = 39;
constexpr std::size_t kAddressLimit = 15;
constexpr std::size_t kNameLimit = 2048;
constexpr std::size_t kDestinationSize = 2048;

// What links and shortcut files show as: the link type bit alone.
RStatStruc LinkStatus() {
  RStatStruc status;
  status.mode = 0x1000;
  return status;
}

// A drive- or share-qualified virtual path (/C:/x, //srv/x) as opposed to
// one relative to a locked home.
bool IsQualifiedVirtual(const std::string& virt) {
  return virt.size() > 2 && (virt[1] == '/' || virt[2] == ':');
}

}  // namespace

RFTPDir::RFTPDir(std::string_view userName, plat::HWND ownerWindow, std::string_view serverAddress,
                 std::uint32_t sessionNr, bool hideHidden, RPathManager& pathManager, ListRightQuestion listRight)
    : pathManager_(pathManager),
      ownerWindow_(ownerWindow),
      listRight_(listRight),
      userName_(userName.substr(0, kUserNameLimit)),
      serverAddress_(serverAddress.substr(0, kAddressLimit)),
      sessionNr_(sessionNr),
      hideHidden_(hideHidden) {
  RFTPDir::Close();
}

RFTPDir::~RFTPDir() = default;

void RFTPDir::SetPattern(std::string_view pattern) {
  RDirList::SetPattern(pattern);
  stage_ = MappedFirst;
}

void RFTPDir::Close() {
  RDirList::Close();
  stage_ = MappedFirst;
}

void RFTPDir::SetDirectory(const RPathPair& pair) {
  SetPattern(pair.real);
  virtualFolder_ = pair.virt;
}

void RFTPDir::LinkEntry(const std::string& destination, RPathPair& entryPair, RStatStruc* status) {
  // An absolute destination from the real folder; a relative one from the
  // folder as the client sees it, with the lock, so that it stays confined.
  entryPair = IsAbsolutePath(destination) ? pathManager_.ResolveWithBase(destination, folder(), false)
                                          : pathManager_.ResolveWithBase(destination, virtualFolder_, true);
  if (status != nullptr) *status = LinkStatus();
}

bool RFTPDir::NextRawEntry(std::string& name, RPathPair& entryPair, std::size_t size, bool& hidden,
                           RStatStruc* status) {
  name.clear();
  entryPair = RPathPair();
  hidden = false;
  std::string destination;
  switch (stage_) {
    case MappedFirst:
      stage_ = MappedNext;
      if (pathManager_.mappings.FindFirst(pattern(), name, entryPair.real, size, status)) return true;
      stage_ = LinksFirst;
      return NextRawEntry(name, entryPair, size, hidden, status);
    case MappedNext:
      if (pathManager_.mappings.FindNext(name, entryPair.real, status)) return true;
      stage_ = LinksFirst;
      return NextRawEntry(name, entryPair, size, hidden, status);
    case LinksFirst:
      stage_ = LinksNext;
      if (pathManager_.links.FindFirst(pattern(), name, destination, size)) {
        destination.resize(std::min(destination.size(), kDestinationSize - 1));
        LinkEntry(destination, entryPair, status);
        return true;
      }
      stage_ = RealEntries;
      return NextRawEntry(name, entryPair, size, hidden, status);
    case LinksNext:
      if (pathManager_.links.FindNext(name, destination)) {
        LinkEntry(destination, entryPair, status);
        return true;
      }
      stage_ = RealEntries;
      return NextRawEntry(name, entryPair, size, hidden, status);
    case RealEntries:
      break;
  }
  // One buffer for the whole folder: names are read into it, not into a
  // fresh one per entry.
  nameBuffer_.resize(size == 0 ? 1 : size);
  if (!NextStat(nameBuffer_.data(), nameBuffer_.size(), hidden, status)) return false;
  name.assign(nameBuffer_.c_str());
  std::string target;
  if (RLinks::ShortcutEntryTarget(name, target, folder())) {
    entryPair = pathManager_.ResolveWithBase(target, folder(), false);
    if (status != nullptr) *status = LinkStatus();
  }
  return true;
}

bool RFTPDir::MayList(std::string_view realPath) const {
  return listRight_ != nullptr && listRight_(userName_, serverAddress_, pathManager_.domainId, sessionNr_, realPath);
}

const std::string& RFTPDir::EntryPath(const std::string& folder, const std::string& name) {
  entryPath_.assign(folder);
  if (!(folder.size() == 3 && folder[1] == ':')) entryPath_ += '\\';
  entryPath_ += name;
  return entryPath_;
}

bool RFTPDir::MayListWhereItLies(const std::string& name) {
  // A place no drive holds shows nothing; the reach refuses it as well.
  if (places().empty()) return false;
  for (const std::string& place : places()) {
    if (!MayList(EntryPath(place, name))) return false;
  }
  return true;
}

bool RFTPDir::ReadNext(std::string& name, std::size_t size, RStatStruc* status) {
  size = std::min(size, kNameLimit);
  RPathPair entry;
  bool hidden = false;
  // Each pass either returns or consumes one entry of a finite folder.
  while (NextRawEntry(name, entry, size, hidden, status)) {
    if (!pathManager_.keepCase()) {
      StrToLower(name);
      LowerCasePathPair(entry);
    }
    if (hideHidden_ && hidden) continue;
    if (ownerWindow_ == 0) return true;
    const std::string& where = folder();
    if (!entry.real.empty() && SameNoCase(entry.real, where)) continue;  // the folder itself
    if (!MayList(EntryPath(where, name))) continue;
    // Through a host link the same question is asked where the entry lies:
    // rules may name the folder's path and the link's place differently.
    if (stage_ == RealEntries && throughLink() && !MayListWhereItLies(name)) continue;
    if (!entry.real.empty() && !MayList(entry.real)) continue;
    if (pathManager_.lockInHome && !entry.real.empty() && !entry.virt.empty() && IsQualifiedVirtual(entry.virt) &&
        !IsInsideHome(entry.real, pathManager_.root.real)) {
      continue;  // a link leading out of the home
    }
    return true;
  }
  return false;
}
