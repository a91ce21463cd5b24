#include "server/filesystem/listing_cache.h"

#include <algorithm>
#include <utility>

#include "platform/change_notify.h"
#include "platform/file_reach.h"
#include "platform/held_place.h"
#include "platform/win_files.h"
#include "server/filesystem/change_watcher.h"
#include "server/filesystem/listing_cache_state.h"
#include "server/filesystem/listing_clock.h"
#include "server/settings/server_settings.h"

namespace listing_cache_internal {

// Never destroyed: the watcher thread may still run while the process
// exits, and must not find the pool freed under it.
CacheState& State() {
  static CacheState* state = new CacheState;
  return *state;
}

}  // namespace listing_cache_internal

using namespace listing_cache_internal;

namespace {

constexpr std::size_t kOptionsKeyLimit = 254;
constexpr plat::DWORD kWatchFilter = plat::FILE_NOTIFY_CHANGE_FILE_NAME | plat::FILE_NOTIFY_CHANGE_DIR_NAME |
                                     plat::FILE_NOTIFY_CHANGE_ATTRIBUTES | plat::FILE_NOTIFY_CHANGE_SIZE |
                                     plat::FILE_NOTIFY_CHANGE_LAST_WRITE;

std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::string LowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Empties a slot; its notification goes to the watcher to close.
void ClearSlot(CacheState& state, RListing& slot) {
  slot.lines.clear();
  slot.lines.shrink_to_fit();
  slot.lastUse = 0;
  slot.expiry = 0;
  slot.userKey.clear();
  RetireChangeNotification(state, slot.change);
  slot.change = nullptr;
}

// Creates the pool when there is none. Called with the lock held.
void EnsurePool(CacheState& state) {
  if (state.exists) return;
  state.slots.assign(static_cast<std::size_t>(state.slotCount), RListing());
  state.exists = true;
  if (!StartChangeWatcher(state)) state.maxAge = kUnwatchedAge;
}

// The folder a listing's search path names: the path itself when it is a
// folder, else the path without its last component (a drive root keeps its
// '\').
std::string FolderOf(std::string_view searchPath) {
  std::size_t last = searchPath.rfind('\\');
  if (last == std::string_view::npos) return std::string(searchPath);
  return std::string(searchPath.substr(0, last == 2 ? last + 1 : last));
}

// Where a folder lies on the host, through the links on its way, as the
// calling thread's reach resolves it (the real folder its walk holds), or
// as the host follows every link where no reach holds it. Empty when the
// host cannot place it (a share's root, a folder gone).
std::string PlaceOf(const plat::HeldPlace& folder) {
  std::string place;
  if (folder.RealPlace(place)) return place;
  if (!plat::HostLocation(folder.path(), place)) place.clear();
  return place;
}

// The folder a listing of searchPath reads, which folder of the host that
// is now and where it lies (read through the thread's reach; none when it
// cannot be), unless the caller holds it (listed, searchPath's folder).
std::string WatchedFolder(std::string_view searchPath, const RListedFolder* listed, plat::FileIdentity& id,
                          std::string& place) {
  if (listed != nullptr) {
    id = listed->seen;
    place = PlaceOf(listed->place);
    return FolderOf(searchPath);
  }
  if (const plat::HeldPlace itself(searchPath); plat::GetFileIdentity(itself, &id) && id.folder) {
    place = PlaceOf(itself);
    return std::string(searchPath);
  }
  std::string folder = FolderOf(searchPath);
  const plat::HeldPlace held(folder);
  if (!plat::GetFileIdentity(held, &id)) id = {};
  place = PlaceOf(held);
  return folder;
}

bool SameKeys(const RListing& a, const RListing& b) {
  return a.userKey == b.userKey && a.pathKey == b.pathKey && a.domainId == b.domainId &&
         a.optionsKey == b.optionsKey && a.folderId == b.folderId && a.placeKey == b.placeKey;
}

bool Signalled(plat::HANDLE change) { return plat::WaitForSingleObject(change, 0) != plat::WAIT_TIMEOUT; }

// Whether a slot may answer a request: live, and no change reported for its
// folder. The notification is read here, not left to the watcher, so that
// no request is answered from a listing older than a change the host
// reported before it. A slot that may not answer is emptied. Called with
// the lock held.
bool Current(CacheState& state, RListing& slot, std::int64_t now) {
  if (slot.lastUse == 0) return false;
  if (slot.expiry > now && slot.change != nullptr && !Signalled(slot.change)) return true;
  ClearSlot(state, slot);
  return false;
}

// The slot a finished listing goes into, emptied and given its keys: one
// that holds the same keys (another session's listing of the same folder
// finished first), else the least recently used. Called with the lock held.
RListing& ClaimSlot(CacheState& state, const RListing& keys, std::int64_t now) {
  std::size_t oldest = 0;
  std::int64_t oldestUse = 0;
  for (std::size_t i = 0; i < state.slots.size(); ++i) {
    RListing& slot = state.slots[i];
    if (slot.expiry >= 1 && slot.expiry <= now) ClearSlot(state, slot);
    if (slot.lastUse != 0 && SameKeys(slot, keys)) {
      oldest = i;
      break;
    }
    if (i == 0 || slot.lastUse < oldestUse) {
      oldest = i;
      oldestUse = slot.lastUse;
    }
  }

  RListing& slot = state.slots[oldest];
  if (slot.lastUse != 0) {
    slot.lines.clear();
    RetireChangeNotification(state, slot.change);
    slot.change = nullptr;
  }
  slot.userKey = keys.userKey;
  slot.pathKey = keys.pathKey;
  slot.optionsKey = keys.optionsKey;
  slot.domainId = keys.domainId;
  slot.folderId = keys.folderId;
  slot.placeKey = keys.placeKey;
  slot.hits = 0;
  return slot;
}

}  // namespace

