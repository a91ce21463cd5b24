/*
 * Checks the IP rules on three levels: single patterns against an address and host name, rule
 * lists where order decides, and the host-name flag. The flag is passed in by reference and only
 * ever raised, so the tests choose with care whether calls share one variable or start with a
 * fresh one.
 */
#include "server/manager/ip_rights.h"

#include <gtest/gtest.h>

namespace {

TEST(IPRightsTest, PatternsMatchAddressesAndHostNames) {
  struct Case {
    const char* pattern;
    const char* address;
    const char* host;
    bool match;
  };
  const Case cases[] = {
      {"10.1", "10.1.2.3", "", true},
      {"10.1", "10.12.0.1", "", false},
      {"*.*.*.*", "192.0.2.44", "", true},
      {"*", "192.0.2.44", "", true},
      {"192.168.1.10-20", "192.168.1.15", "", true},
      {"192.168.1.10-20", "192.168.1.10", "", true},
      {"192.168.1.10-20", "192.168.1.20", "", true},
      {"192.168.1.10-20", "192.168.1.21", "", false},
      {"192.168.1.-20", "192.168.1.5", "", false},
      {"1*.0.0.1", "1.0.0.1", "", true},  // "1*" reads as the number 1
      {"1*.0.0.1", "12.0.0.1", "", false},
      {"10.0.0.5", "10.0.0.5", "", true},
      {"10.0.0.5", "10.0.0.6", "", false},
      {"", "10.0.0.5", "", false},
      {"10.0.0.5", "", "", false},
      {"*.example.org", "10.0.0.5", "ftp.example.org", true},
      {"*.example.org", "10.0.0.5", "a.b.EXAMPLE.org", true},
      {"*.example.org", "10.0.0.5", "example.com", false},
      {"*.example.org", "10.0.0.5", "", false},
      // Numeric patterns see the address only: a reverse name cannot pose as one.
      {"192.168.*.*", "10.0.0.1", "192.168.1.7", false},
      {"10.0.0.1", "10.0.0.1", "evil.example.org", true},
  };
  for (const Case& c : cases) {
    // Fresh for each row, since MatchIPRule never clears it; this table checks the match result
    // alone.
    bool seen = false;
    EXPECT_EQ(MatchIPRule(c.pattern, c.address, c.host, seen), c.match)
        << c.pattern << " vs " << c.address << " / " << c.host;
  }
}

TEST(IPRightsTest, FirstMatchingRuleDecides) {
  const std::vector<std::string> rules = {"D|10.0.0.5", "A|10.0.*.*"};
  struct Case {
    const char* address;
    IPRuleVerdict verdict;
  };
  const Case cases[] = {
      {"10.0.0.5", IPRuleVerdict::kDeny},
      {"10.0.3.7", IPRuleVerdict::kAllow},
      {"11.0.0.1", IPRuleVerdict::kNoMatch},
  };
  bool seen = false;
  for (const Case& c : cases) EXPECT_EQ(CheckIPRules(rules, c.address, "", seen), c.verdict) << c.address;
  // Any first character other than 'D' allows.
  EXPECT_EQ(CheckIPRules({"x|10.0.0.5"}, "10.0.0.5", "", seen), IPRuleVerdict::kAllow);
  // One flag served all the calls above, and numeric patterns must leave it untouched.
  EXPECT_FALSE(seen);
}

TEST(IPRightsTest, HostNamePatternRaisesTheFlagForGood) {
  bool seen = false;
  MatchIPRule("10.*.*.*", "10.0.0.1", "", seen);
  EXPECT_FALSE(seen);
  MatchIPRule("a.0.0.1", "10.0.0.1", "", seen);  // a letter only in first place is no host name
  EXPECT_FALSE(seen);
  // The host name is empty, so this pattern cannot match, yet it still raises the flag.
  MatchIPRule("*.example.org", "10.0.0.1", "", seen);
  EXPECT_TRUE(seen);
  MatchIPRule("10.*.*.*", "10.0.0.1", "", seen);
  EXPECT_TRUE(seen);
  // Rules after the first match are not tried, so they raise nothing.
  bool tried = false;
  CheckIPRules({"A|10.*.*.*", "D|*.example.org"}, "10.0.0.1", "", tried);
  EXPECT_FALSE(tried);
  // With the order swapped, the host-name rule is tried first and fails for want of a name, then
  // the numeric rule decides; the flag stays up.
  CheckIPRules({"D|*.example.org", "A|10.*.*.*"}, "10.0.0.1", "", tried);
  EXPECT_TRUE(tried);
}

}  // namespace
