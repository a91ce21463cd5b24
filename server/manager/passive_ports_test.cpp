/*
 * Checks the range limits and then the life of passive requests on a small set of slots: granted
 * in turn, matched to a data connection, released, or swept out by age or lost session. The
 * fixture opens three slots before each test, and Ask leaves the latest grant in `last`, which the
 * checks read. Times are plain numbers, so ageing needs no waiting.
 */
#include "server/manager/passive_ports.h"

#include <gtest/gtest.h>

namespace {

TEST(PassiveRange, StaysInsideTheValidPorts) {
  // 65530 with 100 ports is cut to 6, since 65530 to 65535 are the last ones.
  struct Case {
    int start, count, wantStart, wantCount;
  } cases[] = {
      {5000, 100, 5000, 100}, {0, 100, 0, 0},      {-5, 3, 0, 0},       {65530, 100, 65530, 6},
      {65535, 2, 65535, 1},   {65536, 10, 0, 0},   {5000, 0, 5000, 0},  {5000, -4, 5000, 0},
  };
  for (const Case& c : cases) {
    RPassiveRange r = ClampPassiveRange(c.start, c.count);
    EXPECT_EQ(r.start, c.wantStart) << c.start << "+" << c.count;
    EXPECT_EQ(r.count, c.wantCount) << c.start << "+" << c.count;
  }
}

class PassivePortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ports.ResetSlots();
    for (std::uint16_t p : {5000, 5001, 5002}) ports.AddSlot(p);
  }
  // `last` changes only on a grant; after a refusal it still holds the one before.
  RPassivePorts::Grant Ask(std::uint32_t control, const std::string& ip, std::int64_t now = 100) {
    return ports.Allocate(control, ip, now, last);
  }
  RPassivePorts ports;
  RPassivePorts::Allocation last;
};

TEST_F(PassivePortsTest, OneClientGetsEachSlotOnceThenIsRefused) {
  for (int slot = 0; slot < 3; ++slot) {
    ASSERT_EQ(Ask(10 + slot, "10.0.0.1"), RPassivePorts::Grant::kGranted);
    EXPECT_EQ(last.slot, slot);
    EXPECT_EQ(last.port, 5000 + slot);
  }
  EXPECT_EQ(Ask(13, "10.0.0.1"), RPassivePorts::Grant::kAllBusy);
  // Another address may share the slots.
  EXPECT_EQ(Ask(14, "10.0.0.2"), RPassivePorts::Grant::kGranted);
}

TEST_F(PassivePortsTest, BusySlotIsSkippedAndTheTurnAdvancesByOne) {
  ASSERT_EQ(Ask(1, "10.0.0.1"), RPassivePorts::Grant::kGranted);  // slot 0
  ASSERT_EQ(Ask(2, "10.0.0.2"), RPassivePorts::Grant::kGranted);  // slot 1
  ASSERT_EQ(Ask(3, "10.0.0.3"), RPassivePorts::Grant::kGranted);  // slot 2
  ASSERT_EQ(Ask(4, "10.0.0.1"), RPassivePorts::Grant::kGranted);  // slot 0 held: slot 1
  EXPECT_EQ(last.slot, 1);
  // Slot 1 was handed out, yet the turn moves only from 0 to 1: it counts on from where it stood,
  // not from the slot chosen.
  EXPECT_EQ(ports.nextSlot(), 1);
  const std::uint32_t number = last.requestNumber;
  ASSERT_EQ(Ask(5, "10.0.0.4"), RPassivePorts::Grant::kGranted);
  // The counter is shared by the whole process, so only the step between two numbers can be
  // checked, not their values.
  EXPECT_EQ(last.requestNumber, number + 1);
}

TEST_F(PassivePortsTest, NoSlotMeansNoRange) {
  RPassivePorts none;
  // The range sets a lowest port, but no slot was added, so there is nothing to hand out.
  none.SetRange({5000, 0});
  EXPECT_EQ(none.Allocate(1, "10.0.0.1", 1, last), RPassivePorts::Grant::kNoRange);
}

TEST_F(PassivePortsTest, DataConnectionsMatchTheirClientAddress) {
  ASSERT_EQ(Ask(1, "10.0.0.1"), RPassivePorts::Grant::kGranted);  // slot 0
  // A stranger never takes a lone request unless site-to-site is allowed.
  EXPECT_FALSE(ports.Match(0, "10.9.9.9", false));
  auto foreign = ports.Match(0, "10.9.9.9", true);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->ControlSocketID, 1u);

  // With a single slot both requests below must share it, which the three slots of the fixture
  // would not force.
  ports.ResetSlots();
  for (std::uint16_t p : {5000}) ports.AddSlot(p);
  ASSERT_EQ(Ask(7, "10.0.0.1"), RPassivePorts::Grant::kGranted);
  ASSERT_EQ(Ask(8, "10.0.0.2"), RPassivePorts::Grant::kGranted);
  EXPECT_FALSE(ports.Match(0, "10.9.9.9", true));  // two requests, neither fits
  auto own = ports.Match(0, "10.0.0.2", false);
  ASSERT_TRUE(own);
  EXPECT_EQ(own->ControlSocketID, 8u);
  EXPECT_FALSE(ports.Match(0, "10.0.0.2", false));  // taken once
}

TEST_F(PassivePortsTest, ReleaseAndSweepEndRequests) {
  ASSERT_EQ(Ask(1, "10.0.0.1", 1000), RPassivePorts::Grant::kGranted);
  const RPassivePorts::Allocation released = last;
  ASSERT_EQ(Ask(2, "10.0.0.2", 1000), RPassivePorts::Grant::kGranted);
  ASSERT_EQ(Ask(3, "10.0.0.3", 1002), RPassivePorts::Grant::kGranted);
  ports.Release(released.requestNumber, released.slot);
  EXPECT_FALSE(ports.Match(released.slot, "10.0.0.1", false));
  // At 1181 the request of 1000 is 181 s old, the one of 1002 only 179 s.
  ports.Sweep(1181, [](std::uint32_t) { return true; });
  // 1181 less the lifetime of 180 is 1001, and requests created before that are dropped.
  ASSERT_EQ(ports.requests().size(), 1u);
  EXPECT_EQ(ports.requests().begin()->ControlSocketID, 3u);
  ports.Sweep(1181, [](std::uint32_t id) { return id != 3; });  // its session is gone
  EXPECT_TRUE(ports.requests().empty());
}

}  // namespace
