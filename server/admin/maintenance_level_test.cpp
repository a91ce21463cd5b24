/*
 * Checks the mapping from words to levels, from levels to reply numbers and sub-codes, the two
 * reply lines, and the decision to grant or refuse. The last test covers RLevelSet, whose lists
 * must refuse None and values beyond ReadOnly.
 */
#include "server/admin/maintenance_level.h"

#include <gtest/gtest.h>

namespace {

using L = MaintenanceLevel;

TEST(MaintenanceLevel, AnswerWordsGiveLevels) {
  struct Case {
    const char* word;
    L level;
    int text;
    int hook;
  };
  // The rows hold the fallback as well: an empty word, and READ-ONLY with its hyphen, match none
  // of the known words and give Group.
  const Case cases[] = {
      {"SYSTEM", L::System, 1179, 8},  {"system", L::System, 1179, 8},   {"GROUP", L::Group, 1180, 9},
      {"anything", L::Group, 1180, 9}, {"", L::Group, 1180, 9},          {"DOMAIN", L::Domain, 1181, 10},
      {"READONLY", L::ReadOnly, 1198, 11}, {"READ-ONLY", L::Group, 1180, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(LevelFromAnswer(c.word), c.level);
    EXPECT_EQ(MaintenanceEntryRow(c.level).replyText, c.text);
    EXPECT_EQ(MaintenanceEntryRow(c.level).hookSubCode, c.hook);
  }
  EXPECT_EQ(MaintenanceEntryRow(L::None).replyText, 1178);
  // 9 lies past the five rows of the table, so the lookup falls back to the row of None.
  EXPECT_EQ(MaintenanceEntryRow(static_cast<L>(9)).replyText, 1178);
}

TEST(MaintenanceLevel, EntryReplyIsTwoLinesWithTheVersion) {
  EXPECT_EQ(MaintenanceEntryLines("230 Switching to SYSTEM MAINTENANCE mode."),
            (std::vector<std::string>{"230-Switching to SYSTEM MAINTENANCE mode.", "230 Version=1"}));
  EXPECT_EQ(MaintenanceEntryLines("233 Switching to READ-ONLY MAINTENANCE mode."),
            (std::vector<std::string>{"233-Switching to READ-ONLY MAINTENANCE mode.", "233 Version=1"}));
}

TEST(MaintenanceLevel, SecurityOffGrantsOnlyTheLocalDomainFromThisMachine) {
  struct Case {
    const char* what;
    RMaintenanceAsk ask;
    L level;
  };
  // The fields of ask are securityOff, granted, answerWord, domainId and clientAddress. The first
  // row is granted from a remote address in domain 3 because the domain and address tests apply
  // only with Security off; the second shows that granted = false outweighs both SYSTEM and
  // loopback.
  const Case cases[] = {
      {"granted", {false, true, "DOMAIN", 3, "192.0.2.7"}, L::Domain},
      {"refused", {false, false, "SYSTEM", 3, "127.0.0.1"}, L::None},
      {"security off, local domain, loopback", {true, true, "System", 0, "127.0.0.1"}, L::System},
      {"security off, local domain, other loopback", {true, true, "System", 0, "127.1.2.3"}, L::System},
      {"security off, ordinary domain", {true, true, "System", 1, "127.0.0.1"}, L::None},
      {"security off, remote client", {true, true, "System", 0, "192.0.2.7"}, L::None},
      {"security off, lookalike address", {true, true, "System", 0, "1127.0.0.1"}, L::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DecideMaintenanceEntry(c.ask), c.level);
  }
}

TEST(MaintenanceLevel, AllowListsRefuseUnknownLevels) {
  constexpr RLevelSet kSet{L::System, L::ReadOnly};
  EXPECT_TRUE(kSet.Allows(L::System));
  EXPECT_TRUE(kSet.Allows(L::ReadOnly));
  EXPECT_FALSE(kSet.Allows(L::Group));
  EXPECT_FALSE(kSet.Allows(L::Domain));
  EXPECT_FALSE(kSet.Allows(L::None));
  EXPECT_FALSE(kAnyLevel.Allows(L::None));
  // Starts at the first value after ReadOnly. Allows must test Known before it calls Bit, because
  // shifting a 32-bit unsigned by 32 or more is undefined.
  for (int v = 5; v < 256; ++v) EXPECT_FALSE(kAnyLevel.Allows(static_cast<L>(v))) << v;
  // The constructor leaves None out even when the list names it, so this set is empty.
  EXPECT_FALSE((RLevelSet{L::None}).Allows(L::None));
}

}  // namespace
