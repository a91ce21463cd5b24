/*
 * Exercises loading and saving of one domain's settings, both as whole records and as raw registry
 * values. The helpers read into a marked record and build the record that an empty key should
 * give, so most tests compare complete structures. The remaining ones fix the edges: lengths at
 * the buffer limit, wrong value types, list gaps and a failing registry.
 */
#include "server/settings/reg_domain_settings.h"

#include <gtest/gtest.h>

#include "server/settings/domain_setting_keys.h"
#include "server/settings/path_spelling_cases.h"
#include "server/settings/reg_test_fixture.h"

namespace {

// Must name the same ID as the domain set up below, or the raw values would land in a key the
// reader does not open.
constexpr const char* kKey = "7\\DomainSettings";

class RegDomainSettingsTest : public RegistryStoreTest {
 protected:
  void SetUp() override {
    RegistryStoreTest::SetUp();
    domain_.Kind = StorageKind::Registry;
    domain_.DomainID = 7;
    domain_.IP = "10.0.0.7";
    domain_.IPPassive = "192.0.2.1";
  }
  RDomainSettings Read() {
    RDomainSettings s;
    // A marker the reader must leave alone. Defaults() sets the same number, so comparing whole
    // records would show a change to it.
    s.DomainID = 99;
    RRegDomainSettings().RegReadDomainSettings(s, domain_);
    return s;
  }
  bool Write(const RDomainSettings& s) { return RRegDomainSettings().RegWriteDomainSettings(s, domain_); }
  // What a domain without stored settings reads as.
  RDomainSettings Defaults() {
    RDomainSettings s;
    s.DomainID = 99;
    s.IP = domain_.IP;
    s.IPPassive = domain_.IPPassive;
    // Replies default to catalogue texts, not to the record's own initial values. The other fields
    // keep those initial values, so comparing with a read also checks that they agree with the
    // defaults in the key tables.
    for (const domain_keys::ReplyKey& r : domain_keys::kReplies) s.*r.field = BuiltInReplyText(r.number);
    return s;
  }
  RDomainInfo domain_;
};

TEST_F(RegDomainSettingsTest, MissingKeyReadsAsDefaults) {
  RDomainSettings s = Read();
  EXPECT_EQ(s, Defaults());
  EXPECT_TRUE(s.EncryptPasswords);
  EXPECT_EQ(s.MaxNrUsers, -1);
  EXPECT_EQ(s.CacheTTL, 36000);
  EXPECT_EQ(s.ReplyHello, BuiltInReplyText(kReplyHello));
}

TEST_F(RegDomainSettingsTest, EverySettingRoundTrips) {
  RDomainSettings s = Defaults();
  // Each switch is turned against its default, because a switch equal to it is deleted and would
  // come back even if it had never been stored.
  for (const domain_keys::SwitchKey& k : domain_keys::kSwitches) s.*k.field = !k.def;
  for (const domain_keys::TextKey& k : domain_keys::kTexts) s.*k.field = std::string(k.key) + " text";
  // The code always comes from the catalogue; only the rest is stored.
  for (const domain_keys::ReplyKey& r : domain_keys::kReplies) {
    s.*r.field = BuiltInReplyText(r.number).substr(0, 4) + "Own " + r.key;
  }
  for (const domain_keys::ListKey& l : domain_keys::kLists) {
    s.*l.field = {std::string(l.name) + " one", std::string(l.name) + " two"};
  }
  // Replaces the loop's plain texts, which do not have the form of a rule and would be dropped on
  // reading.
  s.IPAccess = {"A|10.*", "D|*.*.*.*"};
  s.LogIPDontLog = "10.0.0.1|10.0.0.2";
  s.LogFileRotation = 3;
  // The smallest number that is stored; -1 would delete the value.
  s.MaxNrUsers = 0;
  s.CacheTTL = 600;
  ASSERT_TRUE(Write(s));
  EXPECT_EQ(Read(), s);
  EXPECT_EQ(Values(kKey)["Logging"], "1");
  EXPECT_EQ(Values(kKey)["EncryptPasswords"], "0");
  EXPECT_EQ(Values(kKey)["LogFileRotation"], "Monthly");
  EXPECT_EQ(Values(kKey)["ReplyHello"], "Own ReplyHello");

  // Back to the defaults: every value goes, lists included.
  ASSERT_TRUE(Write(Defaults()));
  EXPECT_EQ(Values(kKey), (std::map<std::string, std::string>{}));
  EXPECT_EQ(Read(), Defaults());
}

// Only the first character counts, so a leading space turns a switch off. An empty text counts as
// stored and is off even where the default is on.
TEST_F(RegDomainSettingsTest, SwitchIsOnExactlyWhenItBeginsWithOne) {
  struct Case {
    const char* text;
    bool on;
  };
  const Case cases[] = {{"1", true}, {"10", true}, {"1x", true}, {"yes", false},
                        {"TRUE", false}, {"on", false}, {"", false}, {" 1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Put(kKey, "Logging", c.text);           // default off
    Put(kKey, "EncryptPasswords", c.text);  // default on
    RDomainSettings s = Read();
    EXPECT_EQ(s.Logging, c.on);
    EXPECT_EQ(s.EncryptPasswords, c.on);
  }
  // Not a string: absent, so the default.
  PutValue(kKey, "Logging", plat::REG_DWORD, std::string("\1\0\0\0", 4));
  // Each number holds the opposite of its switch's default, so reading the defaults shows that the
  // type was rejected and the bytes were not used.
  PutValue(kKey, "EncryptPasswords", plat::REG_DWORD, std::string("\0\0\0\0", 4));
  EXPECT_FALSE(Read().Logging);
  EXPECT_TRUE(Read().EncryptPasswords);
}

TEST_F(RegDomainSettingsTest, CacheLifetimeReadAndWritten) {
  struct ReadCase {
    const char* stored;
    std::int32_t read;
  };
  for (const ReadCase& c : {ReadCase{"5", 15}, {"-7", 36000}, {"x", 36000}, {"600", 600}, {"15", 15}}) {
    SCOPED_TRACE(c.stored);
    Put(kKey, "CacheTTL", c.stored);
    EXPECT_EQ(Read().CacheTTL, c.read);
  }
  struct WriteCase {
    std::int32_t saved;
    const char* stored;  // null: no value
  };
  // The read cases leave "15" stored, so the first write has a value to delete. The zero case
  // likewise removes what the case of 7 stored.
  for (const WriteCase& c : {WriteCase{36000, nullptr}, {7, "15"}, {0, nullptr}, {-4, nullptr}, {90, "90"}}) {
    SCOPED_TRACE(c.saved);
    RDomainSettings s = Defaults();
    s.CacheTTL = c.saved;
    ASSERT_TRUE(Write(s));
    std::map<std::string, std::string> values = Values(kKey);
    if (c.stored == nullptr) {
      EXPECT_EQ(values.count("CacheTTL"), 0u);
    } else {
      EXPECT_EQ(values["CacheTTL"], c.stored);
    }
  }
}

TEST_F(RegDomainSettingsTest, ReplyOverridesKeepTheCatalogueCode) {
  Put(kKey, "ReplyHello", "Welcome");
  EXPECT_EQ(Read().ReplyHello, "220 Welcome");

  // The full catalogue text, the code alone and a text shorter than the code all mean no override.
  // "Welcome" is stored again before each one so that the delete can be seen.
  for (const std::string& text : {BuiltInReplyText(kReplyHello), std::string("220 "), std::string("22")}) {
    SCOPED_TRACE(text);
    Put(kKey, "ReplyHello", "Welcome");
    RDomainSettings s = Defaults();
    s.ReplyHello = text;
    ASSERT_TRUE(Write(s));
    EXPECT_EQ(Values(kKey).count("ReplyHello"), 0u);
  }
  // The stored part has 2043 characters at most.
  RDomainSettings s = Defaults();
  // With the terminating zero, 2043 characters fill the 2044 bytes left for the stored part. One
  // more is refused in a later test.
  s.ReplyHelp = "214 " + std::string(2043, 'h');
  ASSERT_TRUE(Write(s));
  EXPECT_EQ(Read().ReplyHelp, s.ReplyHelp);
}

// A bad rule is not a gap: rules 2 and 3 are dropped, but reading goes on to rule 4. An empty
// RatioFree1 does end its list and hides RatioFree2.
TEST_F(RegDomainSettingsTest, ListsEndAtTheFirstGapAndSkipBadRules) {
  PutAll(kKey, {{"IPAccess1", "d|10.*"}, {"IPAccess2", "X|1.2.3.4"}, {"IPAccess3", "A"},
                {"IPAccess4", "a|192.*"}, {"RatioFree1", ""}, {"RatioFree2", "x"}});
  RDomainSettings s = Read();
  EXPECT_EQ(s.IPAccess, (std::vector<std::string>{"D|10.*", "A|192.*"}));
  EXPECT_TRUE(s.RatioFree.empty());

  // Two entries saved over five leave exactly two.
  PutAll(kKey, {{"VirPath1", "a"}, {"VirPath2", "b"}, {"VirPath3", "c"}, {"VirPath4", "d"}, {"VirPath5", "e"}});
  s = Defaults();
  s.VirPath = {"x", "", "y"};  // an empty entry would hide the rest
  s.IPAccess = {"a-10.*", "D"};
  ASSERT_TRUE(Write(s));
  std::map<std::string, std::string> values = Values(kKey);
  // RewriteList counts stored entries only up to the first empty one, so the two RatioFree values
  // stay in the key and are left out of the comparison.
  std::erase_if(values, [](const auto& v) { return v.first.starts_with("RatioFree"); });
  EXPECT_EQ(values, (std::map<std::string, std::string>{{"VirPath1", "x"}, {"VirPath2", "y"}, {"IPAccess1", "a|10.*"}}));
  EXPECT_EQ(Read().VirPath, (std::vector<std::string>{"x", "y"}));
}

TEST_F(RegDomainSettingsTest, VirtualFoldersAndLinksAreReadInTheOneSpelling) {
  // Stored numbers begin at 1, as ReadList looks for that entry first and would return nothing
  // without it.
  for (std::size_t i = 0; i < VirPathSpellingCases().size(); ++i) {
    Put(kKey, "VirPath" + std::to_string(i + 1), VirPathSpellingCases()[i].written);
  }
  for (std::size_t i = 0; i < LinkSpellingCases().size(); ++i) {
    Put(kKey, "Link" + std::to_string(i + 1), LinkSpellingCases()[i].written);
  }
  const RDomainSettings s = Read();
  EXPECT_EQ(s.VirPath, Loaded(VirPathSpellingCases()));
  EXPECT_EQ(s.Link, Loaded(LinkSpellingCases()));
}

TEST_F(RegDomainSettingsTest, TooLongOrWrongTypeReadsAsAbsent) {
  // With its terminating zero, the first text exactly fills a buffer of 2048 bytes; the second
  // needs one byte more and reads as the default.
  PutAll(kKey, {{"SignOn", std::string(2047, 's')}, {"SignOff", std::string(2048, 's')}});
  PutValue(kKey, "Logfile", plat::REG_BINARY, "log.txt");
  RDomainSettings s = Read();
  EXPECT_EQ(s.SignOn.size(), 2047u);
  EXPECT_EQ(s.SignOff, "");
  EXPECT_EQ(s.Logfile, "");
}

TEST_F(RegDomainSettingsTest, UnreadableSettingsAreRefusedBeforeAnyWrite) {
  // One record for each check made before a save: plain text, the don't-log list, reply and list
  // entry. The last puts a good entry before the long one, so checking only the first would not be
  // enough.
  RDomainSettings cases[4] = {Defaults(), Defaults(), Defaults(), Defaults()};
  cases[0].SignOn = std::string(2048, 's');
  cases[1].LogIPDontLog = std::string(2048, 'x');
  cases[2].ReplyHello = "220 " + std::string(2044, 'r');
  cases[3].Link = {"ok", std::string(2048, 'l')};
  for (RDomainSettings& s : cases) {
    // Gives the save something to store besides the oversized text. The missing key at the end
    // shows that not even the key was created.
    s.Logging = true;
    EXPECT_FALSE(Write(s));
  }
  EXPECT_FALSE(KeyExists(kKey));
}

TEST_F(RegDomainSettingsTest, FailedWriteIsReported) {
  BreakRegistry();
  RDomainSettings s = Defaults();
  s.Logging = true;
  EXPECT_FALSE(Write(s));
  // A read from the failing registry gives a full set of defaults, just as a missing key does.
  EXPECT_EQ(Read(), Defaults());
}

}  // namespace
