/*
 * Drives the account cache against a fake store, with a clock that the tests move by hand. Most
 * checks compare the store's lookup counter before and after a request, which tells a cached
 * answer from a fresh read. The rest look at size, capacity and pressure, so that pushing out,
 * growing and shrinking can be followed in exact numbers. Each test gets its own clock, store and
 * cache, so no entries carry over.
 */
#include "server/manager/sec_user_cache.h"

#include <gtest/gtest.h>

#include "server/manager/ftps_security_test_fixture.h"

namespace {

class SecUserCacheTest : public ::testing::Test {
 protected:
  bool Get(const std::string& name, int domain = 3) {
    RUserSettings* out = nullptr;
    const bool found = cache_.Get(name, domain, now_, store_, out);
    // Checked for refusals too: the cache sets the pointer even when the account is missing or
    // expired.
    EXPECT_NE(out, nullptr);
    last_ = out;
    return found;
  }
  void AddUsers(int count) {
    for (int i = 0; i < count; ++i) store_.AddUser("u" + std::to_string(i), 3);
  }

  // Declared before store_, which takes its address, so the clock already has its value when the
  // store is built.
  std::int64_t now_ = 1'700'000'000;
  FakeSecurityStore store_{&now_};
  RSecUserCache cache_;
  // Points into a cache entry, so it may be read only until that entry is removed or replaced.
  RUserSettings* last_ = nullptr;
};

TEST_F(SecUserCacheTest, KeysIgnoreCaseButNotDomain) {
  store_.AddUser("joe", 3);
  store_.AddUser("joe", 4);
  EXPECT_TRUE(Get("joe"));
  EXPECT_TRUE(Get("JOE"));
  EXPECT_EQ(cache_.size(), 1u);
  EXPECT_EQ(store_.userLookups, 1);
  EXPECT_TRUE(Get("joe", 4));
  EXPECT_EQ(cache_.size(), 2u);
  cache_.Remove("Joe", 3);  // found without upper-casing
  EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(SecUserCacheTest, MissingAccountsAreRememberedFifteenSeconds) {
  EXPECT_FALSE(Get("nobody"));
  // At exactly 15 seconds the remembered refusal still answers; one second more and the store is
  // asked again.
  now_ += 15;
  EXPECT_FALSE(Get("nobody"));
  EXPECT_EQ(store_.userLookups, 1);
  now_ += 1;
  EXPECT_FALSE(Get("nobody"));
  EXPECT_EQ(store_.userLookups, 2);
}

TEST_F(SecUserCacheTest, EntriesExpireWithTheEarliestStampOfAccountAndGroups) {
  store_.ttl = 100;
  RUserSettings& joe = store_.AddUser("joe", 3);
  joe.Access = {"C:\\own|R"};
  joe.IPAccess = {"A|10.*"};
  store_.AddGroup("g1", 3).Access = {"C:\\g1|R"};
  RGroupSettings& g2 = store_.AddGroup("g2", 3);
  g2.Access = {"C:\\g2|R"};
  g2.IPAccess = {"D|11.*"};
  // Gives g2 the earliest stamp of all, so the merged entry has to end with it.
  g2.CacheStamp = now_ + 50;
  // "missing" is never added as a group and stands before g2, which shows that an unknown group
  // does not stop the merge.
  store_.memberOf["JOE|3"] = {"g1", "missing", "g2"};

  ASSERT_TRUE(Get("joe"));
  EXPECT_EQ(last_->Access, (std::vector<std::string>{"C:\\own|R", "C:\\g1|R", "C:\\g2|R"}));
  EXPECT_EQ(last_->IPAccess, (std::vector<std::string>{"A|10.*", "D|11.*"}));
  EXPECT_EQ(last_->CacheStamp, now_ + 50);
  now_ += 50;
  Get("joe");
  EXPECT_EQ(store_.userLookups, 1);
  now_ += 1;
  Get("joe");
  EXPECT_EQ(store_.userLookups, 2);
}

TEST_F(SecUserCacheTest, AccessRulesAreSharedUntilTheEntryIsReplaced) {
  store_.ttl = 100;
  RUserSettings& joe = store_.AddUser("joe", 3);
  joe.Access = {"C:\\old|R"};
  const auto first = cache_.AccessRules("joe", 3, now_, store_);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cache_.AccessRules("JOE", 3, now_, store_), first);  // no copy per ask
  // joe refers to the store's record. The cached entry holds its own copy and shows the change
  // only once it is read again.
  joe.Access = {"C:\\new|R"};
  now_ += 101;  // the entry expires and is read again
  const auto second = cache_.AccessRules("joe", 3, now_, store_);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second, std::vector<std::string>{"C:\\new|R"});
  EXPECT_EQ(*first, std::vector<std::string>{"C:\\old|R"});  // a judge holding it keeps what it had
  cache_.Remove("joe", 3);
  // Compares pointers, not contents: the rules are equal, but a new entry makes a new list. second
  // is still held, so its address cannot be reused.
  EXPECT_NE(cache_.AccessRules("joe", 3, now_, store_), second);
  EXPECT_EQ(cache_.AccessRules("nobody", 3, now_, store_), nullptr);
  // An expiry time equal to now already counts as expired. The flush is needed because the cached
  // copy still has the old expiry.
  joe.Expire = now_;
  cache_.Flush();
  EXPECT_EQ(cache_.AccessRules("joe", 3, now_, store_), nullptr);
}

