/*
 * These tests pass literal times to the guard, so no real clock or waiting is involved. They
 * follow an address from counting through block, refusal and sweep, then cover forgetting
 * attempts, direct blocks while counting is off, and eviction at the limit. Counting() supplies a
 * guard with counting on.
 */
#include "server/manager/hammer_guard.h"

#include <gtest/gtest.h>

namespace {

using Verdict = RHammerGuard::Verdict;

RHammerGuard Counting(std::size_t limit = RHammerGuard::kDefaultLimit) {
  RHammerGuard g(limit);
  // Window 30 seconds, 4 tries, block 300 seconds; the expected numbers below depend on these.
  g.Apply(RHammerSettings{true, 30, 4, 300});
  return g;
}

TEST(HammerGuard, FifthAttemptInTheWindowBlocksForTheBlockTime) {
  RHammerGuard g = Counting();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g.Check("10.0.0.1", 1000 + i), Verdict::kAllow) << i;
  EXPECT_EQ(g.Check("10.0.0.1", 1004), Verdict::kBlockedNow);
  EXPECT_EQ(g.Check("10.0.0.1", 1005), Verdict::kRefuse);
  EXPECT_EQ(g.Check("10.0.0.2", 1005), Verdict::kAllow);
  std::vector<BanInfoStr> bans;
  g.GetBanInfo(bans, 1010);
  ASSERT_EQ(bans.size(), 1u);
  // The block began at 1004 and ends at 1304, which leaves 294 seconds at 1010.
  EXPECT_EQ(bans[0].SecondsLeft, 294u);
  EXPECT_EQ(bans[0].Refused, 1u);
  // Expired but not swept: still refused, reported with 0 seconds.
  EXPECT_EQ(g.Check("10.0.0.1", 1400), Verdict::kRefuse);
  bans.clear();
  g.GetBanInfo(bans, 1400);
  EXPECT_EQ(bans[0].SecondsLeft, 0u);
  g.Sweep(1400);
  EXPECT_EQ(g.blockedCount(), 0u);
  // Starting the block erased the earlier attempts, so counting begins again from nothing.
  EXPECT_EQ(g.Check("10.0.0.1", 1401), Verdict::kAllow);
}

TEST(HammerGuard, AttemptsLeaveWithTheWindowOrALogin) {
  RHammerGuard g = Counting();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(g.Check("10.0.0.1", 1000), Verdict::kAllow);
  g.Sweep(1030);  // exactly the window: gone
  EXPECT_EQ(g.attemptCount("10.0.0.1"), 0u);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(g.Check("10.0.0.1", 2000), Verdict::kAllow);
  g.UnblockIP("10.0.0.1");  // a successful login
  // Were the four attempts still counted, this fifth one would return kBlockedNow.
  EXPECT_EQ(g.Check("10.0.0.1", 2001), Verdict::kAllow);
  // New settings forget the attempts counted so far; blocks stay.
  g.BlockIP("10.0.0.9", 5, 2001);
  g.Apply(RHammerSettings{true, 30, 4, 300});
  EXPECT_EQ(g.attemptCount("10.0.0.1"), 0u);
  EXPECT_EQ(g.blockedCount(), 1u);
}

TEST(HammerGuard, AdministratorBlocksHoldWhileCountingIsOff) {
  RHammerGuard g;  // counting off
  g.BlockIP("10.0.0.1", 0, 100);
  g.BlockIP("", 5, 100);
  EXPECT_EQ(g.blockedCount(), 0u);
  g.BlockIP("10.0.0.1", 2, 100);
  EXPECT_EQ(g.Check("10.0.0.1", 101), Verdict::kRefuse);
  g.BlockIP("10.0.0.1", 1, 150);  // restarts the expiry, resets the count
  std::vector<BanInfoStr> bans;
  g.GetBanInfo(bans, 150);
  // The new expiry is 150 + 60 = 210; the first block would have run to 220, so a renewal can also
  // shorten.
  EXPECT_EQ(bans[0].SecondsLeft, 60u);
  EXPECT_EQ(bans[0].Refused, 0u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(g.Check("10.0.0.2", 150), Verdict::kAllow);
  // With counting off, allowed connections leave no record.
  EXPECT_EQ(g.trackedAddresses(), 0u);
  g.ClearBlockedIPs();
  EXPECT_EQ(g.Check("10.0.0.1", 151), Verdict::kAllow);
}

TEST(HammerGuard, BothListsStayWithinTheirLimit) {
  RHammerGuard g = Counting(3);
  for (int i = 0; i < 10; ++i) g.Check("10.0.1." + std::to_string(i), 100 + i);
  EXPECT_LE(g.trackedAddresses(), 3u);
  EXPECT_EQ(g.attemptCount("10.0.1.9"), 1u);  // the newest stays
  for (int i = 0; i < 10; ++i) g.BlockIP("10.0.2." + std::to_string(i), i + 1, 100);
  // Block i expires at 100 + 60 * (i + 1). From the fourth on, each insertion evicts the soonest
  // to expire, leaving 7, 8 and 9.
  EXPECT_EQ(g.blockedCount(), 3u);
  std::vector<BanInfoStr> bans;
  g.GetBanInfo(bans, 100);
  EXPECT_EQ(bans.back().IP, "10.0.2.9");  // the longest blocks stay
}

}  // namespace
