/*
 * Checks the in-memory domain model without reading or writing a settings file. One test follows
 * domains and their users through adding, lookup and pruning, one compares the settings a new
 * domain derives from old global lines, and one runs old user keys through the conversion rules.
 * The tests share a fixture that joins an opened status window to a model, and they compare whole
 * line lists, so order counts as well as content.
 */
#include "cfgmigrate/domain_model.h"

#include <gtest/gtest.h>

#include "cfgmigrate/recording_view.h"
#include "cfgmigrate/text_helpers.h"

namespace {

// Copies the list into a vector, so that one EXPECT_EQ compares length, order and text together.
std::vector<std::string> Lines(const rlStringList& list) { return {list.begin(), list.end()}; }

class DomainModelTest : public ::testing::Test {
 protected:
  DomainModelTest() : status_(std::make_unique<RecordingView>()), model_(status_) { status_.Open(); }
  // Must stay declared before model_, which keeps a reference to it: members are built in this
  // order and destroyed in reverse.
  rlStatusWindow status_;
  rlDomainManager model_;
  rlStringList noGlobals_;
};

TEST_F(DomainModelTest, DomainsAreFoundNamedAndPrunedInListOrder) {
  model_.AddDomain(3, "10.0.0.3", "", "21", "", noGlobals_);
  model_.AddDomain(3, "10.0.0.4", "", "21", "Twin", noGlobals_);
  model_.AddDomain(5, "10.0.0.5", "", "21", "Groups only", noGlobals_);
  model_.AddDomain(-1, "0.0.0.0", "", "21", "", noGlobals_);
  EXPECT_EQ(model_.DomainAt(-1), nullptr);
  EXPECT_EQ(model_.DomainAt(4), nullptr);
  EXPECT_EQ(model_.DomainAt(3)->GetID(), -1);
  EXPECT_EQ(model_.FindDomain(3)->GetAddress(), "10.0.0.3");  // the first of two equal IDs
  EXPECT_EQ(model_.FindDomain(9), nullptr);

  rlDomain& first = *model_.FindDomain(3);
  first.AddUser("bob");
  first.AddUser("Bob");  // the same user
  first.AddUser("");
  EXPECT_EQ(first.UserCount(), 1);
  // The lookup ignores case, so this line reaches "bob"; the next two are dropped for an unknown
  // user and an empty value.
  first.AddUserGroupLine("BOB", kUserKind, "Note", "x");
  first.AddUserGroupLine("nobody", kUserKind, "Note", "lost");
  first.AddUserGroupLine("bob", kUserKind, "Note", "");
  EXPECT_EQ(Lines(*first.Users().FindItemLines("bob")), std::vector<std::string>{"Note=x"});
  // Position 2 is the domain with ID 5; one group and no user is enough to keep it.
  model_.DomainAt(2)->AddGroup("staff");

  model_.RemoveEmptyDomains();
  ASSERT_EQ(model_.DomainCount(), 2);
  EXPECT_EQ(model_.DomainAt(0)->GetAddress(), "10.0.0.3");
  EXPECT_EQ(model_.DomainAt(1)->GetAddress(), "10.0.0.5");
  // An unnamed domain takes its number at the first call, for good.
  rlDomain& kept = *model_.DomainAt(0);
  // GetName has not been called on this domain yet, so the name is built from 2 and not from the
  // original 3.
  kept.SetID(2);
  EXPECT_EQ(kept.GetName(), "Domain 2");
  kept.SetID(7);
  EXPECT_EQ(kept.GetName(), "Domain 2");
}

TEST_F(DomainModelTest, EveryDomainTakesTheSwitchesTextsAndRatioFreeValues) {
  rlStringList globals;
  for (const char* line : {"LogGETs=Yes", "LogPUTs=maybe", "Logging=maybe", "MaxNrUsers=", "Logfile=C:\\l.log",
                           "LogFileRotation=daily", "LogIPDontLog=1.2.3.4,5.6.7.8"}) {
    globals.Add(line);
  }
  model_.AddRatioFree("*.txt");
  model_.AddRatioFree("");
  model_.AddRatioFree("*.nfo");
  model_.AddDomain(1, "1.1.1.1", "", "21", "", globals);
  const std::vector<std::string> lines = Lines(model_.DomainAt(0)->Settings());
  // 19 switches come first, present in the source or not, then three texts and two ratio-free
  // values. ASSERT, because the indexing below relies on this size.
  ASSERT_EQ(lines.size(), 19u + 3u + 2u);
  EXPECT_EQ(lines[0], "Logging=0");  // unrecognised, off by default in the server
  EXPECT_EQ(lines[1], "LogFileSystemMes=0");  // absent
  EXPECT_EQ(lines[5], "LogGETs=1");
  EXPECT_EQ(lines[7], "LogPUTs=1");  // unrecognised, on by default in the server
  // The empty ratio-free value uses up no number, so "*.nfo" is RatioFree2 and not RatioFree3.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 19, lines.end()),
            (std::vector<std::string>{"Logfile=C:\\l.log", "LogFileRotation=Dayly", "LogIPDontLog=1.2.3.4|5.6.7.8",
                                      "RatioFree1=*.txt", "RatioFree2=*.nfo"}));
}

TEST_F(DomainModelTest, KeyRulesOfUsersAndGroups) {
  model_.AddDomain(-1, "0.0.0.0", "", "21", "", noGlobals_);
  rlDomain& domain = *model_.DomainAt(0);
  // In the first case the minutes are capped before multiplying: 2147483647 * 60 = 128849018820.
  struct Case {
    std::vector<const char*> section;  // the old lines, each converted in turn
    std::vector<std::string> want;
  } cases[] = {
      {{"TimeOut=99999999999"}, {"TimeOut=128849018820"}},  // minutes to seconds without wrapping
      {{"TimeOut=-5"}, {}},
      {{"QuotaEnable=1", "QuotaMaxCurrent=3,4"}, {"DiskQuota=1|3|4"}},
      {{"QuotaMaxCurrent=3,4", "QuotaEnable=yes"}, {"DiskQuota=1|3|4"}},
      {{"QuotaEnable=0", "QuotaMaxCurrent=3,4"}, {}},
      {{"RatiosEnable=1"}, {"Ratios=|||"}},
      {{"Access=C:\\a,b,RL"}, {"Access=C:\\a|b|RL"}},
      {{"AccessX=a,b"}, {"AccessX=a|b"}},
      {{"IP=A,1.*"}, {"IPAccess=A|1.*"}},
      {{"ip2=d,2.*"}, {"IPAccess2=d|2.*"}},
      {{"Enable=maybe", "HIDEHIDDEN=on"}, {"Enable=0", "HIDEHIDDEN=1"}},
      {{"Password=a,b", "Expire=5"}, {}},  // carried by the caller, not a rule
  };
  int n = 0;
  for (const Case& c : cases) {
    // A fresh user for each case keeps its converted lines apart, as all cases share one domain.
    const std::string name = "user" + std::to_string(++n);
    SCOPED_TRACE(name);
    domain.AddUser(name);
    rlStringList lines;
    // The section is complete before any key is converted, since the quota rule needs both of its
    // keys in either order.
    for (const char* line : c.section) lines.Add(line);
    for (auto line = lines.begin(); line != lines.end(); ++line) {
      std::string key;
      std::string value;
      SplitKeyLine(*line, key, value);
      model_.ConvertUserKeys(kUserKind, domain, name, lines, key, value);
    }
    EXPECT_EQ(Lines(*domain.Users().FindItemLines(name)), c.want);
  }
}

}  // namespace
