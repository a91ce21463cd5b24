/*
 * Runs RulesNotStoredAsSent over a table of sent and stored lists and compares the whole result,
 * order included.
 */
#include "admin/ui/rules_read_back.h"

#include <gtest/gtest.h>

namespace adminui {
namespace {

using Rules = std::vector<std::string>;
using Told = std::vector<std::pair<std::string, std::string>>;

// What the server read back is compared in order, by folder as the server
// spells it: only a rule left out, or kept with fewer letters, is told.
TEST(RulesReadBackTest, OnlyRulesLeftOutOrCutAreTold) {
  // In told, the first text is the rule exactly as sent and the second the rule exactly as stored.
  // Where both rules on one folder are cut, the stored rules are identical: RW takes the first, so
  // RA must be answered by the second. Where the first is left out, W must pass over the stored R,
  // which then answers the second sent rule. With nothing sent, an extra stored rule is not told.
  const struct {
    const char* name;
    Rules sent, stored;
    Told told;
  } cases[] = {
      {"all stored", {"C:\\ftp|RWLP", "C:\\pub|RL"}, {"C:\\ftp|RWLP", "C:\\pub|RL"}, {}},
      {"letter case and order of letters", {"c:\\FTP|lrp"}, {"C:\\ftp|RLP"}, {}},
      {"the server's spelling", {"C:/ftp//pub/|RL", "\\\\host\\share\\|R"}, {"C:\\ftp\\pub|RL", "\\\\host\\share|R"}, {}},
      {"left out between two kept",
       {"C:\\ftp|RL", "C:\\private|RWL", "C:\\pub|RL"},
       {"C:\\ftp|RL", "C:\\pub|RL"},
       {{"C:\\private|RWL", ""}}},
      {"cut to the rights held", {"C:\\ftp|RWLP"}, {"C:\\ftp|RL"}, {{"C:\\ftp|RWLP", "C:\\ftp|RL"}}},
      {"E never handed on", {"C:\\bin|RLE"}, {"C:\\bin|RL"}, {{"C:\\bin|RLE", "C:\\bin|RL"}}},
      {"everything left out", {"C:\\a|R", "C:\\b|W"}, {}, {{"C:\\a|R", ""}, {"C:\\b|W", ""}}},
      {"a refusing rule kept", {"C:\\x"}, {"C:\\x"}, {}},
      {"a second rule on one folder, the first left out", {"C:\\ftp|W", "C:\\ftp|R"}, {"C:\\ftp|R"},
       {{"C:\\ftp|W", ""}}},
      {"two rules on one folder, both cut", {"C:\\ftp|RW", "C:\\ftp|RA"}, {"C:\\ftp|R", "C:\\ftp|R"},
       {{"C:\\ftp|RW", "C:\\ftp|R"}, {"C:\\ftp|RA", "C:\\ftp|R"}}},
      {"nothing sent", {}, {"C:\\ftp|RL"}, {}},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, since the comparison alone does not show which row
    // failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RulesNotStoredAsSent(c.sent, c.stored), c.told);
  }
}

}  // namespace
}  // namespace adminui
