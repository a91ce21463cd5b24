/*
 * Fixes the matching rules of WildcardMatch, including those that differ from usual wildcards,
 * such as the literal anchor after a '*' and the limited retrying. One table covers the rules on
 * short names; a separate test covers a long name with many retries.
 */
#include "server/runtime/wildcard_match.h"

#include <gtest/gtest.h>

namespace {

TEST(WildcardMatchTest, Cases) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  // Traced for "xaxaxc" and "*a?c": the star stops at the first 'a', '?' takes 'x', and 'c' meets
  // 'a'. Retrying at the second 'a' would match, but the '?' has ended it, so the answer is false.
  const Case cases[] = {
      // Match-everything patterns.
      {"", "*", true},
      {"", "*.*", true},
      {"noext", "*.*", true},
      {".profile", "*", true},
      // Empty sides.
      {"", "a", false},
      {"abc", "", false},
      {"", "", true},
      {"", "?", false},
      // Plain characters and letter case.
      {"abc", "abc", true},
      {"ABC", "abc", true},
      {"abc", "abd", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      // Star with an anchor, retried at later anchors.
      {"readme.txt", "*.txt", true},
      {"README.TXT", "*.txt", true},
      {"a.b.txt", "*.txt", true},
      {"a.txt.bak", "*.txt", false},
      {"x.tar.tar.gz", "*.tar.gz", true},
      {"ab", "a*", true},
      {"a", "a*", true},
      {"aab", "*ab", true},
      {"ab", "*b*", true},
      {"a.txt", "*.txt*", true},
      {"", "a*", false},
      {"a", "a**", false},
      {"log2024.txt", "log*.txt", true},
      {"log.txt", "log*.txt", true},
      {"catalog.txt", "log*.txt", false},
      // The anchor after a star is taken literally.
      {"x", "*?", false},
      {"x?", "*?", true},
      {"ab", "**", false},
      {"a*b", "a**b", true},
      // Question mark.
      {"abc", "a?c", true},
      {"ac", "a?c", false},
      {".profile", "?profile", false},
      {"xprofile", "?profile", true},
      {"a.b", "a?b", true},
      // A '?' ends the retrying of an earlier '*'.
      {"xaxaxc", "*a?c", false},
      {"xabc", "*a?c", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.name, c.pattern), c.match)
        << "name [" << c.name << "] pattern [" << c.pattern << "]";
  }
}

TEST(WildcardMatchTest, LongNamesEnd) {
  // Every 'a' is an anchor whose next character is not 'b', so the star is retried along the whole
  // name. Only the added 'b' lets the last retry succeed.
  const std::string name(4000, 'a');
  EXPECT_FALSE(WildcardMatch(name, "*ab"));
  EXPECT_TRUE(WildcardMatch(name + "b", "*ab"));
}

}  // namespace
