#include "server/filesystem/listing_cache.h"

#include <algorithm>
#include <utility>

#include "platform/change_notify.h"
#include "server/filesystem/change_watcher.h"
#include "server/filesystem/listing_cache_state.h"
#include "server/filesystem/listing_clock.h"
#include "server/runtime/file_utils.h"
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

// The folder a listing's path key names: the key itself when it is a
// folder, else the key without its last component (a drive root keeps its
// '\').
std::string WatchedFolder(const std::string& pathKey) {
  if (DirectoryExists(pathKey)) return pathKey;
  std::size_t last = pathKey.rfind('\\');
  if (last == std::string::npos) return pathKey;
  return pathKey.substr(0, last == 2 ? last + 1 : last);
}

bool SameKeys(const RListing& a, const RListing& b) {
  return a.userKey == b.userKey && a.pathKey == b.pathKey && a.domainId == b.domainId &&
         a.optionsKey == b.optionsKey;
}

// The slot a finished listing goes into, emptied and given its keys: one
// that holds the same keys (another session's listing of the same folder
// finished first), else the least recently used. Called with the lock held.
RListing& ClaimSlot(CacheState& state, const RListing& keys, std::int64_t now) {
  std::size_t oldest = 0;
  std::int64_t oldestUse = 0;
  int watchedCount = 0;
  std::size_t earliest = state.slots.size();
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
    if (slot.change != nullptr) {
      ++watchedCount;
      if (earliest == state.slots.size() || slot.expiry < state.slots[earliest].expiry) earliest = i;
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
  slot.hits = 0;

  // Keep the watcher's wait within its limit: the soonest-expiring watched
  // slot lives on unwatched for a little while.
  if (watchedCount >= kMaxWatchedSlots && earliest != oldest && earliest < state.slots.size()) {
    RListing& dropped = state.slots[earliest];
    RetireChangeNotification(state, dropped.change);
    dropped.change = nullptr;
    dropped.expiry = now + kUnwatchedAge;
  }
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
                          std::string_view options) {
  // Keys are prepared before the lock is taken.
  RListing keys;
  keys.optionsKey = ListingOptionsKey(options);
  keys.userKey = UpperCase(userName);
  keys.pathKey = UpperCase(searchPath);
  keys.domainId = domainId;
  std::int64_t now = CurrentListingClock().Now();

  CacheState& state = State();
  plat::CriticalSectionLock hold(state.lock);
  EnsurePool(state);
  filling_ = false;
  slot_ = -1;
  nextLine_ = 0;
  pending_.clear();
  epoch_ = state.epoch;
  ++state.lookups;
  for (std::size_t i = 0; i < state.slots.size(); ++i) {
    RListing& slot = state.slots[i];
    if (slot.expiry >= 1 && slot.expiry <= now) {
      ClearSlot(state, slot);
    } else if (SameKeys(slot, keys)) {
      slot.lastUse = now;
      ++slot.hits;
      slot_ = static_cast<int>(i);
      ++state.hits;
      return true;
    }
  }
  made_ = std::move(keys);
  filling_ = true;
  return false;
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
  if (!filling_ || !keep_) return;
  FlushLine();
  CacheState& state = State();
  {
    plat::CriticalSectionLock hold(state.lock);
    if (state.epoch != epoch_) return;
  }
  // Set up outside the lock: watching a subtree walks its folders.
  const bool subtree = made_.optionsKey.find('R') != std::string::npos;
  plat::HANDLE change = plat::FindFirstChangeNotification(WatchedFolder(made_.pathKey), subtree, kWatchFilter);
  std::int64_t now = CurrentListingClock().Now();

  plat::CriticalSectionLock hold(state.lock);
  if (state.epoch != epoch_) {
    if (change != nullptr) plat::FindCloseChangeNotification(change);
    return;
  }
  RListing& slot = ClaimSlot(state, made_, now);
  slot.lines = std::move(made_.lines);
  // The lifetime counts from the delivery, not from the lookup.
  slot.lastUse = now;
  slot.expiry = now + state.maxAge;
  if (change == nullptr) {
    // A folder that cannot be watched is read again next time.
    slot.expiry = slot.lastUse - 1;
  } else {
    slot.change = change;
    slot.watchId = state.nextWatchId++;
    if (state.wake != nullptr) plat::SetEvent(state.wake);
  }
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

void GetListingCacheInfo(std::vector<RCacheInfoStruc>& info, const ListingDomainText& domainText) {
  info.clear();
  std::vector<int> domains;
  std::int64_t now = CurrentListingClock().Now();
  {
    CacheState& state = State();
    plat::CriticalSectionLock hold(state.lock);
    if (!state.exists) return;
    for (const RListing& slot : state.slots) {
      if (slot.expiry <= now) continue;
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
