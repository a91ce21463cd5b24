#include "server/settings/account_cache.h"

#include <gtest/gtest.h>

namespace {

class AccountCacheTest : public ::testing::Test {
 protected:
  // A store that counts its loads and knows the users in `users`.
  bool Lookup(const std::string& name, int domainId = 1, std::int64_t now = 1000, bool group = false) {
    RUserSettings u;
    RGroupSettings g;
    return cache_.Lookup(
        group ? nullptr : &u, group ? &g : nullptr, name, domainId, now,
        [&]() -> std::optional<std::int32_t> {
          if (domainId == 99) return std::nullopt;
          return ttl_;
        },
        [&](RUserSettings& r) {
          ++loads_;
          r.Name = name;
          r.Expire = expire_;
          return known_;
        },
        [&](RGroupSettings& r) {
          ++loads_;
          r.Name = name;
          return known_;
        });
  }

  RAccountCache cache_;
  int loads_ = 0;
  bool known_ = true;
  std::int32_t ttl_ = 100;
  std::int64_t expire_ = 0;
};

TEST(AccountCacheKeyTest, UpperCasesLettersOnly) {
  EXPECT_EQ(AccountCacheKey("bob", true, 3), "BOB|U|3");
  EXPECT_EQ(AccountCacheKey("staff", false, 3), "STAFF|G|3");
  EXPECT_EQ(AccountCacheKey("\xe9t\xe9", true, -2), "\xe9T\xe9|U|-2");
}

TEST_F(AccountCacheTest, CaseVariantsShareOneEntryPerDomainAndKind) {
  EXPECT_TRUE(Lookup("bob"));
  EXPECT_TRUE(Lookup("Bob"));
  EXPECT_TRUE(Lookup("BOB"));
  EXPECT_EQ(loads_, 1);
  EXPECT_TRUE(Lookup("bob", 2));               // another domain
  EXPECT_TRUE(Lookup("bob", 1, 1000, true));   // a group of the same name
  EXPECT_EQ(loads_, 3);
  cache_.Invalidate("BoB", 1, 1000);           // erases user and group of domain 1
  EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(AccountCacheTest, EntryServesUntilItsExpiryInclusive) {
  EXPECT_TRUE(Lookup("bob", 1, 1000));
  EXPECT_TRUE(Lookup("bob", 1, 1100));  // expiry == now: still served
  EXPECT_EQ(loads_, 1);
  EXPECT_TRUE(Lookup("bob", 1, 1101));
  EXPECT_EQ(loads_, 2);
}

TEST_F(AccountCacheTest, FailuresAreCachedButBounded) {
  known_ = false;
  EXPECT_FALSE(Lookup("ghost"));
  EXPECT_FALSE(Lookup("ghost"));
  EXPECT_EQ(loads_, 1);
  for (std::size_t i = 0; i < RAccountCache::kMaxFailedEntries + 50; ++i) Lookup("n" + std::to_string(i));
  EXPECT_EQ(cache_.failedEntries(), RAccountCache::kMaxFailedEntries);
  EXPECT_EQ(cache_.size(), RAccountCache::kMaxFailedEntries);
  // A name beyond the bound is answered, just not remembered.
  const int before = loads_;
  EXPECT_FALSE(Lookup("beyond"));
  EXPECT_FALSE(Lookup("beyond"));
  EXPECT_EQ(loads_, before + 2);
  // Found accounts are still cached.
  known_ = true;
  EXPECT_TRUE(Lookup("real"));
  EXPECT_TRUE(Lookup("real"));
  EXPECT_EQ(loads_, before + 3);
}

TEST_F(AccountCacheTest, UnknownDomainCachesNothing) {
  EXPECT_FALSE(Lookup("bob", 99));
  EXPECT_EQ(loads_, 0);
  EXPECT_EQ(cache_.size(), 0u);
}

TEST_F(AccountCacheTest, AccountExpiringWhileCachedTurnsIntoFailure) {
  expire_ = 1050;
  EXPECT_TRUE(Lookup("bob", 1, 1000));
  EXPECT_FALSE(Lookup("bob", 1, 1050));  // Expire == now counts as passed
  EXPECT_EQ(cache_.failedEntries(), 1u);
  EXPECT_FALSE(Lookup("bob", 1, 1060));
  EXPECT_EQ(loads_, 1);
}

TEST_F(AccountCacheTest, CacheStampIsTheEntryExpiry) {
  RUserSettings u;
  ASSERT_TRUE(cache_.Lookup(
      &u, nullptr, "bob", 1, 500, [] { return std::optional<std::int32_t>(40); },
      [](RUserSettings&) { return true; }, [](RGroupSettings&) { return false; }));
  EXPECT_EQ(u.CacheStamp, 540);
}

TEST_F(AccountCacheTest, SweepWaitsAPauseThenTenEntriesPerTick) {
  ttl_ = 10;
  cache_.Clear(0);
  for (int i = 0; i < 25; ++i) Lookup("u" + std::to_string(i), 1, 0);
  cache_.Sweep(899);  // too soon after the clear
  EXPECT_EQ(cache_.size(), 25u);
  cache_.Sweep(900);
  EXPECT_EQ(cache_.size(), 15u);
  EXPECT_FALSE(cache_.SweepRan());
  cache_.Sweep(902);
  cache_.Sweep(904);
  EXPECT_EQ(cache_.size(), 0u);
  EXPECT_TRUE(cache_.SweepRan());
  // A completed pass restarts the pause.
  Lookup("late", 1, 904);
  cache_.Sweep(2000);
  EXPECT_EQ(cache_.size(), 1u);
}

TEST_F(AccountCacheTest, InvalidateRestartsThePause) {
  ttl_ = 1;
  cache_.Clear(0);
  Lookup("a", 1, 0);
  Lookup("b", 1, 0);
  cache_.Invalidate("nobody", 1, 800);
  cache_.Sweep(1000);
  EXPECT_EQ(cache_.size(), 2u);
  cache_.Sweep(1700);
  EXPECT_EQ(cache_.size(), 0u);
}

}  // namespace
