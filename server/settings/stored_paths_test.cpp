/*
 * Checks SpelledRule and the three SpellStoredPaths overloads against shared tables, each pairing
 * a text as written with the spelling it must have once loaded.
 */
#include "server/settings/stored_paths.h"

#include <gtest/gtest.h>

#include "server/settings/path_spelling_cases.h"

namespace {

TEST(StoredPathsTest, RulesKeepTheirFlags) {
  for (const RSpellingCase& c : RuleSpellingCases()) EXPECT_EQ(SpelledRule(c.written), c.loaded) << c.written;
  // No path before a '|', or no '|' at all: no rule to any reader.
  for (const char* odd : {"|R", "C:/odd", ""}) EXPECT_EQ(SpelledRule(odd), odd);
}

TEST(StoredPathsTest, RecordsOfEveryKind) {
  RUserSettings user;
  user.HomeDir = kHomeSpelling.written;
  user.Access = Written(RuleSpellingCases());
  user.LoginMesFile = "C:/msg/./x.txt";  // a file the reach screens as written
  SpellStoredPaths(user);
  EXPECT_EQ(user.HomeDir, kHomeSpelling.loaded);
  EXPECT_EQ(user.Access, Loaded(RuleSpellingCases()));
  EXPECT_EQ(user.LoginMesFile, "C:/msg/./x.txt");

  RGroupSettings group;
  // The same table as for the user, since both records hold the same kind of rule.
  group.Access = Written(RuleSpellingCases());
  SpellStoredPaths(group);
  EXPECT_EQ(group.Access, Loaded(RuleSpellingCases()));

  RDomainSettings domain;
  domain.VirPath = Written(VirPathSpellingCases());
  domain.Link = Written(LinkSpellingCases());
  // Has the three fields of a virtual folder and a path that would be respelled there, so it shows
  // that RatioFree is left out whatever its entries look like.
  domain.RatioFree = {"C:/x/|y|z"};
  SpellStoredPaths(domain);
  EXPECT_EQ(domain.VirPath, Loaded(VirPathSpellingCases()));
  EXPECT_EQ(domain.Link, Loaded(LinkSpellingCases()));
  EXPECT_EQ(domain.RatioFree, std::vector<std::string>{"C:/x/|y|z"});
}

}  // namespace
