/*
 * Keeps loaded accounts and failed look-ups in one ordered map and discards them by expiry.
 * StoreUser and StoreGroup build an entry and hand it to Store, which removes an older one first.
 * Apart from Clear, removals go through Erase, so that the failure count and the sweep position
 * stay right. OnTick moves that position forward a few entries per call until the pass ends.
 */
#include "server/settings/account_cache.h"

#include "server/settings/ini_values.h"

std::string RAccountCache::Key(std::string_view name, bool user, int domainId) {
  return ini_values::Upper(std::string(name) + (user ? "|U|" : "|G|") + std::to_string(domainId));
}

const RCacheStr* RAccountCache::Find(const std::string& key, std::int64_t now) const {
  auto it = entries_.find(key);
  return it != entries_.end() && it->second.Expiry >= now ? &it->second : nullptr;
}

void RAccountCache::StoreUser(std::string_view name, int domainId, std::unique_ptr<RUserSettings> user,
                              std::int64_t expiry) {
  RCacheStr entry;
  entry.Found = user != nullptr;
  entry.IsUser = true;
  entry.DomainId = domainId;
  entry.Expiry = expiry;
  entry.User = std::move(user);
  Store(Key(name, true, domainId), std::move(entry));
}

void RAccountCache::StoreGroup(std::string_view name, int domainId, std::unique_ptr<RGroupSettings> group,
                               std::int64_t expiry) {
  RCacheStr entry;
  entry.Found = group != nullptr;
  entry.DomainId = domainId;
  entry.Expiry = expiry;
  entry.Group = std::move(group);
  Store(Key(name, false, domainId), std::move(entry));
}

void RAccountCache::Store(std::string key, RCacheStr entry) {
  // The old entry goes before the cap is checked, so a repeated failure at the cap frees its own
  // place: 1000, 999, 1000. A failure that is turned away still removes the older record.
  Drop(key);
  if (!entry.Found) {
    if (failed_ >= kMaxFailedEntries) return;
    ++failed_;
  }
  // Inserting never moves the sweep position of a std::map.
  entries_.emplace(std::move(key), std::move(entry));
}

std::map<std::string, RCacheStr>::iterator RAccountCache::Erase(std::map<std::string, RCacheStr>::iterator it) {
  if (!it->second.Found) --failed_;
  // Erasing from a std::map invalidates only iterators to that element, so a sweep position
  // standing on it must step ahead first.
  if (it == sweep_) sweep_ = std::next(it);
  return entries_.erase(it);
}

void RAccountCache::Drop(const std::string& key) {
  auto it = entries_.find(key);
  if (it != entries_.end()) Erase(it);
}

void RAccountCache::RestartSweep(std::int64_t now) {
  lastSweep_ = now;
  sweep_ = entries_.begin();
  passRunning_ = false;
}

void RAccountCache::Clear(std::int64_t now) {
  entries_.clear();
  failed_ = 0;
  RestartSweep(now);
}

void RAccountCache::Invalidate(std::string_view name, int domainId, std::int64_t now) {
  Drop(Key(name, true, domainId));
  Drop(Key(name, false, domainId));
  RestartSweep(now);
}

void RAccountCache::DropDomain(int domainId, std::int64_t now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    it = it->second.DomainId == domainId ? Erase(it) : std::next(it);
  }
  RestartSweep(now);
}

void RAccountCache::Retime(int domainId, std::int64_t oldTtl, std::int64_t newTtl, std::int64_t now) {
  if (oldTtl == newTtl) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    RCacheStr& entry = it->second;
    if (entry.DomainId != domainId) {
      ++it;
      continue;
    }
    // Shifts by the difference, as the load time is not stored: loaded at 1000 under 3600, the
    // expiry 4600 becomes 1060 under 60.
    entry.Expiry += newTtl - oldTtl;
    if (entry.Expiry < now) {
      it = Erase(it);
      continue;
    }
    // A record's stamp is its entry's expiry: the security layer keeps
    // its own copy no longer than that.
    if (entry.User) entry.User->CacheStamp = entry.Expiry;
    if (entry.Group) entry.Group->CacheStamp = entry.Expiry;
    ++it;
  }
}

bool RAccountCache::OnTick(std::int64_t now) {
  // lastSweep_ stays unchanged while a pass runs, so the following ticks get past this check until
  // RestartSweep sets it.
  if (now - lastSweep_ < kSweepInterval) return false;
  // Entries stored since the last pass may sit before the old position.
  if (!passRunning_) sweep_ = entries_.begin();
  passRunning_ = true;
  for (std::size_t n = 0; n < kSweepStep && sweep_ != entries_.end(); ++n) {
    // The position moves on before the entry can be erased.
    auto it = sweep_++;
    // An entry expiring exactly now is still valid for a look-up.
    if (it->second.Expiry < now) Erase(it);
  }
  if (sweep_ == entries_.end()) RestartSweep(now);
  return true;
}
