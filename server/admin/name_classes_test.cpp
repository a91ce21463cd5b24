#include "server/admin/name_classes.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "server/runtime/wildcard_match.h"

namespace {

// Every name up to length characters over chars, "." and ".." left out.
void ForEachName(const std::string& chars, std::size_t length, const std::function<void(const std::string&)>& visit) {
  std::function<void(std::string&)> grow = [&](std::string& name) {
    if (!name.empty() && name != "." && name != "..") visit(name);
    if (name.size() == length) return;
    for (char c : chars) {
      name += c;
      grow(name);
      name.pop_back();
    }
  };
  std::string name;
  grow(name);
}

// The reader's patterns: anchors that are '?', '*' or '.', retries that
// reread, a leading '.', the patterns that match everything.
const char* const kPatterns[] = {"",     "*",     "*.*",  "a",     "A?",   "?",    "??",  "*a",    "a*",
                                 "*a*",  "a*b",   "*ab",  "*aab",  "a*?b", "*?",   "**",  "*.",    ".*",
                                 "?.*",  "*a*b*", "*b?a", "a*b*a", "*.?",  "?*?",  "*a?", "a*.b*", "*.b"};

// Brute force over every short name: reading a name one character at a
// time ends where WildcardMatch says.
TEST(WildcardReaderTest, AgreesWithWildcardMatchOnEveryShortName) {
  for (const char* pattern : kPatterns) {
    RWildcardReader reader(pattern);
    std::size_t disagreements = 0;
    ForEachName("aAb.?*", 6, [&](const std::string& name) {
      int state = reader.Start();
      for (char c : name) state = reader.Next(state, c);
      if (reader.Accepts(state) != WildcardMatch(name, pattern) && ++disagreements <= 3) {
        ADD_FAILURE() << "pattern \"" << pattern << "\" name \"" << name << "\": WildcardMatch says "
                      << WildcardMatch(name, pattern);
      }
    });
    EXPECT_EQ(reader.Accepts(reader.Start()), WildcardMatch("", pattern)) << pattern;
    EXPECT_LT(reader.states(), 64u) << pattern;  // finite, and small
  }
}

// Every short name falls in a class found, each witness is in its class,
// and no two classes match alike.
TEST(NameClassesTest, EveryNameHasItsClassAndEachWitnessIsInIt) {
  const std::vector<std::vector<std::string>> sets = {
      {},
      {"a"},
      {"a", "A", "ab"},
      {"*", "?"},
      {"a*", "*b", "ab", "a?"},
      {"*.key", "?.key", "x.key", "*a*"},
      {".*", "?*", "*."},
      {"*a*b*", "*b*a*", "ab", "ba"},
      {"u001", "u002", "u1*", "*1"},
  };
  RNameClassFinder finder;
  for (const auto& patterns : sets) {
    std::size_t budget = 100000;
    const auto classes = finder.Classes(patterns, budget);
    ASSERT_TRUE(classes);
    std::set<std::vector<bool>> found;
    for (const RNameClass& cls : *classes) {
      ASSERT_FALSE(cls.witness.empty());
      EXPECT_NE(cls.witness, ".");
      EXPECT_NE(cls.witness, "..");
      std::vector<bool> matches;
      for (const std::string& p : patterns) matches.push_back(WildcardMatch(cls.witness, p));
      EXPECT_EQ(matches, cls.matches) << cls.witness;
      EXPECT_TRUE(found.insert(matches).second) << "two classes match alike: " << cls.witness;
    }
    std::string chars = ".z";
    for (const auto& p : patterns) {
      for (char c : p) {
        if (c != '*' && c != '?' && chars.find(c) == std::string::npos) chars += c;
      }
    }
    std::size_t missing = 0;
    ForEachName(chars, chars.size() <= 4 ? 6 : 5, [&](const std::string& name) {
      std::vector<bool> matches;
      for (const std::string& p : patterns) matches.push_back(WildcardMatch(name, p));
      if (found.count(matches) == 0 && ++missing <= 3) {
        ADD_FAILURE() << "no class for \"" << name << "\" among " << patterns.size() << " patterns";
      }
    });
  }
}

TEST(NameClassesTest, ARunOutBudgetFindsNothing) {
  RNameClassFinder finder;
  std::size_t budget = 5;
  EXPECT_FALSE(finder.Classes({"*a*b*", "*b*a*", "*ab*"}, budget));
}

}  // namespace
