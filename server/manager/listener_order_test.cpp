/*
 * Checks the ranking of listening points pair by pair, then the sorting and thinning of a whole
 * queue. Records differ in their ID where the ranking must ignore it, which shows which of several
 * equal records survived.
 */
#include "server/manager/listener_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sets only the compared fields and the ID; the default ID serves rows where it plays no part.
RDomainInfo At(std::string ip, int port, int id = 1) {
  RDomainInfo d;
  d.IP = std::move(ip);
  d.PortNo = port;
  d.DomainID = id;
  return d;
}

TEST(ListenerOrder, RanksByAnyAddressThenTextThenPort) {
  struct Case {
    RDomainInfo a, b;
    bool less;
  } cases[] = {
      {At("0.0.0.0", 2121), At("1.2.3.4", 21), true},  // the address decides before the port
      {At("1.2.3.4", 21), At("0.0.0.0", 2121), false},
      {At("10.0.0.1", 21), At("9.0.0.1", 21), true},   // text, not numeric order
      {At("1.2.3.4", 21), At("1.2.3.40", 21), true},   // a prefix first
      {At("1.2.3.4", 2121), At("1.2.3.4", 21000), true},  // ports as numbers
      {At("", 21), At("0.0.0.0", 21), false},          // "0.0.0.0" before even an empty text
      {At("", 21), At("1.2.3.4", 21), true},
      {At("1.2.3.4", 21, 1), At("1.2.3.4", 21, 2), false},  // the ID is not compared
      {At("\xC0.1", 21), At("1.2", 21), false},         // unsigned bytes
  };
  for (const Case& c : cases)
    EXPECT_EQ(RDomainInfoLess{}(c.a, c.b), c.less) << c.a.IP << ":" << c.a.PortNo << " vs " << c.b.IP << ":" << c.b.PortNo;
}

TEST(ListenerOrder, SortKeepsTheFirstOfEachPointInQueueOrder) {
  // IDs 3 and 4 share one point, as do 1 and 2. The stable sort keeps 3 before 4 and 1 before 2,
  // so 3 and 1 remain.
  std::deque<RDomainInfo> queue = {At("192.168.1.5", 21, 3), At("0.0.0.0", 21, 1), At("192.168.1.5", 21, 4),
                                   At("0.0.0.0", 21, 2), At("0.0.0.0", 2121, 5), At("1.2.3.4", 21, 6)};
  SortOpenQueue(queue);
  std::vector<std::pair<std::string, int>> got;
  for (const auto& d : queue) got.emplace_back(d.IP + ":" + std::to_string(d.PortNo), d.DomainID);
  const std::vector<std::pair<std::string, int>> want = {
      {"0.0.0.0:21", 1}, {"0.0.0.0:2121", 5}, {"1.2.3.4:21", 6}, {"192.168.1.5:21", 3}};
  EXPECT_EQ(got, want);

  // An empty queue must pass through the sort and the erase unchanged.
  std::deque<RDomainInfo> empty;
  SortOpenQueue(empty);
  EXPECT_TRUE(empty.empty());
}

}  // namespace
