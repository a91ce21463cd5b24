// The store's account cache: users and groups loaded from a domain's
// back-end, and failed look-ups, each kept until its expiry time; swept a
// few entries per timer tick so that a large cache never stalls the server
// thread.
//
// Owned by the settings hub; touched only on the server thread. Times are
// seconds since 1970.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "server/settings/group_settings.h"
#include "server/settings/user_settings.h"

struct RCacheStr {
  bool Found = false;   // false: only remembers that the load failed
  bool IsUser = false;  // which of the two records it holds when found
  int DomainId = 0;
  std::int64_t Expiry = 0;
  std::unique_ptr<RUserSettings> User;
  std::unique_ptr<RGroupSettings> Group;
};

class RAccountCache {
 public:
  // A sweep pass starts this long after the last one ended (or the cache
  // was last cleared or invalidated) and looks at this many entries a tick.
  static constexpr std::int64_t kSweepInterval = 900;
  static constexpr std::size_t kSweepStep = 10;
  // Failed look-ups are kept to spare the back-end, but clients choose the
  // names, so only this many at a time.
  static constexpr std::size_t kMaxFailedEntries = 1000;

  // "<NAME>|U|<ID>" or "<NAME>|G|<ID>", upper-cased.
  static std::string Key(std::string_view name, bool user, int domainId);

  explicit RAccountCache(std::int64_t now) : lastSweep_(now), sweep_(entries_.end()) {}

  // The entry of key when its expiry is not before now, else null.
  const RCacheStr* Find(const std::string& key, std::int64_t now) const;
  // Store a loaded record (or a failure, when null) until expiry; replaces
  // an older entry. A failure is not kept while the failure cap is reached.
  void StoreUser(std::string_view name, int domainId, std::unique_ptr<RUserSettings> user, std::int64_t expiry);
  void StoreGroup(std::string_view name, int domainId, std::unique_ptr<RGroupSettings> group,
                  std::int64_t expiry);
  void Drop(const std::string& key);

  // Everything goes; the next pass starts kSweepInterval from now.
  void Clear(std::int64_t now);
  // Drops the user and the group of that name in that domain; the next pass
  // starts kSweepInterval from now.
  void Invalidate(std::string_view name, int domainId, std::int64_t now);
  // Drops every entry of the domain (its accounts live in another store
  // now); the next pass starts kSweepInterval from now.
  void DropDomain(int domainId, std::int64_t now);
  // The domain's cache lifetime changed from oldTtl to newTtl seconds: each
  // of its entries expires from now on as if it had been loaded under the
  // new one, and goes at once when that time has passed.
  void Retime(int domainId, std::int64_t oldTtl, std::int64_t newTtl, std::int64_t now);
  // One timer tick of the sweep. True when a pass step ran in this tick (the
  // hub trims its kept messages then).
  bool OnTick(std::int64_t now);

  std::size_t Size() const { return entries_.size(); }
  std::size_t FailedEntries() const { return failed_; }

 private:
  void Store(std::string key, RCacheStr entry);
  std::map<std::string, RCacheStr>::iterator Erase(std::map<std::string, RCacheStr>::iterator it);
  void RestartSweep(std::int64_t now);

  std::map<std::string, RCacheStr> entries_;
  std::size_t failed_ = 0;
  std::int64_t lastSweep_;
  std::map<std::string, RCacheStr>::iterator sweep_;  // valid while passRunning_
  bool passRunning_ = false;
};

// Kept user messages: above kKeptMessagesLimit the oldest go so that
// kKeptMessagesKeep remain. Works on any container ordered oldest first.
inline constexpr std::size_t kKeptMessagesLimit = 1000;
inline constexpr std::size_t kKeptMessagesKeep = 975;
template <class Messages>
void TrimKeptMessages(Messages& messages) {
  if (messages.size() <= kKeptMessagesLimit) return;
  auto end = messages.begin();
  std::advance(end, messages.size() - kKeptMessagesKeep);
  messages.erase(messages.begin(), end);
}
