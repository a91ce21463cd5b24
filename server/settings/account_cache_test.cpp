#include "server/settings/account_cache.h"

#include <gtest/gtest.h>

#include <deque>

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
  for (std::size_t expected : sizes) {
    EXPECT_TRUE(cache.OnTick(due));
    EXPECT_EQ(cache.Size(), expected);
  }
  // The third tick ended the pass; the next starts a full interval later.
  EXPECT_FALSE(cache.OnTick(due + 1));
  EXPECT_TRUE(cache.OnTick(due + RAccountCache::kSweepInterval));
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(AccountCacheTest, InvalidationStopsARunningPass) {
  RAccountCache cache(kStart);
  const std::int64_t due = kStart + RAccountCache::kSweepInterval;
  for (int i = 0; i < 25; ++i) cache.StoreUser("u" + std::to_string(i), 1, nullptr, kStart);
  EXPECT_TRUE(cache.OnTick(due));
  EXPECT_EQ(cache.Size(), 15u);
  cache.Invalidate("u20", 1, due);
  EXPECT_FALSE(cache.OnTick(due + RAccountCache::kSweepInterval - 1));
  EXPECT_EQ(cache.Size(), 14u);
  EXPECT_TRUE(cache.OnTick(due + RAccountCache::kSweepInterval));
  EXPECT_EQ(cache.Size(), 4u);  // the new pass starts again at the first entry
}

TEST(AccountCacheTest, EmptyCachePassEndsAtOnceAndClearResetsTheClock) {
  RAccountCache cache(kStart);
  EXPECT_TRUE(cache.OnTick(kStart + RAccountCache::kSweepInterval));
  EXPECT_FALSE(cache.OnTick(kStart + RAccountCache::kSweepInterval + 1));
  cache.StoreUser("bob", 1, UserRecord("bob|1"), kStart);
  cache.Clear(kStart + 5000);
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_EQ(cache.FailedEntries(), 0u);
  EXPECT_FALSE(cache.OnTick(kStart + 5000 + RAccountCache::kSweepInterval - 1));
}

TEST(KeptMessagesTest, TrimmedToTheNewestAboveTheLimit) {
  const struct {
    std::size_t before, after;
  } cases[] = {{1000, 1000}, {1001, 975}, {2000, 975}, {3, 3}};
  for (const auto& c : cases) {
    std::deque<std::size_t> messages;
    for (std::size_t i = 0; i < c.before; ++i) messages.push_back(i);
    TrimKeptMessages(messages);
    ASSERT_EQ(messages.size(), c.after);
    EXPECT_EQ(messages.back(), c.before - 1);  // the newest stays
  }
}

}  // namespace
