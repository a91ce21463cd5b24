// The account cache: one loaded copy of every user and group somebody asked
// for, kept for its domain's lifetime, so that a login does not read the
// store each time. Failed look-ups are cached too, up to a fixed number, so
// that names sent by clients cannot grow it without bound.
//
// Owned by the settings hub; server thread only. It hands out copies and
// never its own records.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "server/settings/group_settings.h"
#include "server/settings/user_settings.h"

// "NAME|U|ID" or "NAME|G|ID", letters a to z upper-cased.
std::string AccountCacheKey(std::string_view name, bool user, std::int32_t domainId);

class RAccountCache {
 public:
  static constexpr std::int64_t kSweepPause = 900;  // seconds between full passes
  static constexpr int kSweepBatch = 10;            // entries looked at per tick
  static constexpr std::size_t kMaxFailedEntries = 4096;

  // The domain's lifetime in seconds, or nothing for an unknown domain.
  using LifetimeOf = std::function<std::optional<std::int32_t>()>;
  using LoadUser = std::function<bool(RUserSettings&)>;
  using LoadGroup = std::function<bool(RGroupSettings&)>;

  // True with a full copy in user (or group, when user is null). Serves a
  // live entry; otherwise asks lifetime (unknown domain: false, nothing
  // cached), loads, and caches the outcome until now + lifetime.
  bool Lookup(RUserSettings* user, RGroupSettings* group, std::string_view name, std::int32_t domainId,
              std::int64_t now, const LifetimeOf& lifetime, const LoadUser& loadUser,
              const LoadGroup& loadGroup);

  // Erases the user and the group entry of the name; the sweep then waits
  // a full pause.
  void Invalidate(std::string_view name, std::int32_t domainId, std::int64_t now);
  void Clear(std::int64_t now);
  // One tick of the background sweep.
  void Sweep(std::int64_t now);
  // Whether the last Sweep completed a pass (the kept messages are trimmed
  // on the same ticks).
  bool SweepRan() const { return sweepRan_; }

  std::size_t size() const { return entries_.size(); }
  std::size_t failedEntries() const { return failed_; }

 private:
  struct RCacheStr {
    bool found = false;
    bool user = false;
    std::int64_t expiry = 0;
    std::unique_ptr<RUserSettings> userRecord;
    std::unique_ptr<RGroupSettings> groupRecord;
  };
  using Map = std::map<std::string, RCacheStr>;

  Map::iterator Erase(Map::iterator it);
  void Restart(std::int64_t now);

  Map entries_;
  Map::iterator sweepPos_ = entries_.end();
  std::int64_t lastSweep_ = 0;
  std::size_t failed_ = 0;
  bool sweepRan_ = false;
};
