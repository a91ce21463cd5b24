#include "server/session/data_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "server/boundary/session_boundary.h"

namespace {

class PortHost : public RSessionHost {
 public:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> released;

  int CountUserSessions(std::string_view, int) const override { return 0; }
  int CountUserSessionsFromIP(std::string_view, std::string_view, int) const override { return 0; }
  void BlockIP(const std::string&, std::int32_t) override {}
  void UnblockIP(const std::string&) override {}
  std::int32_t passiveLowestPort() const override { return 0; }
  bool AllocatePasvPort(std::uint32_t, const std::string&, int, std::uint32_t&, std::uint32_t&,
                        std::uint16_t&) override {
    return false;
  }
  void ReleasePasvPort(std::uint32_t sequence, std::uint32_t slot) override { released.emplace_back(sequence, slot); }
  bool TlsAvailable() const override { return false; }
};

using Event = std::tuple<std::uint32_t, std::uint8_t, std::uint8_t>;

class DataChannelTest : public ::testing::Test {
 protected:
  std::unique_ptr<RDataChannel> NewChannel() {
    return std::make_unique<RDataChannel>(0, 1033, 7, &host,
                                          [this](std::uint32_t id, std::uint8_t event, std::uint8_t code) {
                                            events.emplace_back(id, event, code);
                                          });
  }

  PortHost host;
  std::vector<Event> events;
};

TEST_F(DataChannelTest, NotificationsReachOnlyTheSocketsTheChannelStillHolds) {
  auto channel = NewChannel();
  const std::uint32_t first = channel->NewData().id();
  const std::uint32_t listener = channel->NewListener().id();
  RDataChannel::Dispatch(first, 1, 0);
  RDataChannel::Dispatch(listener, 2, 0);
  EXPECT_TRUE(channel->IsData(first));
  EXPECT_TRUE(channel->IsListener(listener));
  EXPECT_FALSE(channel->IsData(listener));

  // A replaced socket's late event finds nothing, nor does one of a
  // socket that never was the channel's.
  const std::uint32_t second = channel->NewData().id();
  RDataChannel::Dispatch(first, 3, 0);
  RDataChannel::Dispatch(second, 4, 0);
  RDataChannel::Dispatch(second + 1000, 5, 0);
  channel->DeleteListener();
  RDataChannel::Dispatch(listener, 6, 0);

  // A deleted channel leaves nothing registered behind.
  channel.reset();
  RDataChannel::Dispatch(second, 7, 0);
  EXPECT_EQ(events, (std::vector<Event>{{first, 1, 0}, {listener, 2, 0}, {second, 4, 0}}));
}

TEST_F(DataChannelTest, AReservedPortGoesBackOnceUnlessItsConnectionArrived) {
  auto channel = NewChannel();
  channel->ReleaseReservedPort();
  EXPECT_TRUE(host.released.empty());

  channel->Reserve(3, 4);
  channel->ReleaseReservedPort();
  channel->ReleaseReservedPort();
  EXPECT_EQ(host.released, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 4}}));

  channel->Reserve(5, 6);
  channel->ClearReservation();
  channel.reset();
  EXPECT_EQ(host.released.size(), 1u);

  auto held = NewChannel();
  held->Reserve(8, 9);
  held.reset();
  EXPECT_EQ(host.released.back(), (std::pair<std::uint32_t, std::uint32_t>{8, 9}));
}

}  // namespace
