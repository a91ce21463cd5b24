/*
 * Exercises how a hub turns the settings file into running state and back: server settings written
 * and reloaded, the scramble key and pass phrase taken from [GLOBAL], and the certificate pair
 * remade when its subject changes. Tests write a file with Put, bring up a manager with Hub(),
 * then compare the manager's record, the file's lines and the static ROpenSSL state. The TLS state
 * and the scramble key belong to the whole process, so the shared fixture puts both back after
 * each test. The certificate tests build on that fixture and start with a pair already made and
 * loaded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/net/open_ssl.h"
#include "common/net/tls_test_support.h"
#include "platform/atomic_file.h"
#include "server/runtime/hex_coding.h"
#include "server/runtime/scrambled_value.h"
#include "server/settings/hub_test_fixture.h"
#include "server/settings/ini_server_options.h"

namespace {

using tls_test::GoodSubject;

class ServerSetupTest : public HubTest {
 protected:
  void TearDown() override {
    // The hub goes first, while the TLS state and key it ran with are still in place. The key must
    // be put back because a test may leave the one its file named, and later values would then be
    // scrambled with it.
    hub_.reset();
    tls_test::ResetTls();
    SetScrambleKey(DefaultScrambleKey());
    HubTest::TearDown();
  }
  bool GlobalHas(const std::string& line) const {
    const std::vector<std::string> global = Section("GLOBAL");
    return std::find(global.begin(), global.end(), line) != global.end();
  }
  bool GlobalHasKey(const std::string& key) const {
    for (const std::string& line : Section("GLOBAL")) {
      // Searching backwards from position 0 can only match at the start, so this is a prefix test.
      // The added '=' keeps a key such as "IPLog" from matching a longer key that begins the same
      // way.
      if (line.rfind(key + "=", 0) == 0) return true;
    }
    return false;
  }
};

TEST_F(ServerSetupTest, WrittenSettingsTakeEffectAtOnce) {
  Put("[GLOBAL]\nIPLog=5|/var/log/ip.txt\n[EXTERNAL]\nClientCheckDLL1=/opt/check.so\n");
  RSetupManager& hub = Hub();
  int cacheSetUps = 0;
  hub.hooks().ConfigureListingCache = [&] { ++cacheSetUps; };
  // Zeroed once the hub is up, so that the single change expected below is the one made by
  // WriteServerSetup.
  settingsChanges_ = 0;

  RServerSettings s = hub.serverSettings();
  EXPECT_EQ(s.IPLogMinutes, 5);
  s.Security = false;
  s.UseAllCiphers = true;
  s.MaxNrUsers = 5;
  s.DirCacheSize = 1000;  // held as sent until the next load
  s.SpeedLimitUp = 100;
  s.SpeedLimitDown = 200;
  s.PASVPortStart = 50000;
  s.PASVPortRange = 100;
  s.IPLogMinutes = 9;  // never written, but held
  s.ClientCheckDLLs = {"/opt/other.so"};
  EXPECT_TRUE(hub.WriteServerSetup(s));

  // The whole record is compared, so fields that never reach the file must be held as well.
  EXPECT_EQ(hub.serverSettings(), s);
  EXPECT_EQ(settingsChanges_, 1);
  EXPECT_EQ(cacheSetUps, 1);
  EXPECT_TRUE(ROpenSSL::UseAllCiphers());
  // Two settings are joined in the file: the speed limits go out as up|down, and IPLog still
  // carries the 5 minutes it was read with although the record now says 9.
  for (const char* line : {"Security=0", "UseAllCiphers=1", "MaxNrUsers=5", "DirCacheSize=1000",
                           "SpeedLimit=100|200", "PASVPortStart=50000", "PASVPortRange=100",
                           "IPLog=5|/var/log/ip.txt"}) {
    EXPECT_TRUE(GlobalHas(line)) << line;
  }
  EXPECT_FALSE(GlobalHasKey("DirCacheEnable")) << "defaults are not written";

  // The next load reads the file: the address log and the libraries come
  // from there, the cache size within its range.
  hub.LoadAll();
  RServerSettings expected = s;
  expected.DirCacheSize = 250;
  expected.IPLogMinutes = 5;
  expected.ClientCheckDLLs = {"/opt/check.so"};
  EXPECT_EQ(hub.serverSettings(), expected);
  // One set-up came from the write and one from the load.
  EXPECT_EQ(cacheSetUps, 2);

  s.UseAllCiphers = false;
  s.MaxNrUsers = -1;
  // Arms one failure for the next file replacement, so it must stand directly before the write it
  // is meant for.
  plat::file_internal::FailNextReplaceForTest();
  EXPECT_FALSE(hub.WriteServerSetup(s)) << "a failed write is reported";
  EXPECT_EQ(hub.serverSettings(), s) << "and still applied";
  // The file still says UseAllCiphers=1 here, so the switch can only have come from the record
  // passed in.
  EXPECT_FALSE(ROpenSSL::UseAllCiphers());
}

TEST_F(ServerSetupTest, SecretsComeFromTheSettingsWithBuiltInDefaults) {
  ScrambleKey own{};
  for (std::size_t i = 0; i < own.size(); ++i) own[i] = static_cast<std::uint8_t>(0xA0 + i);
  const std::string ownHex = HexEncode(std::span<const std::uint8_t>(own));
  // Values scrambled with the key the file names.
  SetScrambleKey(own);
  const std::string password = ScrambleValue("local pw");
  const std::string phrase = ScrambleValue("long key phrase");
  // Back to the default key before any hub loads: a case that ends with the other key must have
  // got it from its file.
  SetScrambleKey(DefaultScrambleKey());
  const std::string defaultPhrase = ScrambleValue("default-key phrase");

  struct Case {
    const char* what;
    std::string global;
    ScrambleKey key;
    std::string passPhrase;
    std::string localPassword;
  };
  // An empty local password: the load makes one, stored with the file's key.
  const Case cases[] = {
      {"nothing set", "", DefaultScrambleKey(), "MirbK", ""},
      {"own key and phrase", "ScrambleKey=" + ownHex + "\nCertificateKeyPassPhrase=" + phrase +
                                 "\nLocalSetupPassword=" + password + "\n",
       own, "long key phrase", "local pw"},
      {"own key only", "ScrambleKey=" + ownHex + "\n", own, "MirbK", ""},
      {"phrase only", "CertificateKeyPassPhrase=" + defaultPhrase + "\n", DefaultScrambleKey(), "default-key phrase",
       ""},
      {"key one digit short", "ScrambleKey=" + ownHex.substr(1) + "\n", DefaultScrambleKey(), "MirbK", ""},
      {"key with a non-digit", "ScrambleKey=" + ownHex.substr(0, 63) + "G\n", DefaultScrambleKey(), "MirbK", ""},
  };
  // The order of the cases matters. "phrase only" follows a case that leaves its own key set, so
  // it also shows that a file without ScrambleKey brings the default key back. The two malformed
  // keys, 63 digits and 64 characters ending in G, must be dropped whole, not used in part.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Put("[GLOBAL]\n" + c.global);
    Hub();
    EXPECT_EQ(CurrentScrambleKey(), c.key);
    EXPECT_EQ(ROpenSSL::PassPhrase(), c.passPhrase);
    RUserSettings admin;
    ASSERT_TRUE(hub_->LoadUser(admin, "LocalAdministrator", 0));
    if (!c.localPassword.empty()) {
      EXPECT_EQ(admin.Password, c.localPassword);
      continue;
    }
    // A generated password cannot be known beforehand, so its length and its difference from the
    // built-in one are checked.
    EXPECT_EQ(admin.Password.size(), kLocalSetupPasswordChars);
    EXPECT_NE(admin.Password, kDefaultLocalSetupPassword);
    // Reads the file afresh. ScrambleValue works with the key now current, so the texts match only
    // if the password was stored under the key this file led to.
    EXPECT_EQ(RIniFile(path_).Read("GLOBAL", "LocalSetupPassword", "", kLongValue), ScrambleValue(admin.Password));
  }
}

class CertificateSetupTest : public ServerSetupTest {
 protected:
  void SetUp() override {
    ServerSetupTest::SetUp();
    // The order of the steps is fixed: the folder must be known before Init looks there, the first
    // Init makes the libraries available to CreateCertificate, and the second takes up the new
    // pair before the hub starts.
    ROpenSSL::SetCertificateFolder(dir_);
    ASSERT_EQ(ROpenSSL::Init(true), kTlsInitNoCertificate);  // binds the libraries
    ASSERT_EQ(ROpenSSL::CreateCertificate(Base(), GoodSubject("first.example")), kCertOk);
    ASSERT_EQ(ROpenSSL::Init(true), kTlsInitOk);
    Put("[GLOBAL]\n");
    Hub();
  }
  std::string Base() const { return dir_ + "/" + kCertificateBaseName; }
  // Certificate and key in one string, so a single comparison notices a change to either file.
  std::string Pair() const { return tls_test::ReadFile(Base() + ".crt") + tls_test::ReadFile(Base() + ".key"); }
  // Leaves the pass phrase out, because GetServerSetup does not fill it in.
  static std::string Subject(const RCertStruc& s) {
    return s.commonName + "/" + s.email + "/" + s.locality + "/" + s.state + "/" + s.country + "/" + s.organisation +
           "/" + s.organisationalUnit;
  }
};

// kKept answers both for a subject equal to the current one and for one with an unusable field:
// the country has to be two capital letters, and an empty e-mail or unit is not taken.
TEST_F(CertificateSetupTest, SubjectsThatMakeNoNewCertificate) {
  struct Case {
    const char* what;
    std::function<void(RCertStruc&)> change;
  };
  const Case cases[] = {
      {"the current subject", [](RCertStruc&) {}},
      {"country D1", [](RCertStruc& s) { s.country = "D1"; }},
      {"country DEU", [](RCertStruc& s) { s.country = "DEU"; }},
      {"country de", [](RCertStruc& s) { s.country = "de"; }},
      {"empty country", [](RCertStruc& s) { s.country.clear(); }},
      {"empty e-mail", [](RCertStruc& s) { s.email.clear(); }},
      {"empty unit", [](RCertStruc& s) { s.organisationalUnit.clear(); }},
  };
  const std::string pair = Pair();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RCertStruc subject = GoodSubject("first.example");
    subject.passPhrase.clear();
    c.change(subject);
    EXPECT_EQ(hub_->SetServerSetup(subject), RSetupManager::CertificateChange::kKept);
    EXPECT_EQ(Pair(), pair);
    EXPECT_TRUE(ROpenSSL::IsReady());
  }
  // One that no certificate can carry fails, and says so; the pair stays.
  RCertStruc tooLong = GoodSubject("first.example");
  // One character above the 64 that X.509 allows for a common name.
  tooLong.commonName = std::string(65, 'c');
  EXPECT_EQ(hub_->SetServerSetup(tooLong), RSetupManager::CertificateChange::kFailed);
  EXPECT_EQ(Pair(), pair);
  EXPECT_TRUE(ROpenSSL::IsReady());
  // The failed attempt must not leave its unfinished key file behind.
  EXPECT_FALSE(std::filesystem::exists(Base() + ".new.key"));
}

TEST_F(CertificateSetupTest, ChangedSubjectReplacesThePairInTheRunningServer) {
  RCertStruc read;
  // A marker: reading the subject must leave this member alone.
  read.passPhrase = "untouched";
  ASSERT_TRUE(hub_->GetServerSetup(read));
  EXPECT_EQ(Subject(read), Subject(GoodSubject("first.example")));
  EXPECT_EQ(read.passPhrase, "untouched");

  // The pass phrase setting protects the new key.
  ROpenSSL::SetPassPhrase("from the settings");
  RCertStruc subject = GoodSubject("first.example");
  subject.organisation = "Example LTD";  // letter case alone counts
  ASSERT_EQ(hub_->SetServerSetup(subject), RSetupManager::CertificateChange::kMade);
  ASSERT_TRUE(ROpenSSL::IsReady());
  ASSERT_TRUE(hub_->GetServerSetup(read));
  EXPECT_EQ(Subject(read), Subject(subject));
  // The external tool opens the key file with the phrase set above, independently of the server's
  // own code.
  const std::string key = tls_test::RunTool(
      {"openssl", "pkey", "-in", Base() + ".key", "-passin", "pass:from the settings", "-noout", "-text_pub"});
  EXPECT_NE(key.find("Public-Key: (2048 bit)"), std::string::npos) << key;
  // No Init is called after the change, so the new subject can be served only if SetServerSetup
  // loaded the pair itself.
  EXPECT_NE(tls_test::ServedSubject().find("O = Example LTD"), std::string::npos);
}

TEST_F(CertificateSetupTest, NoReadableCertificateNoNewOne) {
  struct Case {
    const char* what;
    std::function<void(const std::string& base)> prepare;
  };
  const Case cases[] = {
      {"no certificate file", [](const std::string& base) { std::filesystem::remove(base + ".crt"); }},
      {"no TLS libraries", [](const std::string&) { ROpenSSL::Unload(); }},
  };
  // The fixture is not set up again between cases: the certificate removed by the first is still
  // gone when the second unloads the libraries.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.prepare(Base());
    // Taken after the preparation, so that the removed file does not count as a change.
    const std::string pair = Pair();
    RCertStruc subject = GoodSubject("second.example");
    // The subject differs from the first one, yet nothing is made, since there is no current
    // certificate to compare it with.
    EXPECT_EQ(hub_->SetServerSetup(subject), RSetupManager::CertificateChange::kKept);
    EXPECT_FALSE(hub_->GetServerSetup(subject));
    EXPECT_EQ(Pair(), pair);
  }
}

}  // namespace
