/*
 * Checks the command table through its public lookup: which row a first line reaches, that each
 * word reaches its own row, and which levels the rows with handlers admit. The tests read the real
 * table, so adding, moving or renaming a row can fail them.
 */
#include "server/admin/admin_commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// GETDOMAINX passes by GETDOMAINLOG, GETDOMAINLIST and GETDOMAINSETUP before GETDOMAIN takes it; a
// leading blank is not skipped, so such a line finds no row.
TEST(AdminCommands, FirstLineGoesToTheRowItBeginsWith) {
  struct Case {
    const char* line;
    const char* word;  // null: no row
  };
  const Case cases[] = {
      {"GETSTATUSINFO", "GETSTATUSINFO"},
      {"getstatusinfo", "GETSTATUSINFO"},
      {"GetServerSetup", "GETSERVERSETUP"},
      {"SETDOMAINSETUPX", "SETDOMAINSETUP"},
      {"SETDOMAINX", "SETDOMAIN"},
      {"SETDOMAIN", "SETDOMAIN"},
      {"GETDOMAINLOG", "GETDOMAINLOG"},
      {"GETDOMAINLIST", "GETDOMAINLIST"},
      {"GETDOMAINSETUP", "GETDOMAINSETUP"},
      {"GETDOMAINX", "GETDOMAIN"},
      {"GETDOMAIN", "GETDOMAIN"},
      {"SERVERCOMMAND extra words", "SERVERCOMMAND"},
      {"SENDMESSAGE", "SENDMESSAGE"},
      {"GETLOG", nullptr},
      {"SERVERCOMMAN", nullptr},
      {" GETSTATUSINFO", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const RAdminCommandRow* row = FindAdminCommand(c.line);
    if (c.word == nullptr) {
      EXPECT_EQ(row, nullptr);
    } else {
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->word, c.word);
    }
  }
}

TEST(AdminCommands, NoWordHidesALaterOne) {
  // Every word reaches its own row: none begins with an earlier word.
  std::set<std::string_view> words;
  for (const RAdminCommandRow& row : AdminCommandRows()) {
    SCOPED_TRACE(row.word);
    EXPECT_TRUE(words.insert(row.word).second) << "listed twice";
    const RAdminCommandRow* found = FindAdminCommand(row.word);
    ASSERT_NE(found, nullptr);
    // Addresses are compared, which works because both calls see the same array. With GETDOMAIN
    // above GETDOMAINLOG, the lookup of the longer word would stop at the shorter.
    EXPECT_EQ(found, &row);
    // The lookup folds only the request's letters, so a word must be plain capitals.
    for (char c : row.word) EXPECT_TRUE(c >= 'A' && c <= 'Z');
  }
  EXPECT_EQ(words.size(), 30u);
}

TEST(AdminCommands, BuiltRowsCarryTheirLevels) {
  using L = MaintenanceLevel;
  struct Case {
    const char* word;
    std::set<L> allowed;
  };
  const Case cases[] = {
      {"GETSERVERSETUP", {L::System, L::ReadOnly}},
      {"SETSERVERSETUP", {L::System}},
      {"SERVERCOMMAND", {L::System, L::Domain}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const RAdminCommandRow* row = FindAdminCommand(c.word);
    ASSERT_NE(row, nullptr);
    EXPECT_NE(row->handler, nullptr);
    // Levels outside the set are tried too, so a row that admits too many fails as well as one
    // that admits too few.
    for (L level : {L::None, L::System, L::Group, L::Domain, L::ReadOnly}) {
      EXPECT_EQ(row->levels.Allows(level), c.allowed.count(level) == 1) << static_cast<int>(level);
    }
  }
}

}  // namespace
