#include "server/settings/account_cache.h"

#include "server/settings/ini_values.h"

std::string AccountCacheKey(std::string_view name, bool user, std::int32_t domainId) {
  std::string key(name);
  key += user ? "|U|" : "|G|";
  key += std::to_string(domainId);
  return ini_values::Upper(key);
}

RAccountCache::Map::iterator RAccountCache::Erase(Map::iterator it) {
  if (!it->second.found) --failed_;
  if (sweepPos_ == it) ++sweepPos_;
  return entries_.erase(it);
}

void RAccountCache::Restart(std::int64_t now) {
  lastSweep_ = now;
  sweepPos_ = entries_.begin();
}

bool RAccountCache::Lookup(RUserSettings* user, RGroupSettings* group, std::string_view name,
                           std::int32_t domainId, std::int64_t now, const LifetimeOf& lifetime,
                           const LoadUser& loadUser, const LoadGroup& loadGroup) {
  if (user == nullptr && group == nullptr) return false;
  const bool isUser = user != nullptr;
  const std::string key = AccountCacheKey(name, isUser, domainId);

  auto it = entries_.find(key);
  if (it != entries_.end()) {
    RCacheStr& entry = it->second;
    if (entry.expiry >= now) {
      if (!entry.found) return false;
      if (entry.user && HasExpired(*entry.userRecord, now)) {
        // Expired while cached: refused from now on; the store deletes it
        // at the first load after this entry's lifetime.
        entry.userRecord.reset();
        entry.found = false;
        ++failed_;
        return false;
      }
      if (isUser) *user = *entry.userRecord;
      else *group = *entry.groupRecord;
      return true;
    }
    Erase(it);
  }

  const std::optional<std::int32_t> ttl = lifetime();
  if (!ttl) return false;

  RCacheStr entry;
  entry.user = isUser;
  entry.expiry = now + *ttl;
  if (isUser) {
    auto record = std::make_unique<RUserSettings>();
    if (loadUser(*record)) {
      record->CacheStamp = entry.expiry;
      entry.userRecord = std::move(record);
      entry.found = true;
    }
  } else {
    auto record = std::make_unique<RGroupSettings>();
    if (loadGroup(*record)) {
      record->CacheStamp = entry.expiry;
      entry.groupRecord = std::move(record);
      entry.found = true;
    }
  }
  const bool found = entry.found;
  if (found) {
    if (isUser) *user = *entry.userRecord;
    else *group = *entry.groupRecord;
  }

  // The load may have erased entries of this name (an expired account is
  // deleted on the way), so the key is looked up again.
  auto old = entries_.find(key);
  if (old != entries_.end()) Erase(old);
  if (!found && failed_ >= kMaxFailedEntries) return false;  // answered, not remembered
  if (!found) ++failed_;
  entries_.emplace(key, std::move(entry));
  return found;
}

void RAccountCache::Invalidate(std::string_view name, std::int32_t domainId, std::int64_t now) {
  for (bool user : {true, false}) {
    auto it = entries_.find(AccountCacheKey(name, user, domainId));
    if (it != entries_.end()) Erase(it);
  }
  Restart(now);
}

void RAccountCache::Clear(std::int64_t now) {
  entries_.clear();
  failed_ = 0;
  Restart(now);
}

void RAccountCache::Sweep(std::int64_t now) {
  sweepRan_ = false;
  if (now - lastSweep_ < kSweepPause) {
    sweepPos_ = entries_.begin();
    return;
  }
  for (int n = 0; n < kSweepBatch && sweepPos_ != entries_.end(); ++n) {
    auto it = sweepPos_++;
    if (it->second.expiry < now) Erase(it);
  }
  if (sweepPos_ == entries_.end()) {
    Restart(now);
    sweepRan_ = true;
  }
}
