/*
 * Runs AccountFiguresOnly over a table of change lists, from accepted password and quota changes
 * to sections and keys that must be refused.
 */
#include "server/settings/dropped_changes.h"

#include <gtest/gtest.h>

namespace {

using C = plat::ProfileChange;
using Accounts = std::vector<RAccountRef>;

// Accepted rows expect the accounts in change order with repeats kept, so two changes to bob give
// bob twice. The last row shows that one foreign change voids the valid one before it.
TEST(DroppedChangesTest, OnlyFiguresOfUserAccountsAreTold) {
  const struct {
    const char* what;
    std::vector<C> changes;
    // An empty list means that no account was touched; nullopt means that the changes reach beyond
    // account figures.
    std::optional<Accounts> want;
  } cases[] = {
      {"nothing", {}, Accounts{}},
      {"a password and its state",
       {C{"USER=bob|1", "Password", "x"}, C{"USER=bob|1", "SKEYValues", std::nullopt}},
       Accounts{{"bob", 1}, {"bob", 1}}},
      {"bookings of two accounts",
       {C{"USER=ann|12", "Ratios", "BytesOverall|1|1|5.0"}, C{"USER=cy|3", "DISKQUOTA", "1|100|50"}},
       Accounts{{"ann", 12}, {"cy", 3}}},
      {"another key of the account", {C{"USER=bob|1", "Access1", "C:\\|RL"}}, std::nullopt},
      {"the whole section", {C{"USER=bob|1", std::nullopt, std::nullopt}}, std::nullopt},
      {"a group's section", {C{"GROUP=staff|1", "Password", "x"}}, std::nullopt},
      {"a domain's list", {C{"Domain1", "User1", "bob|1|0"}}, std::nullopt},
      {"server settings", {C{"GLOBAL", "Password", "x"}}, std::nullopt},
      {"no domain number", {C{"USER=bob|", "Password", "x"}}, std::nullopt},
      {"a domain number with more after it", {C{"USER=bob|1x", "Password", "x"}}, std::nullopt},
      {"written otherwise than the server writes it", {C{"user=bob|1", "Password", "x"}}, std::nullopt},
      {"a figure among other changes",
       {C{"USER=bob|1", "Password", "x"}, C{"Domain1", "User2", "carl|1|0"}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, as all rows share one expectation.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AccountFiguresOnly(c.changes), c.want);
  }
}

}  // namespace
