// The security layer's account cache.
#include "server/manager/sec_user_cache.h"

#include <algorithm>
#include <vector>

#include "server/settings/security_store.h"
#include "server/runtime/text_utils.h"
#include "server/settings/group_settings.h"

// Folding inside the comparison lets a key match in whatever case it is written, so "joe|3" finds
// "JOE|3". The cast to unsigned char keeps one byte order for names beyond ASCII, whether plain
// char is signed or not.
bool RSecUserCacheStrLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(FoldUpper(x)) < static_cast<unsigned char>(FoldUpper(y));
  });
}

std::string SecUserCacheKey(std::string_view name, int domainId) {
  std::string key(name);
  key += '|';
  key += std::to_string(domainId);
  for (char& c : key) c = FoldUpper(c);
  return key;
}

// The list node goes first because its iterator is stored in the entry; once the entry is erased,
// the node could no longer be reached through it.
void RSecUserCache::Erase(std::map<std::string, RSecUserCacheStr, RSecUserCacheStrLess>::iterator entry) {
  lru_.erase(entry->second.lru);
  entries_.erase(entry);
}

void RSecUserCache::PushOutOldest(std::int64_t now) {
  if (lru_.empty()) return;
  const RSecUserLRUStr& oldest = lru_.front();
  // Pressure counts only entries used within the last 900 seconds: one last used 899 seconds ago
  // counts, one at exactly 900 does not. Tick turns the count into growth.
  if (oldest.lastUse > now - kIdleSeconds) ++pressure_;
  // oldest refers into the front node, so the map lookup has to come before pop_front.
  auto entry = entries_.find(oldest.key);
  if (entry != entries_.end()) entries_.erase(entry);
  lru_.pop_front();
}

bool RSecUserCache::Get(std::string_view name, int domainId, std::int64_t now, SecurityStore& store,
                        RUserSettings*& out) {
  RSecUserCacheStr& entry = Find(name, domainId, now, store);
  out = &entry.user;
  return entry.found;
}

std::shared_ptr<const std::vector<std::string>> RSecUserCache::AccessRules(std::string_view name, int domainId,
                                                                           std::int64_t now, SecurityStore& store) {
  RSecUserCacheStr& entry = Find(name, domainId, now, store);
  if (!entry.found) return nullptr;
  // Copied on the first request. A later change to user.Access through Get's pointer does not
  // reach the list already shared.
  if (!entry.accessRules) entry.accessRules = std::make_shared<const std::vector<std::string>>(entry.user.Access);
  return entry.accessRules;
}

RSecUserCacheStr& RSecUserCache::Find(std::string_view name, int domainId, std::int64_t now, SecurityStore& store) {
  const std::string key = SecUserCacheKey(name, domainId);
  auto hit = entries_.find(key);
  if (hit != entries_.end()) {
    RSecUserCacheStr& entry = hit->second;
    // The stamp is inclusive: an entry stamped now + 15 still answers 15 seconds later and is read
    // again at 16.
    if (entry.user.CacheStamp >= now) {
      entry.lru->lastUse = now;
      // splice relinks the node without copying it, so entry.lru stays valid. Moving each used
      // node to the end keeps the list in order of use, which PushOutOldest and Tick rely on.
      lru_.splice(lru_.end(), lru_, entry.lru);
      // An account may expire while it is cached; it stays refused.
      if (entry.found && HasExpired(entry.user, now)) entry.found = false;
      return entry;
    }
    // Dropping the outdated entry before the capacity test means that renewing an account in a
    // full cache pushes nobody else out.
    Erase(hit);
  }
  if (entries_.size() >= static_cast<std::size_t>(capacity_)) PushOutOldest(now);

  // No iterator of ours survives these calls: the store may flush us.
  RUserSettings user;
  bool found = store.LookupAccount(&user, nullptr, name, domainId);
  if (!found) {
    user = RUserSettings{};
    user.CacheStamp = now + kMissingSeconds;
  } else {
    std::int64_t validUntil = user.CacheStamp;
    std::vector<std::string> groups;
    store.GetUserGroups(groups, domainId, name);
    for (const std::string& groupName : groups) {
      RGroupSettings group;
      // A group the store does not know is skipped; it adds no rules and does not shorten the
      // entry's life.
      if (!store.LookupAccount(nullptr, &group, groupName, domainId)) continue;
      // The earliest stamp wins: an account good for 100 seconds with a group good for 50 gives an
      // entry good for 50.
      validUntil = std::min(validUntil, group.CacheStamp);
      user.Access.insert(user.Access.end(), group.Access.begin(), group.Access.end());
      user.IPAccess.insert(user.IPAccess.end(), group.IPAccess.begin(), group.IPAccess.end());
    }
    user.CacheStamp = validUntil;
    // Refused at login whatever the store reported.
    if (HasExpired(user, now)) found = false;
  }

  // A flush inside the store calls may have left an older entry of this key.
  if (auto stale = entries_.find(key); stale != entries_.end()) Erase(stale);
  // The node is made first because the entry stores its iterator. Each entry has exactly one node,
  // and both carry the same key.
  auto node = lru_.insert(lru_.end(), RSecUserLRUStr{now, key});
  auto [entry, inserted] = entries_.emplace(key, RSecUserCacheStr{found, std::move(user), node, nullptr});
  (void)inserted;
  return entry->second;
}

void RSecUserCache::Remove(std::string_view name, int domainId) {
  std::string key(name);
  key += '|';
  key += std::to_string(domainId);
  auto entry = entries_.find(key);
  if (entry != entries_.end()) Erase(entry);
}

// This ends every pointer Get handed out, while rule lists from AccessRules live on with their
// holders.
void RSecUserCache::Flush() {
  entries_.clear();
  lru_.clear();
}

void RSecUserCache::Tick(std::int64_t now) {
  // A tick either grows or sweeps, never both. Pressure 40 at capacity 15 gives 40, and the 15
  // above the growth limit are forgotten.
  if (pressure_ > 0) {
    capacity_ = std::min(capacity_ + std::min(pressure_, kMaxGrowth), kMaxCapacity);
    pressure_ = 0;
    return;
  }
  int idle = 0;
  for (const RSecUserLRUStr& node : lru_) {
    // The list runs from oldest to newest use, so the first busy node ends the count.
    if (node.lastUse >= now - kIdleSeconds) break;
    ++idle;
  }
  if (idle <= kIdleSweepThreshold) return;
  // With 30 idle entries 6 leave and the capacity falls by 6; with 25 the method has already
  // returned.
  const int drop = idle / 5;
  for (int i = 0; i < drop && !lru_.empty(); ++i) {
    auto entry = entries_.find(lru_.front().key);
    if (entry != entries_.end()) entries_.erase(entry);
    lru_.pop_front();
  }
  capacity_ -= drop;
  if (capacity_ < 1) capacity_ = kInitialCapacity;
}
