/*
 * Checks the rows of numbered_lists against what the settings writers really put in a file. The
 * first test writes domains, domain settings, users and groups into the fixture's temporary file,
 * then scans the raw text for keys ending in a number and looks each one up by stem and section.
 * The second needs no file: it runs MatchSection over a table of section names and turns the
 * matches back into names with SectionName.
 */
#include "server/settings/numbered_lists.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "server/settings/domain_info.h"
#include "server/settings/domain_settings.h"
#include "server/settings/ini_accounts.h"
#include "server/settings/ini_domain_list.h"
#include "server/settings/ini_domain_settings.h"
#include "server/settings/ini_test_fixture.h"

namespace {

class NumberedListsTest : public IniFileTest {};

// The writer's own output, with several entries in every list it writes:
// each key that ends in a number is an entry of a list the rows name, in
// the section the row names. A list the writer numbers that the rows lack
// would be merged key by key by the round trip, and fails here.
TEST_F(NumberedListsTest, EveryListTheWriterNumbersIsARow) {
  std::vector<RDomainInfo> domains;
  for (int id : {1, 2}) {
    RDomainInfo d;
    d.IP = "0.0.0.0";
    d.PortNo = 2120 + id;
    d.Name = "Site " + std::to_string(id);
    d.DomainID = id;
    ASSERT_TRUE(RIniDomainList(file_, nullptr).IniWriteDomainEntry(d, domains));
    domains.push_back(d);
  }
  RDomainSettings settings;
  settings.IPAccess = {"A|10.*", "D|*"};
  settings.VirPath = {"C:\\a|/a", "C:\\b|/b"};
  settings.Link = {"x|y|z", "u|v|w"};
  settings.RatioFree = {"*.txt", "*.nfo"};
  // domains[1] is the domain with ID 2, the ID the accounts below are written under too, so the
  // domain's own lists and its User and Group lists belong to one domain.
  ASSERT_TRUE(RIniDomainSettings(file_).IniWriteDomainSettings(settings, domains[1]));
  const RIniAccounts accounts(file_, [] { return std::int64_t{1700000000}; }, [](int, std::string_view, int) {});
  // An account of either kind with two entries in each of its lists.
  const auto filled = [](auto account, const char* name) {
    // The generic parameter lets one lambda fill both RUserSettings and RGroupSettings, which
    // share these four field names. It works on its own copy and returns it.
    account.Name = name;
    account.Access = {"C:\\a|RL", "C:\\b|RWLP"};
    account.IPAccess = {"A|127.0.0.1", "D|*"};
    account.Note = {"one", "two"};
    return account;
  };
  for (const char* name : {"alice", "bob"}) ASSERT_TRUE(accounts.WriteUser(filled(RUserSettings{}, name), "", true, 2));
  for (const char* name : {"ops", "staff"})
    ASSERT_TRUE(accounts.WriteGroup(filled(RGroupSettings{}, name), "", true, 2));

  std::set<std::string> families;
  std::istringstream in(Contents());
  std::string line, section;
  while (std::getline(in, line)) {
    if (!line.empty() && line.front() == '[') {
      // For "[Domain2]" the bracket is found at 8, so seven characters from position 1 give
      // "Domain2".
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    const std::string key = line.substr(0, line.find('='));
    // Walks back over the trailing digits of the key: "IPAccess2" stops at 8 and leaves the stem
    // "IPAccess". Digits in the value play no part, because the key was cut at '='.
    std::size_t digits = key.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(key[digits - 1]))) --digits;
    // Skips keys without a trailing number, and with them blank lines, as well as keys made of
    // digits alone.
    if (digits == key.size() || digits == 0) continue;
    const std::string stem = key.substr(0, digits);
    bool named = false;
    for (const numbered_lists::NumberedList& row : numbered_lists::kNumberedLists)
      named = named || (ini_values::EqualsNoCase(row.stem, stem) && numbered_lists::MatchSection(row.section, section));
    EXPECT_TRUE(named) << "[" << section << "] " << stem << " is numbered by the writer, but no row names it";
    // Records the section's form instead of its name, so Access1 and Access2 of both alice and bob
    // fold into the single entry "USER Access". The comparison after the loop then proves that the
    // lists were really written; without it, a file with no numbered keys would pass.
    families.insert(std::string(numbered_lists::MatchSection(numbered_lists::kUserSection, section)    ? "USER"
                                : numbered_lists::MatchSection(numbered_lists::kGroupSection, section) ? "GROUP"
                                : numbered_lists::MatchSection(numbered_lists::kDomainSection, section) ? "Domain#"
                                                                                                        : section) +
                    " " + stem);
  }
  // Every list written above was seen.
  EXPECT_EQ(families, (std::set<std::string>{"DOMAINS Domain", "Domain# User", "Domain# Group", "Domain# IPAccess",
                                             "Domain# VirPath", "Domain# Link", "Domain# RatioFree", "USER Access",
                                             "USER IPAccess", "USER Note", "GROUP Access", "GROUP IPAccess",
                                             "GROUP Note"}))
      << Contents();
}

// The refused names each break one rule: an empty account name, a domain number with a leading
// zero, a missing number, a missing bar, the wrong prefix, or text left over after the number.
TEST(NumberedListsSectionTest, SectionFormsNameWhatTheyStandFor) {
  struct Case {
    std::string_view form, section;
    bool matches;
    const char* name;
    const char* domain;
  } cases[] = {
      {numbered_lists::kUserSection, "USER=alice|12", true, "alice", "12"},
      {numbered_lists::kUserSection, "user=Alice Smith|3", true, "Alice Smith", "3"},
      {numbered_lists::kUserSection, "USER=|3", false, "", ""},
      {numbered_lists::kUserSection, "USER=alice|03", false, "", ""},
      {numbered_lists::kUserSection, "USER=alice|", false, "", ""},
      {numbered_lists::kUserSection, "USER=alice", false, "", ""},
      {numbered_lists::kGroupSection, "USER=alice|1", false, "", ""},
      {numbered_lists::kDomainSection, "Domain7", true, "", "7"},
      {numbered_lists::kDomainSection, "DOMAINS", false, "", ""},
      {numbered_lists::kDomainSection, "Domain7x", false, "", ""},
      {numbered_lists::kDomainsSection, "domains", true, "", ""},
  };
  for (const Case& c : cases) {
    const std::optional<numbered_lists::SectionParts> parts = numbered_lists::MatchSection(c.form, c.section);
    EXPECT_EQ(parts.has_value(), c.matches) << c.form << " " << c.section;
    // Leaves before the optional is read when there was no match, and skips the name checks for a
    // row that should not have matched.
    if (!parts || !c.matches) continue;
    EXPECT_EQ(parts->name, c.name);
    EXPECT_EQ(parts->domain, c.domain);
    // SectionName writes the form's own letters, so "user=Alice Smith|3" comes back as "USER=Alice
    // Smith|3"; hence the comparison without regard to case.
    EXPECT_TRUE(ini_values::EqualsNoCase(numbered_lists::SectionName(c.form, parts->name, parts->domain), c.section));
  }
}

}  // namespace
