#include "server/admin/name_classes.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "server/runtime/text_utils.h"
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

// The matcher written as one loop over the whole name, as it was before it
// was read one character at a time: the reader must answer as it does.
bool WholeNameMatch(std::string_view name, std::string_view pattern) {
  if (pattern == "*" || pattern == "*.*") return true;
  const auto same = [](char a, char b) { return FoldUpper(a) == FoldUpper(b); };
  const auto find = [&](std::size_t from, char c) {
    for (std::size_t i = from; i < name.size(); ++i) {
      if (same(name[i], c)) return i;
    }
    return std::string_view::npos;
  };
  std::size_t n = 0;
  std::size_t p = 0;
  bool canRetry = false;
  std::size_t anchor = 0;
  std::size_t retryFrom = 0;
  const auto retry = [&] {
    const std::size_t found = find(retryFrom, pattern[anchor]);
    if (found == std::string_view::npos) return false;
    n = retryFrom = found + 1;
    p = anchor + 1;
    return true;
  };
  for (;;) {
    if (n == name.size() && p == pattern.size()) return true;
    if (n == name.size()) return p + 1 == pattern.size() && pattern[p] == '*';
    if (p == pattern.size()) {
      if (!canRetry || !retry()) return false;
      continue;
    }
    const char pc = pattern[p];
    if (pc == '*') {
      if (p + 1 == pattern.size()) return true;
      const std::size_t found = find(n, pattern[p + 1]);
      if (found == std::string_view::npos) return false;
      canRetry = true;
      anchor = p + 1;
      n = retryFrom = found + 1;
      p += 2;
    } else if (pc == '?') {
      canRetry = false;
      if (n == 0 && name[0] == '.') return false;
      ++n;
      ++p;
    } else if (same(name[n], pc)) {
      ++n;
      ++p;
    } else if (!canRetry || !retry()) {
      return false;
    }
  }
}

// The reader's patterns: anchors that are '?', '*' or '.', retries that
// reread, a leading '.', the patterns that match everything.
const char* const kPatterns[] = {"",     "*",     "*.*",  "a",     "A?",   "?",    "??",  "*a",    "a*",
                                 "*a*",  "a*b",   "*ab",  "*aab",  "a*?b", "*?",   "**",  "*.",    ".*",
                                 "?.*",  "*a*b*", "*b?a", "a*b*a", "*.?",  "?*?",  "*a?", "a*.b*", "*.b"};

// Brute force over every short name: reading a name one character at a
// time, with its states kept (the judge) or not (WildcardMatch, the rule
// walk's matcher), ends where the whole-name matcher says.
TEST(WildcardReaderTest, AgreesWithWildcardMatchOnEveryShortName) {
  for (const char* pattern : kPatterns) {
    RWildcardReader reader(pattern);
    std::size_t disagreements = 0;
    ForEachName("aAb.?*", 6, [&](const std::string& name) {
      int state = reader.Start();
      for (char c : name) state = reader.Next(state, c);
      const bool whole = WholeNameMatch(name, pattern);
      if ((reader.Accepts(state) != whole || WildcardMatch(name, pattern) != whole) && ++disagreements <= 3) {
        ADD_FAILURE() << "pattern \"" << pattern << "\" name \"" << name << "\": the whole-name matcher says "
                      << whole;
      }
    });
    EXPECT_EQ(reader.Accepts(reader.Start()), WholeNameMatch("", pattern)) << pattern;
    EXPECT_EQ(WildcardMatch("", pattern), WholeNameMatch("", pattern)) << pattern;
    EXPECT_LT(reader.states(), 64u) << pattern;  // finite, and small
  }
}

// Every short name falls in a class found, each witness is in its class,
// and no two classes match alike.
TEST(NameClassesTest, EveryNameHasItsClassAndEachWitnessIsInIt) {
  // More patterns than one word of the search's rows tells apart, most of
  // them out of the running once a name left them.
  std::vector<std::string> many = {"*aa*", "*b?b*", "a*b"};
  for (std::size_t length = 1; length <= 4; ++length) {
    for (unsigned bits = 0; bits < (1u << length); ++bits) {
      std::string name;
      for (std::size_t i = 0; i < length; ++i) name += (bits >> i) & 1u ? 'b' : 'a';
      many.push_back(name);
    }
  }
  const std::vector<std::vector<std::string>> sets = {
      many,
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
