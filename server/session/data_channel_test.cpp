/*
 * Drives a data channel with hand-made notifications and checks which of them arrive and when a
 * reserved port returns to the host. Dispatch is called directly with the IDs of the sockets, so
 * no connection is made. The sinks of the channels append to one shared event list, and the fake
 * host records the ports it gets back. AcceptFromListener and Adopt are not exercised here.
 */
#include "server/session/data_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "server/session/fake_session_host.h"

namespace {

using Event = std::tuple<std::uint32_t, std::uint8_t, std::uint8_t>;

class DataChannelTest : public ::testing::Test {
 protected:
  // Without an argument the channel uses the fixture's registry; a test that needs a second one
  // passes its own.
  std::unique_ptr<RDataChannel> NewChannel(RDataSocketRegistry* where = nullptr) {
    return std::make_unique<RDataChannel>(where != nullptr ? *where : registry, 0, 1033, 7, &host,
                                          [this](std::uint32_t id, std::uint8_t event, std::uint8_t code) {
                                            events.emplace_back(id, event, code);
                                          });
  }

  // Registry, host and events belong to the fixture and so outlive the channels, which are locals
  // of the tests.
  RDataSocketRegistry registry;
  FakeSessionHost host;
  std::vector<Event> events;
};

TEST_F(DataChannelTest, NotificationsReachOnlyTheSocketsTheChannelStillHolds) {
  auto channel = NewChannel();
  const std::uint32_t first = channel->NewData().id();
  const std::uint32_t listener = channel->NewListener().id();
  registry.Dispatch(first, 1, 0);
  registry.Dispatch(listener, 2, 0);
  EXPECT_TRUE(channel->IsData(first));
  EXPECT_TRUE(channel->IsListener(listener));
  EXPECT_FALSE(channel->IsData(listener));

  // A replaced socket's late event finds nothing, nor does one of a
  // socket that never was the channel's.
  const std::uint32_t second = channel->NewData().id();
  // The event code numbers the calls, so the list at the end shows which got through: 1, 2 and 4
  // do, while 3, 5, 6 and 7 find no entry.
  registry.Dispatch(first, 3, 0);
  registry.Dispatch(second, 4, 0);
  registry.Dispatch(second + 1000, 5, 0);
  channel->DeleteListener();
  registry.Dispatch(listener, 6, 0);

  // A deleted channel leaves nothing registered behind.
  channel.reset();
  registry.Dispatch(second, 7, 0);
  EXPECT_EQ(events, (std::vector<Event>{{first, 1, 0}, {listener, 2, 0}, {second, 4, 0}}));
  EXPECT_TRUE(registry.empty());
}

// Two servers in one process route only their own sessions' sockets.
TEST_F(DataChannelTest, EachRegistryRoutesOnlyItsOwnSockets) {
  // Declared before the channel that uses it, so it is destroyed after that channel.
  RDataSocketRegistry other;
  auto mine = NewChannel();
  auto theirs = NewChannel(&other);
  const std::uint32_t mineID = mine->NewData().id();
  const std::uint32_t theirsID = theirs->NewListener().id();
  // Each ID is sent to the wrong registry first, where it must find nothing.
  registry.Dispatch(theirsID, 1, 0);
  other.Dispatch(mineID, 2, 0);
  EXPECT_TRUE(events.empty());
  registry.Dispatch(mineID, 3, 0);
  other.Dispatch(theirsID, 4, 0);
  EXPECT_EQ(events, (std::vector<Event>{{mineID, 3, 0}, {theirsID, 4, 0}}));
  theirs.reset();
  EXPECT_TRUE(other.empty());
  // The other channel still holds its data socket, so only its entry remains.
  EXPECT_FALSE(registry.empty());
}

TEST_F(DataChannelTest, AReservedPortGoesBackOnceUnlessItsConnectionArrived) {
  auto channel = NewChannel();
  // With nothing reserved the host is not called.
  channel->ReleaseReservedPort();
  EXPECT_TRUE(host.released.empty());

  channel->Reserve(3, 4);
  channel->ReleaseReservedPort();
  // The second call finds the reservation already gone, so the host sees the pair 3, 4 once.
  channel->ReleaseReservedPort();
  EXPECT_EQ(host.released, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 4}}));

  channel->Reserve(5, 6);
  channel->ClearReservation();
  // The destructor would hand back a held port; after ClearReservation the count stays at 1.
  channel.reset();
  EXPECT_EQ(host.released.size(), 1u);

  auto held = NewChannel();
  held->Reserve(8, 9);
  // Here the port is still held, so destroying the channel returns it.
  held.reset();
  EXPECT_EQ(host.released.back(), (std::pair<std::uint32_t, std::uint32_t>{8, 9}));
}

}  // namespace
