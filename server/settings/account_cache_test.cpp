/*
 * Drives the account cache and the kept-message trimming through their public functions with a
 * made-up clock. Each test passes its own times, counted from kStart, so expiry and the sweep
 * interval are checked to the second without waiting. Size and FailedEntries show what was
 * removed, while Find shows what can still be read: an expired entry stays in the map, counted but
 * not found, until something erases it.
 */
#include "server/settings/account_cache.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>

namespace {

constexpr std::int64_t kStart = 1000000;

std::unique_ptr<RUserSettings> UserRecord(const char* name) {
  auto u = std::make_unique<RUserSettings>();
  u->Name = name;
  return u;
}

TEST(AccountCacheTest, KeysFoldCaseAndSeparateUsersGroupsAndDomains) {
  EXPECT_EQ(RAccountCache::Key("Staff", true, 2), "STAFF|U|2");
  EXPECT_EQ(RAccountCache::Key("staff", false, 12), "STAFF|G|12");

  RAccountCache cache(kStart);
  cache.StoreUser("Staff", 2, UserRecord("staff"), kStart + 60);
  cache.StoreGroup("STAFF", 2, std::make_unique<RGroupSettings>(), kStart + 60);
  cache.StoreUser("staff", 3, UserRecord("staff"), kStart + 60);
  // Removes STAFF|U|2 and STAFF|G|2 in one call, though the name was stored in two spellings; of
  // the three entries only the domain 3 user is left.
  cache.Invalidate("staff", 2, kStart);
  EXPECT_EQ(cache.Size(), 1u);
  EXPECT_NE(cache.Find("STAFF|U|3", kStart), nullptr);
}

TEST(AccountCacheTest, LookupHonoursExpiryAndRemembersFailures) {
  RAccountCache cache(kStart);
  cache.StoreUser("bob", 1, UserRecord("bob|1"), kStart + 10);
  cache.StoreUser("ghost", 1, nullptr, kStart + 10);
  const RCacheStr* bob = cache.Find(RAccountCache::Key("bob", true, 1), kStart + 10);
  ASSERT_NE(bob, nullptr);
  EXPECT_TRUE(bob->Found && bob->IsUser);
  EXPECT_EQ(bob->User->Name, "bob|1");
  // One second past the expiry Find returns null but leaves the entry in place; the expiry second
  // itself, used above, still counts as valid.
  EXPECT_EQ(cache.Find(RAccountCache::Key("bob", true, 1), kStart + 11), nullptr);
  const RCacheStr* ghost = cache.Find(RAccountCache::Key("ghost", true, 1), kStart);
  ASSERT_NE(ghost, nullptr);
  EXPECT_FALSE(ghost->Found);
  EXPECT_EQ(cache.FailedEntries(), 1u);
  // A successful load replaces the remembered failure.
  cache.StoreUser("ghost", 1, UserRecord("ghost|1"), kStart + 10);
  EXPECT_EQ(cache.FailedEntries(), 0u);
  EXPECT_TRUE(cache.Find(RAccountCache::Key("ghost", true, 1), kStart)->Found);
}

TEST(AccountCacheTest, FailedLookupsAreBounded) {
  RAccountCache cache(kStart);
  // All 1050 names differ, so the first 1000 fill the cap and the last 50 are turned away; none
  // replaces another.
  for (std::size_t i = 0; i < RAccountCache::kMaxFailedEntries + 50; ++i) {
    cache.StoreUser("probe" + std::to_string(i), 1, nullptr, kStart + 36000);
  }
  EXPECT_EQ(cache.Size(), RAccountCache::kMaxFailedEntries);
  // Real accounts are still cached.
  cache.StoreUser("bob", 1, UserRecord("bob|1"), kStart + 36000);
  EXPECT_EQ(cache.Size(), RAccountCache::kMaxFailedEntries + 1);
}

TEST(AccountCacheTest, SweepWaitsThenWalksTenEntriesATick) {
  RAccountCache cache(kStart);
  const std::int64_t due = kStart + RAccountCache::kSweepInterval;
  for (int i = 0; i < 25; ++i) cache.StoreUser("u" + std::to_string(i), 1, nullptr, kStart + 5);
  cache.StoreUser("fresh", 1, UserRecord("fresh|1"), due);  // expires exactly at the pass: kept

  EXPECT_FALSE(cache.OnTick(due - 1));
  EXPECT_EQ(cache.Size(), 26u);
  // "FRESH" sorts first and takes one of the ten looks of the first tick.
  const std::size_t sizes[] = {17, 7, 1};
  // Of 26 entries the first tick passes over FRESH and erases nine, leaving 17; the second erases
  // ten, leaving 7; the third erases the last six and reaches the end.
  for (std::size_t expected : sizes) {
    EXPECT_TRUE(cache.OnTick(due));
    EXPECT_EQ(cache.Size(), expected);
  }
  // The third tick ended the pass; the next starts a full interval later.
  EXPECT_FALSE(cache.OnTick(due + 1));
  // The kept entry expired at due, 900 seconds before this tick, so the new pass takes it.
  EXPECT_TRUE(cache.OnTick(due + RAccountCache::kSweepInterval));
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(AccountCacheTest, InvalidationStopsARunningPass) {
  RAccountCache cache(kStart);
  const std::int64_t due = kStart + RAccountCache::kSweepInterval;
  for (int i = 0; i < 25; ++i) cache.StoreUser("u" + std::to_string(i), 1, nullptr, kStart);
  EXPECT_TRUE(cache.OnTick(due));
  EXPECT_EQ(cache.Size(), 15u);
  // Keys sort as text, so the first tick took U0 and U10 to U18. U20 is still held, and dropping
  // it turns 15 entries into 14.
  cache.Invalidate("u20", 1, due);
  EXPECT_FALSE(cache.OnTick(due + RAccountCache::kSweepInterval - 1));
  EXPECT_EQ(cache.Size(), 14u);
  EXPECT_TRUE(cache.OnTick(due + RAccountCache::kSweepInterval));
  EXPECT_EQ(cache.Size(), 4u);  // the new pass starts again at the first entry
}

TEST(AccountCacheTest, EmptyCachePassEndsAtOnceAndClearResetsTheClock) {
  RAccountCache cache(kStart);
  // With no entries the position is at the end from the start, so the pass ends and the wait
  // restarts within this one tick, which still returns true.
  EXPECT_TRUE(cache.OnTick(kStart + RAccountCache::kSweepInterval));
  EXPECT_FALSE(cache.OnTick(kStart + RAccountCache::kSweepInterval + 1));
  cache.StoreUser("bob", 1, UserRecord("bob|1"), kStart);
  cache.Clear(kStart + 5000);
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_EQ(cache.FailedEntries(), 0u);
  EXPECT_FALSE(cache.OnTick(kStart + 5000 + RAccountCache::kSweepInterval - 1));
}

// Domain 1 moves to another store or changes its lifetime; domain 2's
// entries, with the same names, stay as they were.
TEST(AccountCacheTest, ADomainsEntriesAreDroppedOrRetimedAlone) {
  // Six entries: a user, a failed user look-up and a group in each of two domains. Only the groups
  // get a stamp here, so the user stamp checked below has to come from Retime.
  auto filled = [] {
    auto cache = std::make_unique<RAccountCache>(kStart);
    for (int domain : {1, 2}) {
      cache->StoreUser("bob", domain, UserRecord("bob"), kStart + 36000);
      cache->StoreUser("ghost", domain, nullptr, kStart + 36000);
      auto staff = std::make_unique<RGroupSettings>();
      staff->CacheStamp = kStart + 36000;
      cache->StoreGroup("staff", domain, std::move(staff), kStart + 36000);
    }
    return cache;
  };
  auto expiry = [](const RAccountCache& cache, const char* name, bool user, int domain, std::int64_t now) {
    const RCacheStr* entry = cache.Find(RAccountCache::Key(name, user, domain), now);
    return entry == nullptr ? std::int64_t{-1} : entry->Expiry;
  };

  auto cache = filled();
  cache->DropDomain(1, kStart);
  EXPECT_EQ(cache->Size(), 3u);
  EXPECT_EQ(cache->FailedEntries(), 1u);
  EXPECT_EQ(expiry(*cache, "bob", true, 2, kStart), kStart + 36000);

  struct Case {
    std::int64_t newTtl, now, expected;  // expected -1: gone
  };
  const Case cases[] = {
      {60, kStart + 30, kStart + 60},   // shorter: expires as if loaded under it
      {60, kStart + 61, -1},            // and already past: gone at once
      {72000, kStart, kStart + 72000},  // longer: kept longer
  };
  for (const Case& c : cases) {
    cache = filled();
    // From 36000 to 60 the shift is -35940, which turns kStart + 36000 into kStart + 60; at kStart
    // + 61 that is past, and domain 1's three entries go.
    cache->Retime(1, 36000, c.newTtl, c.now);
    EXPECT_EQ(cache->Size(), c.expected < 0 ? 3u : 6u) << c.newTtl << " at " << c.now;
    for (bool user : {true, false}) {
      EXPECT_EQ(expiry(*cache, user ? "bob" : "staff", user, 1, c.now), c.expected) << c.newTtl;
      EXPECT_EQ(expiry(*cache, user ? "bob" : "staff", user, 2, c.now), kStart + 36000);
    }
    EXPECT_EQ(expiry(*cache, "ghost", true, 1, c.now), c.expected);
    if (c.expected < 0) continue;
    // The records carry the new time to the security layer's copies.
    EXPECT_EQ(cache->Find(RAccountCache::Key("bob", true, 1), c.now)->User->CacheStamp, c.expected);
    EXPECT_EQ(cache->Find(RAccountCache::Key("staff", false, 1), c.now)->Group->CacheStamp, c.expected);
  }
}

TEST(KeptMessagesTest, TrimmedToTheNewestAboveTheLimit) {
  const struct {
    std::size_t before, after;
  } cases[] = {{1000, 1000}, {1001, 975}, {2000, 975}, {3, 3}};
  // At 1000 nothing goes; at 1001 the oldest 26 go and at 2000 the oldest 1025, leaving 975 both
  // times.
  for (const auto& c : cases) {
    std::deque<std::size_t> messages;
    for (std::size_t i = 0; i < c.before; ++i) messages.push_back(i);
    TrimKeptMessages(messages);
    ASSERT_EQ(messages.size(), c.after);
    EXPECT_EQ(messages.back(), c.before - 1);  // the newest stays
  }
}

}  // namespace