std::string ListingOptionsKey(std::string_view options) {
  std::string key(options.substr(0, kOptionsKeyLimit));
  std::sort(key.begin(), key.end(), [](char a, char b) {
    return static_cast<signed char>(a) < static_cast<signed char>(b);
  });
  std::size_t start = key.find_first_not_of(" \t-");
  return start == std::string::npos ? std::string() : key.substr(start);
}

RDirTextList::RDirTextList() {
  CacheState& state = State();
  plat::CriticalSectionLock hold(state.lock);
  EnsurePool(state);
}

bool RDirTextList::Lookup(std::string_view userName, int domainId, std::string_view searchPath,
                          std::string_view options, const RListedFolder* listed) {
  // Keys are prepared before the lock is taken.
  RListing keys;
  keys.optionsKey = ListingOptionsKey(options);
  keys.userKey = UpperCase(userName);
  keys.pathKey = UpperCase(searchPath);
  keys.domainId = domainId;
  const std::string folder = WatchedFolder(searchPath, listed, keys.folderId, keys.placeKey);
  std::int64_t now = CurrentListingClock().Now();
  CloseMade();

  CacheState& state = State();
  {
    plat::CriticalSectionLock hold(state.lock);
    EnsurePool(state);
    filling_ = false;
    keep_ = true;
    slot_ = -1;
    nextLine_ = 0;
    pending_.clear();
    epoch_ = state.epoch;
    ++state.lookups;
    for (std::size_t i = 0; i < state.slots.size(); ++i) {
      RListing& slot = state.slots[i];
      if (slot.expiry >= 1 && slot.expiry <= now) {
        ClearSlot(state, slot);
      } else if (SameKeys(slot, keys) && Current(state, slot, now)) {
        slot.lastUse = now;
        ++slot.hits;
        slot_ = static_cast<int>(i);
        ++state.hits;
        return true;
      }
    }
  }
  made_ = std::move(keys);
  filling_ = true;
  // Made before the folder is read, and outside the lock (watching a
  // subtree walks its folders): a change while the listing is made keeps
  // it out of the cache.
  const bool subtree = made_.optionsKey.find('R') != std::string::npos;
  made_.change = listed != nullptr ? plat::FindFirstChangeNotification(listed->place, subtree, kWatchFilter)
                                    : plat::FindFirstChangeNotification(folder, subtree, kWatchFilter);
  watched_ = UpperCase(folder);
  watchesSubtree_ = subtree;
  return false;
}

void RDirTextList::ReadsFolder(std::string_view searchPath) {
  if (!filling_ || !keep_) return;
  const std::string folder = UpperCase(FolderOf(searchPath));
  if (folder == watched_) return;
  const std::string below = watched_.ends_with('\\') ? watched_ : watched_ + '\\';
  if (!watchesSubtree_ || !folder.starts_with(below)) keep_ = false;
}

void RDirTextList::CloseMade() {
  if (made_.change != nullptr) plat::FindCloseChangeNotification(made_.change);
  made_.change = nullptr;
}

void RDirTextList::Append(std::string_view text) {
  if (!filling_) return;
  pending_.append(text);
  if (pending_.empty() || pending_.back() != '\n') return;
  pending_.pop_back();
  made_.lines.push_back(std::move(pending_));
  pending_.clear();
}

void RDirTextList::FlushLine() {
  if (!filling_ || pending_.empty()) return;
  made_.lines.push_back(std::move(pending_));
  pending_.clear();
}

bool RDirTextList::GetNextLine(std::string& line) {
  if (filling_) {
    if (nextLine_ >= made_.lines.size()) return false;
    line = made_.lines[nextLine_++];
    return true;
  }
  if (slot_ < 0) return false;
  CacheState& state = State();
  plat::CriticalSectionLock hold(state.lock);
  if (state.epoch != epoch_) return false;
  const RListing& slot = state.slots[static_cast<std::size_t>(slot_)];
  if (nextLine_ >= slot.lines.size()) return false;
  line = slot.lines[nextLine_++];
  return true;
}

