/*
 * Runs a table of rule texts through ParseRule and compares kind, path, flags and components with
 * the expected row, then checks that CutRule gives a result exactly for the rows that are not
 * kSkip.
 */
#include "server/settings/rule_parts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// For a kSkip row, path and flags are empty, since ParseRule returns before it sets them.
struct PartsRow {
  const char* rule;
  RRuleParts::Kind kind;
  const char* path;
  const char* flags;
  std::vector<std::string> parts;
};

// Rules as the walk reads them: cut at the last '|', the path's components
// split as MatchRulePath walks them.
TEST(RulePartsTest, RulesAreCutAndSplitAsTheWalkReadsThem) {
  // The rows hold the edge cases of the split: a trailing '\' adds no component, a doubled one
  // inside gives an empty component, and a leading one is a component itself.
  const PartsRow rows[] = {
      {"C:\\data\\x|RLP", RRuleParts::kPath, "C:\\data\\x", "RLP", {"C:", "data", "x"}},
      {"C:\\|RL", RRuleParts::kPath, "C:\\", "RL", {"C:"}},
      {"C:\\data\\|R", RRuleParts::kPath, "C:\\data\\", "R", {"C:", "data"}},
      {"C:\\\\x|R", RRuleParts::kPath, "C:\\\\x", "R", {"C:", "", "x"}},
      {"\\\\srv\\share|R", RRuleParts::kPath, "\\\\srv\\share", "R", {"\\", "srv", "share"}},
      {"C:\\a|b|RL", RRuleParts::kPath, "C:\\a|b", "RL", {"C:", "a|b"}},
      {"\\|W", RRuleParts::kEverything, "\\", "W", {}},
      {"*.key|", RRuleParts::kName, "*.key", "", {}},
      {"|RL", RRuleParts::kSkip, "", "", {}},
      {"C:\\data", RRuleParts::kSkip, "", "", {}},
  };
  for (const PartsRow& row : rows) {
    const RRuleParts parts = ParseRule(row.rule);
    EXPECT_EQ(parts.kind, row.kind) << row.rule;
    EXPECT_EQ(parts.path, row.path) << row.rule;
    EXPECT_EQ(parts.flags, row.flags) << row.rule;
    EXPECT_EQ(std::vector<std::string>(parts.parts.begin(), parts.parts.end()), row.parts) << row.rule;
    EXPECT_EQ(CutRule(row.rule).has_value(), row.kind != RRuleParts::kSkip) << row.rule;
  }
}

}  // namespace
