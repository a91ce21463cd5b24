/*
 * Checks the version test on its own, then runs the whole upgrade on small settings files and
 * looks at what it leaves in them. The fixture supplies three domains, the third of them ODBC, and
 * load, save and switch look-up callbacks that work on the file under test. The last test passes
 * callbacks of its own to force a failed save.
 */
#include "server/settings/ini_layout_upgrade.h"

#include <gtest/gtest.h>

#include "server/settings/ini_domain_settings.h"
#include "server/settings/ini_test_fixture.h"

namespace {

TEST(LayoutVersionTest, ThirdNumberTakesNoPart) {
  const struct {
    const char* version;
    bool old;
  } cases[] = {
      {"0.0.0.0", true}, {"", true},        {"4.0.2.5", true},  {"4.1.9.9", true},
      {"4.1.0.10", false}, {"4.1", true},   {"5.2.0.0", false}, {"6.0.0.0", false}, {"junk", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(IsOldLayoutVersion(c.version), c.old);
  }
}

class LayoutUpgradeTest : public IniFileTest {
 protected:
  std::vector<RDomainInfo> Domains() {
    std::vector<RDomainInfo> list(3);
    for (int i = 0; i < 3; ++i) {
      list[i].IP = "10.0.0." + std::to_string(i + 1);
      list[i].DomainID = i + 1;
    }
    list[2].Kind = StorageKind::Odbc;
    return list;
  }
  bool Upgrade(const RIniFile& file) {
    RIniDomainSettings settings(file);
    // The load callback reports success for every domain, so here only the storage kind or a
    // switch already held can make the upgrade pass a domain over.
    return UpgradeSettingsLayout(
        file, Domains(),
        [&](RDomainSettings& s, const RDomainInfo& d) {
          settings.IniReadDomainSettings(s, d);
          return true;
        },
        [&](const RDomainSettings& s, const RDomainInfo& d) { return settings.IniWriteDomainSettings(s, d); },
        [&](const RDomainInfo& d) { return settings.IniHoldsSetting(d, "EncryptPasswords"); });
  }
  bool Encrypts(int id) {
    RDomainSettings s;
    // Ids run from 1 and match the list order, so id 3 is the ODBC domain.
    RDomainInfo d = Domains()[id - 1];
    RIniDomainSettings(file_).IniReadDomainSettings(s, d);
    return s.EncryptPasswords;
  }
};

TEST_F(LayoutUpgradeTest, OldFileMovesTheSwitchIntoEveryDomain) {
  Put("[GLOBAL]\nVersion=4.0.2.5\nEncryptPasswords=no\n[Domain1]\nMaxNrUsers=3\n");
  ASSERT_TRUE(Upgrade(file_));
  EXPECT_FALSE(Encrypts(1));
  EXPECT_FALSE(Encrypts(2));
  EXPECT_FALSE(Encrypts(3));
  EXPECT_EQ(Section("GLOBAL"), std::vector<std::string>{"Version=5.2.0.0"});
  EXPECT_EQ(Section("Domain1"), (std::vector<std::string>{"MaxNrUsers=3", "EncryptPasswords=0"}));
}

TEST_F(LayoutUpgradeTest, FileWithoutVersionTurnsEncryptionOnExceptForOdbc) {
  Put("[Domain3]\nMaxNrUsers=3\n");
  ASSERT_TRUE(Upgrade(file_));
  EXPECT_TRUE(Encrypts(1));
  EXPECT_TRUE(Encrypts(2));
  EXPECT_FALSE(Encrypts(3));
  EXPECT_EQ(Section("Domain3")[0], "MaxNrUsers=3");
  EXPECT_EQ(Section("Domain3")[1], "EncryptPasswords=0");
}

// A domain's own switch was written by the current layout: an upgrade run on
// a file whose version went missing must not turn it over, or the
// accounts' stored passwords would no longer match.
TEST_F(LayoutUpgradeTest, ADomainsOwnSwitchIsNeverChanged) {
  for (const char* global : {"", "EncryptPasswords=yes\n", "EncryptPasswords=no\n"}) {
    SCOPED_TRACE(global);
    Put(std::string("[GLOBAL]\n") + global +
        "[Domain1]\nEncryptPasswords=0\n[Domain2]\nEncryptPasswords=1\n[Domain3]\nEncryptPasswords=1\n");
    ASSERT_TRUE(Upgrade(file_));
    EXPECT_FALSE(Encrypts(1));
    EXPECT_TRUE(Encrypts(2));
    // Domain 3 stays on although it is ODBC: a held switch skips the domain before the ODBC rule
    // is reached.
    EXPECT_TRUE(Encrypts(3));
    EXPECT_EQ(Section("Domain1"), std::vector<std::string>{"EncryptPasswords=0"});
    EXPECT_EQ(Section("Domain2"), std::vector<std::string>{"EncryptPasswords=1"});
  }
}

// Windows editors save the file with a byte-order mark before [GLOBAL].
TEST_F(LayoutUpgradeTest, FileWithAByteOrderMarkIsOfTheCurrentLayout) {
  const std::string text =
      "\xEF\xBB\xBF[GLOBAL]\r\nVersion=5.2.0.0\r\nEncryptPasswords=no\r\n[Domain1]\r\nLogging=1\r\n";
  Put(text);
  ASSERT_TRUE(Upgrade(file_));
  // Comparing every byte shows that the version was found behind the mark and that stamping the
  // same value kept the mark, the line ends and the global switch.
  EXPECT_EQ(Contents(), text);
  EXPECT_TRUE(Encrypts(1));
}

TEST_F(LayoutUpgradeTest, CurrentOrNewerFileOnlyGetsTheVersionStamped) {
  for (const char* version : {"5.2.0.0", "6.0.0.0"}) {
    SCOPED_TRACE(version);
    Put(std::string("[GLOBAL]\nVersion=") + version + "\nEncryptPasswords=no\n[Domain1]\nLogging=1\n");
    ASSERT_TRUE(Upgrade(file_));
    EXPECT_EQ(Section("GLOBAL"), (std::vector<std::string>{"Version=5.2.0.0", "EncryptPasswords=no"}));
    EXPECT_EQ(Section("Domain1"), std::vector<std::string>{"Logging=1"});
  }
}

TEST_F(LayoutUpgradeTest, FailedSaveKeepsTheOldSwitchForTheNextStart) {
  Put("[GLOBAL]\nVersion=4.0.0.0\nEncryptPasswords=no\n");
  std::vector<RDomainInfo> domains = Domains();
  // Load has to succeed here: a domain that cannot be loaded is skipped, save would never be
  // called and the upgrade would succeed.
  bool result = UpgradeSettingsLayout(
      file_, domains, [](RDomainSettings&, const RDomainInfo&) { return true; },
      [](const RDomainSettings&, const RDomainInfo&) { return false; },
      [](const RDomainInfo&) { return false; });
  EXPECT_FALSE(result);
  EXPECT_EQ(Section("GLOBAL"), (std::vector<std::string>{"Version=4.0.0.0", "EncryptPasswords=no"}));
}

}  // namespace