TEST_F(SecUserCacheTest, ExpiredAccountsAreRefused) {
  store_.AddUser("joe", 3).Expire = now_ + 10;
  EXPECT_TRUE(Get("joe"));
  now_ += 10;
  EXPECT_FALSE(Get("joe"));  // cached, but its time has come
  EXPECT_EQ(store_.userLookups, 1);

  // Not cached: the store deletes it, which flushes the cache in mid-lookup.
  store_.AddUser("ann", 3).Expire = now_ - 1;
  Get("u");
  store_.onExpiredDeleted = [this] { cache_.Flush(); };
  EXPECT_FALSE(Get("ann"));
  // The flush took the entry of "u" with it, so only ann's remembered refusal is left.
  EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(SecUserCacheTest, FullCachePushesOutTheLeastRecentlyUsed) {
  AddUsers(16);
  for (int i = 0; i < 15; ++i) Get("u" + std::to_string(i));
  Get("u0");  // u1 is now the oldest
  Get("u15");
  EXPECT_EQ(cache_.size(), 15u);
  EXPECT_EQ(cache_.pressure(), 1);
  const int lookups = store_.userLookups;
  // u0 survived because its second use moved it behind u1 in the order.
  Get("u0");
  EXPECT_EQ(store_.userLookups, lookups);
  Get("u1");
  EXPECT_EQ(store_.userLookups, lookups + 1);

  cache_.Tick(now_);
  EXPECT_EQ(cache_.capacity(), 17);  // pressure 2 (u1, then u2 for u1)
  EXPECT_EQ(cache_.pressure(), 0);
  EXPECT_EQ(cache_.size(), 15u);  // a growing tick removes nothing
}

TEST_F(SecUserCacheTest, CapacityFollowsDemandWithinBounds) {
  AddUsers(70);
  // Forty busy entries pushed out: growth is limited to 25 a tick.
  for (int i = 0; i < 55; ++i) Get("u" + std::to_string(i));
  // 55 accounts pass through 15 places, so 40 are pushed out, all of them busy because the clock
  // stands still.
  EXPECT_EQ(cache_.pressure(), 40);
  cache_.Tick(now_);
  EXPECT_EQ(cache_.capacity(), 40);

  // Thirty idle entries: a fifth of them go, and the capacity shrinks.
  cache_.Flush();
  EXPECT_EQ(cache_.capacity(), 40);
  for (int i = 0; i < 30; ++i) Get("u" + std::to_string(i));
  // 901 and not 900, since an entry used exactly 900 seconds ago still counts as busy.
  now_ += 901;
  cache_.Tick(now_);
  // A fifth of 30 is 6, which leaves 24 entries and a capacity of 40 - 6 = 34.
  EXPECT_EQ(cache_.size(), 24u);
  EXPECT_EQ(cache_.capacity(), 34);
  // 24 idle entries: nothing happens.
  cache_.Tick(now_);
  EXPECT_EQ(cache_.size(), 24u);
}

TEST_F(SecUserCacheTest, NamesFromClientsCannotGrowTheCacheWithoutEnd) {
  // In each round 15 new names fill the free places and 15 push out busy entries, so the capacity
  // grows by 15 a tick. From 15 it reaches 4095 after 272 rounds and the limit of 4096 in the
  // next; the remaining rounds show that it stays there.
  for (int round = 0; round < 400; ++round) {
    for (int i = 0; i < 30; ++i) Get("x" + std::to_string(round * 30 + i));
    cache_.Tick(now_);
  }
  EXPECT_EQ(cache_.capacity(), RSecUserCache::kMaxCapacity);
  EXPECT_LE(cache_.size(), static_cast<std::size_t>(RSecUserCache::kMaxCapacity));
}

}  // namespace
