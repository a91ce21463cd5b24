/*
 * Checks the filtering, order and uniqueness of the address list against a made-up interface list,
 * then the order alone against the machine's real interfaces. Addresses are compared as dotted
 * text, so a failure prints readable values.
 */
#include "platform/interface_addresses.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/socket.h"

namespace {

std::vector<std::string> Texts(const std::vector<std::uint32_t>& addresses) {
  std::vector<std::string> texts;
  for (std::uint32_t a : addresses) texts.emplace_back(plat::inet_ntoa(plat::in_addr{a}));
  return texts;
}

class InterfaceAddressesTest : public ::testing::Test {
 protected:
  // The source is process-wide; left in place, it would feed made-up entries to later tests.
  void TearDown() override { plat::SetInterfaceSourceForTesting(nullptr); }
};

TEST_F(InterfaceAddressesTest, UpInterfacesOnceEachWithLoopbackLast) {
  auto entry = [](const char* text, bool up, bool loopback) {
    return plat::InterfaceAddress{plat::inet_addr(text), up, loopback};
  };
  plat::SetInterfaceSourceForTesting([&] {
    return std::vector<plat::InterfaceAddress>{
        entry("127.0.0.1", true, true),   entry("10.9.9.9", true, false),
        entry("10.1.1.1", false, false),  // a down interface
        entry("10.9.9.10", true, false),  entry("10.9.9.9", true, false),  // on a second interface
        entry("10.8.8.8", true, true),    // on the loopback interface
        entry("127.0.0.2", true, false),  entry("0.0.0.0", true, false),
        entry("192.168.1.5", true, false),
    };
  });
  EXPECT_EQ(Texts(plat::GetInterfaceAddresses()),
            (std::vector<std::string>{"10.9.9.9", "10.9.9.10", "192.168.1.5", "127.0.0.1", "10.8.8.8",
                                      "127.0.0.2"}));

  // A source that returns nothing is still a source: the system's list must not replace it.
  plat::SetInterfaceSourceForTesting([] { return std::vector<plat::InterfaceAddress>{}; });
  EXPECT_TRUE(plat::GetInterfaceAddresses().empty());
}

TEST_F(InterfaceAddressesTest, TheMachineListsLoopbackAfterItsOtherAddresses) {
  const std::vector<std::string> texts = Texts(plat::GetInterfaceAddresses());
  bool loopbackSeen = false;
  for (const std::string& t : texts) {
    const bool loopback = t.rfind("127.", 0) == 0;
    // After the first 127 address no other kind may follow; an empty list passes.
    EXPECT_FALSE(loopbackSeen && !loopback) << t << " after a loopback address";
    loopbackSeen = loopbackSeen || loopback;
  }
}

}  // namespace
