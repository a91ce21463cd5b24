// A listing through a host link to a folder shows no more than the same
// listing of the folder where it lies (listing_link_test_oracle.h says why
// its cases cover every case).
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/session/testing/listing_link_test_oracle.h"

namespace {

// Cases the random rounds of this oracle found, kept as rows.
TEST(ListingThroughLink, FoundRowsShowNoMoreThroughTheLink) {
  RListingLinkHost host;
  ASSERT_TRUE(host.ready());
  const RListingLinkCase rows[] = {
      // A folder rule without P covers the names just inside its folder,
      // at the place and, judged there, through the link.
      {{"C:\\d|RWAMCDLP"}, {"C:\\e|L"}, {}, {{"e\\Ab", false}, {"e\\ZZ", true}}, {{"d\\AQ\\aq", "e"}}},
      // A rule on everything without L refuses the listing's question at
      // the place but lets a session's right on a folder go on to a later
      // rule; a rule names the link's path. Two groups.
      {{}, {"C:\\e\\lnk|RWAMCDLP", "\\|R"}, {"\\|RWAMCDLP"}, {{"f\\ax", true}, {"f\\ZZ", false}},
       {{"e\\lnk", "f"}}},
      // The same behind a folder rule with P on the link's folder.
      {{"C:\\d\\AQ|LP"}, {}, {"\\|R", "C:\\e\\sub|LP"}, {{"e\\sub\\Ab", true}, {"e\\sub\\pub", true}},
       {{"d\\AQ\\aq", "e\\sub"}}},
      // A name looked up alone, in a folder its place's rules refuse to
      // list, whose own rule lets it be listed.
      {{}, {"C:\\d|RWAMCDLP"}, {"?Z|L"}, {{"e\\sub\\ZZ", true}}, {{"d\\AQ\\aq", "e\\sub"}}},
      // A link the account may not enter, named alone in a folder of the
      // drive's root that patterns grant: shown as its folder shows it.
      {{"C:\\*\\b\\sub|RAML", "C:\\?\\a*b\\x.txt|P", "C:\\*\\ab|RWP"},
       {"C:\\*|RWAMCDL", "C:\\d\\Ab\\b|P"},
       {},
       {{"Ab", true}, {"e\\b", true}, {"e\\b\\B", false}, {"e\\b\\qqaqq", false}, {"e\\b\\x.txt", false}},
       {{"Ab\\sub", "e\\b"}}},
  };
  for (const RListingLinkCase& row : rows) {
    SCOPED_TRACE(row.Text());
    EXPECT_EQ(host.Widened(row), "");
  }
}

// A listing asks each name as its session asks: a folder rule without P
// lists the names just inside its folder (C:\\e also holds the folder sub), an own rule or a group's, and a
// rule on names ahead of it still hides its names.
TEST(ListingThroughLink, AFolderRuleWithoutPListsTheNamesInItsFolder) {
  RListingLinkHost host;
  ASSERT_TRUE(host.ready());
  const std::vector<std::pair<std::string, bool>> entries = {{"e\\Ab", false}, {"e\\x.key", false}, {"e\\ZZ", true}};
  struct Row {
    RListingLinkCase rules;
    std::set<std::string> listed;
  } rows[] = {
      {{{"C:\\e|RL"}, {}, {}, entries, {{"d\\AQ\\aq", "e"}}}, {"Ab", "ZZ", "sub", "x.key"}},
      {{{}, {"C:\\e|L"}, {}, entries, {{"d\\AQ\\aq", "e"}}}, {"Ab", "ZZ", "sub", "x.key"}},
      {{{"*.key|"}, {}, {"C:\\e|RL"}, entries, {{"d\\AQ\\aq", "e"}}}, {"Ab", "ZZ", "sub"}},
      {{{"C:\\e\\*|"}, {"C:\\e|RL"}, {}, entries, {{"d\\AQ\\aq", "e"}}}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rules.Text());
    EXPECT_EQ(host.Widened(row.rules), "");
    EXPECT_EQ(host.Listed("e"), row.listed);
  }
}

// The oracle's own check: with the rules granting everything, a link and
// its place show the same names, so a listing that lost entries through
// the link would not pass unseen as "no more".
TEST(ListingThroughLink, AllGrantedShowsTheSameThroughTheLinkAsAtThePlace) {
  RListingLinkHost host;
  ASSERT_TRUE(host.ready());
  const RListingLinkCase all{
      {"\\|RWAMCDLP"}, {}, {}, {{"e\\Ab", false}, {"e\\x.key", false}, {"e\\pub", true}}, {{"d\\AQ\\aq", "e"}}};
  EXPECT_EQ(host.Widened(all), "");
  EXPECT_EQ(host.Listed("d\\AQ\\aq"), (std::set<std::string>{"Ab", "pub", "sub", "x.key"}));
  EXPECT_EQ(host.Listed("d\\AQ\\aq"), host.Listed("e"));
  EXPECT_EQ(host.Listed("d\\AQ\\aq", "pub"), (std::set<std::string>{"pub"}));
}

// Random rounds; VELTO_LISTING_ROUNDS and VELTO_LISTING_SEED run more.
TEST(ListingThroughLink, RandomRoundsShowNoMoreThroughTheLink) {
  RListingLinkHost host;
  ASSERT_TRUE(host.ready());
  const char* rounds = std::getenv("VELTO_LISTING_ROUNDS");
  const char* seed = std::getenv("VELTO_LISTING_SEED");
  const int count = rounds != nullptr ? std::atoi(rounds) : 200;
  std::mt19937 random(seed != nullptr ? static_cast<std::uint32_t>(std::strtoul(seed, nullptr, 10)) : 92u);
  int failures = 0;
  for (int round = 0; round < count && failures < 3; ++round) {
    std::vector<std::uint8_t> bytes(48);
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
    const RListingLinkCase c = ListingLinkCase(bytes.data(), bytes.size());
    const std::string widened = host.Widened(c);
    if (widened.empty()) continue;
    ++failures;
    ADD_FAILURE() << "round " << round << " shows through the link:" << widened << "\n" << c.Text();
  }
  // The rounds show names through links, not only nothing.
  EXPECT_GT(host.shownThrough(), count / 10);
}

}  // namespace
