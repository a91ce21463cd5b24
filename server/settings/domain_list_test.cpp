/*
 * Checks the sort order, the address look-up and the choice of IDs with tables of cases. Order
 * flattens a list into one string, so a single comparison covers a whole sorted list, while the
 * look-up cases tell entries apart by DomainID.
 */
#include "server/settings/domain_list.h"

#include <gtest/gtest.h>

namespace {

RDomainInfo At(const char* ip, int port, int id = 1) {
  RDomainInfo d;
  d.IP = ip;
  d.PortNo = port;
  d.DomainID = id;
  return d;
}

std::string Order(const DomainList& list) {
  std::string out;
  // Each entry leaves a trailing space, which the expected strings carry too.
  for (const RDomainInfo& d : list) out += d.IP + ":" + std::to_string(d.PortNo) + " ";
  return out;
}

TEST(DomainOrder, AllAddressesFirstThenTextThenPort) {
  struct Case {
    DomainList input;
    std::string sorted;
  };
  // In the last case \xC0 is 192 as an unsigned byte, above '1' at 49; read as signed it would be
  // -64 and sort first.
  const Case cases[] = {
      {{At("0.0.0.0", 2121), At("192.168.0.10", 21), At("0.0.0.0", 21), At("10.0.0.1", 21)},
       "0.0.0.0:21 0.0.0.0:2121 10.0.0.1:21 192.168.0.10:21 "},
      // Text, not numbers: 10.x before 9.x, and a prefix before its longer form.
      {{At("9.0.0.1", 21), At("10.0.0.1", 21)}, "10.0.0.1:21 9.0.0.1:21 "},
      {{At("192.168.0.10", 21), At("192.168.0.1", 21)}, "192.168.0.1:21 192.168.0.10:21 "},
      // "0.0.0.0" beats any text that sorts before it byte by byte.
      {{At("0.0.0.00", 1), At("0.0.0.0", 9), At("0", 5)}, "0.0.0.0:9 0:5 0.0.0.00:1 "},
      // Bytes compare unsigned; the port is signed.
      {{At("\xC0.1", 21), At("1.1", 21), At("1.1", -5)}, "1.1:-5 1.1:21 \xC0.1:21 "},
  };
  for (const Case& c : cases) {
    DomainList list = c.input;
    SortDomains(list);
    EXPECT_EQ(Order(list), c.sorted) << Order(c.input);
  }
}

TEST(DomainOrder, LookupFindsOnlyExactAddressAndPort) {
  DomainList list = {At("0.0.0.0", 21, 1), At("0.0.0.0", 2121, 2), At("10.0.0.1", 21, 3),
                     At("127.0.0.1", 43958, 0)};
  // The look-ups below search by halves and need this order.
  SortDomains(list);
  struct Case {
    const char* ip;
    int port;
    int lowerBoundId;  // -1: end
    int hitId;         // -1: no hit
  };
  const Case cases[] = {
      {"0.0.0.0", 3000, 3, -1},  // lands on 10.0.0.1, rejected by address
      {"0.0.0.0", 990, 2, -1},   // lands on port 2121, rejected by port
      {"0.0.0.0", 2121, 2, 2},
      {"10.0.0.1", 21, 3, 3},
      {"127.0.0.1", 43958, 0, 0},
      {"200.0.0.1", 21, -1, -1},
  };
  for (const Case& c : cases) {
    auto lb = FindDomainInfo(list, c.ip, c.port);
    // -1 can stand for end() because the IDs in this list run from 0 to 3; 0 is a real hit, the
    // entry on 127.0.0.1.
    EXPECT_EQ(lb == list.end() ? -1 : lb->DomainID, c.lowerBoundId) << c.ip << ":" << c.port;
    auto hit = FindDomainAt(list, c.ip, c.port);
    EXPECT_EQ(hit == list.end() ? -1 : hit->DomainID, c.hitId) << c.ip << ":" << c.port;
  }
}

TEST(DomainIds, NewDomainTakesSmallestFreeIdFromOne) {
  struct Case {
    std::vector<int> ids;
    int next;
  };
  // {3, 1, 2, 0} shows that list order does not matter, and {0, 2, 2, 5} that a gap at 1 wins even
  // with duplicates after it.
  const Case cases[] = {
      {{0}, 1}, {{0, 1, 2, 4}, 3}, {{0, 1, 3}, 2}, {{3, 1, 2, 0}, 4}, {{}, 1}, {{0, 2, 2, 5}, 1},
  };
  for (const Case& c : cases) {
    DomainList list;
    for (int id : c.ids) list.push_back(At("1.1.1.1", id, id));
    EXPECT_EQ(SmallestFreeDomainId(list), c.next) << ::testing::PrintToString(c.ids);
  }
}

}  // namespace
