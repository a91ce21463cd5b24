// The security layer's account cache: accounts merged with their groups'
// rules, in front of the store's own account cache.
//
// Keys are "NAME|<domain ID>" upper-cased and compared without regard to
// case. Entries live no longer than the store's stamps of the account and
// its groups (missing accounts 15 seconds), are kept in least-recently-used
// order, and are pushed out at a capacity that grows while busy entries are
// pushed out and shrinks when many lie idle. The capacity never exceeds
// kMaxCapacity, so names sent by clients cannot grow the cache without end.
//
// Owned by RFTPSSecurity; server thread only.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/settings/user_settings.h"

class SecurityStore;

struct RSecUserLRUStr {
  std::int64_t lastUse = 0;  // seconds since 1970
  std::string key;
};

struct RSecUserCacheStrLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct RSecUserCacheStr {
  bool found = false;
  RUserSettings user;  // CacheStamp: this entry's valid-until time
  std::list<RSecUserLRUStr>::iterator lru;
  // user.Access as handed out by AccessRules; goes with the entry.
  std::shared_ptr<const std::vector<std::string>> accessRules;
};

class RSecUserCache {
 public:
  static constexpr int kInitialCapacity = 15;
  static constexpr int kMaxCapacity = 4096;
  static constexpr std::int64_t kMissingSeconds = 15;
  static constexpr std::int64_t kIdleSeconds = 900;
  static constexpr int kMaxGrowth = 25;
  static constexpr int kIdleSweepThreshold = 25;

  // The account of name in the domain, from the cache or the store. *out
  // is set in every case and stays valid until the next call that can
  // remove entries; true when the account exists and has not expired.
  bool Get(std::string_view name, int domainId, std::int64_t now, SecurityStore& store,
           RUserSettings*& out);
  // Get's account's access rules, made once per entry and shared: any
  // thread may read them, and they stay as they are when the entry goes.
  // Null when Get would return false.
  std::shared_ptr<const std::vector<std::string>> AccessRules(std::string_view name, int domainId, std::int64_t now,
                                                              SecurityStore& store);
  void Remove(std::string_view name, int domainId);
  // Capacity and pressure keep their values.
  void Flush();
  // The periodic adjustment of the capacity and the idle sweep.
  void Tick(std::int64_t now);

  std::size_t size() const { return entries_.size(); }
  int capacity() const { return capacity_; }
  int pressure() const { return pressure_; }

 private:
  // Get's entry: the cached one while valid, else one made from the store.
  RSecUserCacheStr& Find(std::string_view name, int domainId, std::int64_t now, SecurityStore& store);
  void Erase(std::map<std::string, RSecUserCacheStr, RSecUserCacheStrLess>::iterator entry);
  void PushOutOldest(std::int64_t now);

  std::map<std::string, RSecUserCacheStr, RSecUserCacheStrLess> entries_;
  std::list<RSecUserLRUStr> lru_;  // least recently used first
  int capacity_ = kInitialCapacity;
  int pressure_ = 0;
};

// "NAME|<domain ID>", upper-cased.
std::string SecUserCacheKey(std::string_view name, int domainId);
