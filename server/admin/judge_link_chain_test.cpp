#include "server/admin/testing/judge_link_chain.h"

#include <gtest/gtest.h>

#include <random>

#include "common/build_sizes.h"
#include "platform/drive_table.h"

namespace {

constexpr int kChainCases = 600;
// The cases in shards, each a test of its own, so that each stays well
// inside a unit test's time under the sanitizers on a busy machine.
constexpr int kChainShards = PerBuild(2, 6);

// The host's drive table holds while it stands; the table it found is in
// place again once it ends.
TEST(JudgeLinkChain, TheHostPutsBackTheDriveTableItFound) {
  plat::SetDriveTable(plat::DriveTable::Parse("D=/tmp/i87-nowhere"));
  const auto found = plat::CurrentDriveTable();
  {
    RLinkChainHost host;
    ASSERT_TRUE(host.ready());
    EXPECT_FALSE(*plat::CurrentDriveTable() == *found);
  }
  EXPECT_TRUE(*plat::CurrentDriveTable() == *found);
  plat::SetDriveTable(plat::DriveTable::FromEnvironment());
}

class JudgeLinkChainCases : public ::testing::TestWithParam<int> {};

// Cases drawn from a fixed seed: every accepted request is checked on the
// host's links, and the request kinds of both verdicts come up.
TEST_P(JudgeLinkChainCases, NoAcceptedRequestLeadsThroughALinkToAPlaceNobodyHeld) {
  RLinkChainHost host;
  ASSERT_TRUE(host.ready());
  const int first = kChainCases * GetParam() / kChainShards;
  const int last = kChainCases * (GetParam() + 1) / kChainShards;
  std::mt19937 random(77);
  int accepted = 0;
  int refused = 0;
  for (int n = 0; n < last; ++n) {
    std::uint8_t bytes[24];
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    if (n < first) continue;
    const RLinkChainCase c = LinkChainCase(bytes, sizeof bytes);
    std::string finding;
    bool passed = false;
    ASSERT_TRUE(CheckLinkChain(c, finding, &passed)) << finding;
    ++(passed ? accepted : refused);
  }
  const int floor = (last - first) / 12;
  EXPECT_GT(accepted, floor);
  EXPECT_GT(refused, floor);
}

INSTANTIATE_TEST_SUITE_P(Shards, JudgeLinkChainCases, ::testing::Range(0, kChainShards));

// The requests that once handed a link's target on: each either refused,
// or accepted with the link leading nowhere new.
TEST(JudgeLinkChain, TheRowsOfALinkAtARulesFolderOrBelowAWildcardHold) {
  RLinkChainHost host;
  ASSERT_TRUE(host.ready());
  const struct Row {
    RLinkChainCase c;
    bool accepted;
  } rows[] = {
      {{{"C:\\data|RWAMCDLP"}, {}, {"C:\\*|RLP"}}, false},
      {{{"C:\\data|RWAMCDLP"}, {}, {"C:\\out?ide|RL"}}, false},
      {{{"C:\\data|RWAMCDLP"}, {}, {"C:\\*\\secret.txt|R"}}, false},
      {{{"C:\\*\\*.key|", "C:\\data|RWAMCDLP"}, {}, {"C:\\data|RL"}}, false},
      {{{"*.key|", "C:\\data|RWAMCDLP"}, {}, {"*.key|", "C:\\outside|", "C:\\data\\sub|RL"}}, true},
      {{{"*.key|", "C:\\data|RWAMCDLP"}, {}, {"C:\\data\\sub|RWAMCDLP"}}, false},  // the key files in it
      {{{"C:\\r\\ladm|RWLP"}, {}, {"C:\\r\\ladm\\*|RL"}}, true},
      {{{"C:\\r\\ladm|RWLP"}, {}, {"C:\\r\\ladm\\l?k|RL"}}, true},
      {{{"C:\\r\\ladm|RWLP"}, {}, {"C:\\r\\ladm\\*\\secret.txt|R"}}, true},
      {{{"C:\\r\\ladm|RWLP"}, {}, {"C:\\r\\ladm\\l*|RWL"}}, true},
      {{{"C:\\r\\ladm|RWLP"}, {}, {"*|RLP"}}, false},
  };
  for (const Row& row : rows) {
    std::string finding;
    bool passed = false;
    EXPECT_TRUE(CheckLinkChain(row.c, finding, &passed)) << finding;
    EXPECT_EQ(passed, row.accepted) << row.c.after.back();
  }
}

}  // namespace