RDirTextList::~RDirTextList() {
  // A folder that cannot be watched is not kept: it is read again next time.
  if (filling_ && keep_ && made_.change != nullptr) Commit();
  CloseMade();
}

void RDirTextList::Commit() {
  FlushLine();
  std::int64_t now = CurrentListingClock().Now();
  CacheState& state = State();
  plat::CriticalSectionLock hold(state.lock);
  // A flush since the lookup, or a change while the folder was read.
  if (state.epoch != epoch_ || Signalled(made_.change)) return;
  RListing& slot = ClaimSlot(state, made_, now);
  slot.lines = std::move(made_.lines);
  // The lifetime counts from the delivery, not from the lookup.
  slot.lastUse = now;
  slot.expiry = now + state.maxAge;
  slot.change = std::exchange(made_.change, nullptr);
  slot.folderKey = watched_;
  slot.watchId = state.nextWatchId++;
  if (state.wake != nullptr) plat::SetEvent(state.wake);
}

void FlushListingCache() {
  CacheState& state = State();
  plat::CriticalSectionLock hold(state.lock);
  if (!state.exists) return;
  state.lookups = 1;
  state.hits = 0;
  ++state.epoch;
  for (RListing& slot : state.slots) ClearSlot(state, slot);
}

void ShutdownListingCache() {
  CacheState& state = State();
  {
    plat::CriticalSectionLock hold(state.lock);
    if (!state.exists) return;
  }
  StopChangeWatcher(state);
  plat::CriticalSectionLock hold(state.lock);
  for (RListing& slot : state.slots) {
    if (slot.change != nullptr) plat::FindCloseChangeNotification(slot.change);
  }
  state.slots.clear();
  state.slots.shrink_to_fit();
  if (state.wake != nullptr) plat::CloseHandle(state.wake);
  state.wake = nullptr;
  state.exists = false;
  ++state.epoch;
  state.lookups = 1;
  state.hits = 0;
}

void ConfigureListingCache(const RServerSettings* settings) {
  FlushListingCache();
  ShutdownListingCache();
  if (settings == nullptr) return;
  int slotCount = 1;
  int maxAge = 5;
  if (settings->DirCacheEnable) {
    slotCount = settings->DirCacheSize;
    maxAge = settings->DirCacheTime;
  }
  CacheState& state = State();
  plat::CriticalSectionLock hold(state.lock);
  state.slotCount = std::clamp(slotCount, 1, 200);
  state.maxAge = std::clamp(maxAge, 1, 86400);
}

void ListingEntryChanged(std::string_view realPath) {
  const std::string above = UpperCase(FolderOf(FolderOf(realPath)));
  CacheState& state = State();
  plat::CriticalSectionLock hold(state.lock);
  if (!state.exists) return;
  for (RListing& slot : state.slots) {
    if (slot.lastUse != 0 && slot.folderKey == above) ClearSlot(state, slot);
  }
}

void GetListingCacheInfo(std::vector<RCacheInfoStruc>& info, const ListingDomainText& domainText) {
  info.clear();
  std::vector<int> domains;
  std::int64_t now = CurrentListingClock().Now();
  {
    CacheState& state = State();
    plat::CriticalSectionLock hold(state.lock);
    if (!state.exists) return;
    for (RListing& slot : state.slots) {
      if (!Current(state, slot, now)) continue;
      RCacheInfoStruc record;
      record.user = slot.userKey;
      record.folder = slot.pathKey;
      std::size_t last = record.folder.rfind('\\');
      if (last != std::string::npos) record.folder.erase(last <= 3 ? last + 1 : last);
      record.secondsSinceUse = static_cast<std::uint32_t>(now - slot.lastUse);
      record.lines = static_cast<std::uint32_t>(slot.lines.size());
      record.hits = slot.hits;
      info.push_back(std::move(record));
      domains.push_back(slot.domainId);
    }
  }
  // The domain list has its own lock: asked only after ours is released.
  for (std::size_t i = 0; i < info.size(); ++i) {
    if (domainText) info[i].domain = domainText(domains[i]);
    info[i].user = LowerCase(std::move(info[i].user));
    info[i].folder = LowerCase(std::move(info[i].folder));
    info[i].domain = LowerCase(std::move(info[i].domain));
  }
}

std::uint32_t ListingCacheLookups() {
  CacheState& state = State();
  plat::CriticalSectionLock hold(state.lock);
  return state.lookups;
}

std::uint32_t ListingCacheHits() {
  CacheState& state = State();
  plat::CriticalSectionLock hold(state.lock);
  return state.hits;
}
