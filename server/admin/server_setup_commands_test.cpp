/*
 * Sends both commands through the fixture as an administrator would and checks the reply text
 * against the hub's live settings and, where it matters, the file on disk. Get and Set wrap the
 * two requests, so most tests are a change followed by a read-back. Tests that expect no effect
 * take a snapshot first and compare with it afterwards. The certificate test alone creates a key
 * pair and loads it.
 */
#include "server/admin/server_setup_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/net/open_ssl.h"
#include "common/net/tls_test_support.h"
#include "platform/atomic_file.h"
#include "server/admin/admin_test_support.h"
#include "server/settings/hub_hooks.h"

namespace {

using L = MaintenanceLevel;
using Lines = std::vector<std::string>;

class ServerSetupCommandTest : public AdminTest {
 protected:
  // The order matters: the client leaves the hub it joined, so it goes while the hub still exists.
  // TLS is reset last, so that a certificate loaded by one test does not add subject lines to the
  // replies of the next.
  void TearDown() override {
    client_.reset();
    hub_.reset();
    tls_test::ResetTls();
    AdminTest::TearDown();
  }
  // The GETSERVERSETUP reply as key -> value, and its length.
  std::map<std::string, std::string> Get(L level = L::System) {
    const Lines reply = Ask(Caller(level), {"GETSERVERSETUP"});
    EXPECT_EQ(reply.back()[3], ' ');
    std::map<std::string, std::string> values;
    for (std::size_t i = 0; i < reply.size(); ++i) {
      // Each line but the last has a dash after the code and the last has a blank, which is how an
      // FTP client finds the end of a reply.
      EXPECT_EQ(reply[i].substr(0, 4), i + 1 == reply.size() ? "200 " : "200-") << reply[i];
      const std::size_t eq = reply[i].find('=');
      // The code and its separator fill four characters. In 200-MaxNrUsers=5 the equal sign is at
      // 14, so the key is the 14 - 4 = 10 characters from 4 on.
      values[reply[i].substr(4, eq - 4)] = reply[i].substr(eq + 1);
    }
    // Kept beside the map, which would hide a key that was sent twice.
    lastLength_ = reply.size();
    return values;
  }
  // Domain 0 is the default because only from there may a request change Security.
  Lines Set(const Lines& pairs, L level = L::System, std::int32_t domainId = 0) {
    Lines request{"SETSERVERSETUP"};
    request.insert(request.end(), pairs.begin(), pairs.end());
    return Ask(Caller(level, domainId), request);
  }

  std::size_t lastLength_ = 0;
};

const Lines kSaved = {"220 Server settings saved"};

// Every key with a value other than its default, in the order of the reply.
const std::vector<std::pair<std::string, std::string>> kChanged = {
    {"Security", "0"},           {"AntiHammer", "1"},           {"CheckAnonPass", "1"},
    {"DeletePartialUploads", "1"}, {"LowerCaseFileDir", "1"},   {"BlockAntiTimeOut", "1"},
    {"BlockFTPBounceAttack", "0"}, {"DirCacheEnable", "0"},     {"PacketTimeOutDynamic", "0"},
    {"SocketInlineOOB", "1"},    {"SocketKeepAlive", "1"},      {"SocketNoNagle", "1"},
    {"UseAllCiphers", "1"},      {"PASVPortStart", "50000"},    {"PASVPortRange", "100"},
    {"MaxNrUsers", "5"},         {"DirCacheSize", "100"},       {"DirCacheTime", "60"},
    {"OpenFilesUploadMode", "2"}, {"OpenFilesDownloadMode", "1"}, {"AntiHammerWindow", "10"},
    {"AntiHammerTries", "7"},    {"AntiHammerBlock", "900"},    {"SocketRcvBuffer", "65536"},
    {"SocketSndBuffer", "32768"}, {"PacketTimeOut", "120"},     {"SpeedLimitUp", "1000"},
    {"SpeedLimitDown", "2000"},  {"DirListMask", "rwxr-x---"},
};

// Takes the settings from defaults to changed values, through a reload, and back to the defaults,
// so each key is proved in both directions.
TEST_F(ServerSetupCommandTest, EveryKeyRoundTripsThroughTheHubAndTheFile) {
  // A fresh server reports its defaults, in the order of the key table.
  const Lines fresh = Ask(Caller(L::ReadOnly), {"GETSERVERSETUP"});
  // 13 switches, 15 numbers and the mask make 29 lines.
  ASSERT_EQ(fresh.size(), kChanged.size()) << "no certificate lines without TLS";
  for (std::size_t i = 0; i < kChanged.size(); ++i) {
    // The equal sign is part of the comparison so that PacketTimeOutDynamic cannot pass for
    // PacketTimeOut.
    EXPECT_EQ(fresh[i].substr(4, kChanged[i].first.size() + 1), kChanged[i].first + "=") << i;
  }
  EXPECT_EQ(fresh.back(), "200 DirListMask=rw-rw-rw-");

  // What GETSERVERSETUP gave is taken back unchanged.
  Lines echo;
  // Without its four-character prefix a reply line is a valid request pair. The list is kept, as
  // it also restores the defaults at the end.
  for (const std::string& line : fresh) echo.push_back(line.substr(4));
  const RServerSettings before = hub_->serverSettings();
  EXPECT_EQ(Set(echo), kSaved);
  EXPECT_EQ(hub_->serverSettings(), before);

  // Every key changed at once, in another order and letter case.
  Lines request;
  // Reversed, the range of 100 arrives before the start of 50000, which works only because the two
  // are checked together after the last pair.
  for (auto it = kChanged.rbegin(); it != kChanged.rend(); ++it) request.push_back(ini_values::Lower(it->first) + "=" + it->second);
  int cacheSetUps = 0;
  hub_->hooks().ConfigureListingCache = [&] { ++cacheSetUps; };
  // Both hooks are counted, not just noticed: 29 changed keys in one request must give one call
  // each, not one per key.
  int changes = 0;
  hub_->hooks().SettingsChanged = [&] { ++changes; };
  EXPECT_EQ(Set(request), kSaved);
  EXPECT_EQ(changes, 1) << "the connection manager and the security layer are told at once";
  EXPECT_EQ(cacheSetUps, 1) << "the listing cache is set up anew at once";
  std::map<std::string, std::string> got = Get();
  for (const auto& [key, value] : kChanged) EXPECT_EQ(got[key], value) << key;

  // The same after the next load of the settings file.
  hub_->LoadAll();
  // The reload takes the settings from the file again, so a key that was applied but never written
  // would show its old value here.
  got = Get();
  for (const auto& [key, value] : kChanged) EXPECT_EQ(got[key], value) << key << " after a reload";

  // And back to the defaults.
  EXPECT_EQ(Set(echo), kSaved);
  EXPECT_EQ(hub_->serverSettings(), before);
}

// A refused request must leave no trace in memory, in the file or in the hooks.
TEST_F(ServerSetupCommandTest, ValuesOutOfRangeChangeNothing) {
  struct Case {
    Lines pairs;
    const char* reply;
  };
  // The less plain rows: 99999999999 is cut to 2147483647, still above 65535. Start 65000 with 537
  // ports would end at 65000 + 537 - 1 = 65536, one past the last port. The text abc reads as 0,
  // below the lowest block time of 1.
  const Case cases[] = {
      {{"PASVPortStart=-1"}, "501 Bad value for PASVPortStart"},
      {{"PASVPortStart=65536"}, "501 Bad value for PASVPortStart"},
      {{"PASVPortStart=99999999999"}, "501 Bad value for PASVPortStart"},
      {{"PASVPortRange=-1"}, "501 Bad value for PASVPortRange"},
      {{"PASVPortStart=65000", "PASVPortRange=537"}, "501 Bad value for PASVPortRange"},
      {{"MaxNrUsers=-2"}, "501 Bad value for MaxNrUsers"},
      {{"DirCacheSize=0"}, "501 Bad value for DirCacheSize"},
      {{"DirCacheSize=251"}, "501 Bad value for DirCacheSize"},
      {{"DirCacheTime=0"}, "501 Bad value for DirCacheTime"},
      {{"OpenFilesUploadMode=3"}, "501 Bad value for OpenFilesUploadMode"},
      {{"OpenFilesDownloadMode=2"}, "501 Bad value for OpenFilesDownloadMode"},
      {{"AntiHammerWindow=0"}, "501 Bad value for AntiHammerWindow"},
      {{"AntiHammerTries=-1"}, "501 Bad value for AntiHammerTries"},
      {{"AntiHammerBlock=abc"}, "501 Bad value for AntiHammerBlock"},
      {{"SocketRcvBuffer=0"}, "501 Bad value for SocketRcvBuffer"},
      {{"SocketSndBuffer=-2"}, "501 Bad value for SocketSndBuffer"},
      {{"PacketTimeOut=0"}, "501 Bad value for PacketTimeOut"},
      {{"SpeedLimitUp=-2"}, "501 Bad value for SpeedLimitUp"},
      {{"SpeedLimitDown=-5"}, "501 Bad value for SpeedLimitDown"},
      {{"DirListMask=rwx"}, "501 Bad value for DirListMask"},
      {{"DirListMask=rwxrwxrwxr"}, "501 Bad value for DirListMask"},
      {{"DirListMask=rwzrwxrwx"}, "501 Bad value for DirListMask"},
      // A good value before a bad one is not taken either.
      {{"MaxNrUsers=9", "AntiHammer=1", "DirCacheSize=0"}, "501 Bad value for DirCacheSize"},
  };
  const RServerSettings before = hub_->serverSettings();
  const std::string file = Contents();
  int changes = 0;
  hub_->hooks().SettingsChanged = [&] { ++changes; };
  for (const Case& c : cases) {
    // The bad pair is the last one in each row, so it names the failing case.
    SCOPED_TRACE(c.pairs.back());
    EXPECT_EQ(Set(c.pairs), Lines{c.reply});
    // Compared inside the loop, so that a value that slips through is reported under the case that
    // let it in.
    EXPECT_EQ(hub_->serverSettings(), before);
    EXPECT_EQ(Contents(), file);
  }
  EXPECT_EQ(changes, 0) << "a refused request tells nobody of a change";
}

// The counterpart of the refusals: the limits themselves, and odd text that is read leniently
// instead of being refused.
TEST_F(ServerSetupCommandTest, ValuesAtTheEdgesAreTaken) {
  struct Case {
    Lines pairs;
    std::map<std::string, std::string> expected;
  };
  // Start 65000 with 536 ports ends exactly at 65535. A blank before the number and letters after
  // it are ignored, so " 7x" gives 7. TRUE and an empty text both switch off, and an unknown key
  // or a line without an equal sign does not stop the pairs around it.
  const Case cases[] = {
      {{"PASVPortStart=65000", "PASVPortRange=536"}, {{"PASVPortStart", "65000"}, {"PASVPortRange", "536"}}},
      {{"PASVPortStart=abc", "PASVPortRange=0"}, {{"PASVPortStart", "0"}}},
      {{"MaxNrUsers=-1", "SpeedLimitUp=0", "SpeedLimitDown=-1"},
       {{"MaxNrUsers", "-1"}, {"SpeedLimitUp", "0"}, {"SpeedLimitDown", "-1"}}},
      {{"SocketRcvBuffer=-1", "DirCacheSize=250", "OpenFilesUploadMode=0"},
       {{"SocketRcvBuffer", "-1"}, {"DirCacheSize", "250"}, {"OpenFilesUploadMode", "0"}}},
      {{"PacketTimeOut=99999999999"}, {{"PacketTimeOut", "2147483647"}}},
      {{"  MaxNrUsers=5"}, {{"MaxNrUsers", "-1"}}},  // a blank belongs to the key: no such key
      {{"MaxNrUsers= 7x"}, {{"MaxNrUsers", "7"}}},
      {{"MaxNrUsers=3", "MaxNrUsers=4"}, {{"MaxNrUsers", "4"}}},
      {{"AntiHammer=TRUE", "SocketNoNagle=1", "DirCacheEnable=", "NoSuchKey=1", "no equal sign"},
       {{"AntiHammer", "0"}, {"SocketNoNagle", "1"}, {"DirCacheEnable", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairs.front());
    client_.reset();  // it leaves the hub it joined
    // Each case gets its own hub, so that one expecting a default, such as MaxNrUsers still at -1,
    // is not met or spoiled by a value an earlier case left behind.
    Put(kThreeDomains);
    Hub();
    EXPECT_EQ(Set(c.pairs), kSaved);
    std::map<std::string, std::string> got = Get();
    for (const auto& [key, value] : c.expected) EXPECT_EQ(got[key], value) << key;
  }
}

TEST_F(ServerSetupCommandTest, AFailedWriteIsNoSuccess) {
  const std::string file = Contents();
  // Arms a single failure, so the same request sent again at the end can succeed and bring the
  // file up to date.
  plat::file_internal::FailNextReplaceForTest();
  EXPECT_EQ(Set({"MaxNrUsers=12"}), Lines{"550 Server settings applied but not saved"});
  // The old file has to survive whole, since the next start reads its settings from there.
  EXPECT_EQ(Contents(), file);
  EXPECT_EQ(hub_->serverSettings().MaxNrUsers, 12) << "the running server uses them until it restarts";
  EXPECT_EQ(Set({"MaxNrUsers=12"}), kSaved);
}

TEST_F(ServerSetupCommandTest, SecurityChangesOnlyFromTheLocalDomain) {
  // Domain 3 is not the local administration domain. The caller's level is enough for the command,
  // so the request is accepted and only its Security pair is passed over.
  EXPECT_EQ(Set({"Security=0", "AntiHammer=1"}, L::System, 3), kSaved);
  EXPECT_TRUE(hub_->serverSettings().Security);
  EXPECT_TRUE(hub_->serverSettings().AntiHammer) << "the rest of the request is taken";
  EXPECT_EQ(Set({"Security=0"}, L::System, 0), kSaved);
  EXPECT_FALSE(hub_->serverSettings().Security);
  // The key in lower case shows that the switch can be turned back on and that its name is matched
  // without regard to case.
  EXPECT_EQ(Set({"security=1"}, L::System, 0), kSaved);
  EXPECT_TRUE(hub_->serverSettings().Security);
}

TEST_F(ServerSetupCommandTest, LevelsThatMayNotAreRefused) {
  const RServerSettings before = hub_->serverSettings();
  for (L level : {L::Group, L::Domain, L::None}) {
    SCOPED_TRACE(static_cast<int>(level));
    EXPECT_EQ(Ask(Caller(level), {"GETSERVERSETUP"}), Lines{"550 Access denied"});
  }
  // ReadOnly appears here but not in the loop above: that level may read the settings but not
  // change them.
  for (L level : {L::Group, L::Domain, L::ReadOnly, L::None}) {
    SCOPED_TRACE(static_cast<int>(level));
    // Sent from domain 0, where Security could be changed, so it is the level alone that refuses.
    EXPECT_EQ(Set({"MaxNrUsers=3", "Security=0"}, level), Lines{"550 Access denied"});
    EXPECT_EQ(hub_->serverSettings(), before);
  }
  Get(L::ReadOnly);
  EXPECT_EQ(lastLength_, 29u);
}

// Follows one certificate through reading, three requests that must not replace it, one that must,
// and one whose replacement fails.
TEST_F(ServerSetupCommandTest, CertificateSubjectTravelsBothWays) {
  ROpenSSL::SetCertificateFolder(dir_);
  // The first Init finds no certificate in the empty folder but makes the library usable, which
  // creating one needs. The second Init loads the new pair. The folder is set beforehand so that
  // all of this stays in the test's own directory.
  ASSERT_EQ(ROpenSSL::Init(true), kTlsInitNoCertificate);  // binds the libraries
  const std::string base = dir_ + "/" + kCertificateBaseName;
  ASSERT_EQ(ROpenSSL::CreateCertificate(base, tls_test::GoodSubject("first.example")), kCertOk);
  ASSERT_EQ(ROpenSSL::Init(true), kTlsInitOk);
  // A newly made certificate has a new key and so other bytes, even for the same subject. An
  // unchanged file therefore proves that none was made.
  const std::string pair = tls_test::ReadFile(base + ".crt");

  const Lines reply = Ask(Caller(L::System), {"GETSERVERSETUP"});
  ASSERT_EQ(reply.size(), 36u);
  // The mask is no longer the last line, so it now has a dash; the subject fills indexes 29 to 35.
  EXPECT_EQ(reply[28], "200-DirListMask=rw-rw-rw-");
  const Lines expectedCert = {"200-CertCommon=first.example", "200-CertEmail=admin@example.org",
                              "200-CertCity=Springfield",     "200-CertState=Lower Saxony",
                              "200-CertCountry=DE",           "200-CertOrganization=Example Ltd",
                              "200 CertOrgUnit=Transfer"};
  EXPECT_EQ(Lines(reply.begin() + 29, reply.end()), expectedCert);

  // The subject sent back as read makes no certificate.
  Lines echo;
  for (const std::string& line : reply) echo.push_back(line.substr(4));
  EXPECT_EQ(Set(echo), kSaved);
  EXPECT_EQ(tls_test::ReadFile(base + ".crt"), pair);

  // Neither does an incomplete one, nor a three-letter country.
  Lines partial = echo;
  // Index 35 is the organisational unit. The organization added after it overrides the echoed one
  // and makes the subject differ from the current one, so only the blank part can be what prevents
  // a new certificate.
  partial[35] = "CertOrgUnit=";
  partial.push_back("CertOrganization=Other Ltd");
  EXPECT_EQ(Set(partial), kSaved);
  Lines threeLetters = echo;
  // Index 33 is the country. The organization differs here too, so the three letters are the only
  // reason left to keep the old certificate.
  threeLetters[33] = "CertCountry=DEU";
  threeLetters.push_back("CertOrganization=Other Ltd");
  EXPECT_EQ(Set(threeLetters), kSaved);
  EXPECT_EQ(tls_test::ReadFile(base + ".crt"), pair);

  // A changed subject with a lower-case country does.
  Lines changed = echo;
  // Sent in lower case in both key and value; the handler raises the value to AT before the hub
  // sees it, as the read-back below confirms.
  changed[33] = "certcountry=at";
  changed[34] = "CertOrganization=Other Ltd";
  EXPECT_EQ(Set(changed), kSaved);
  EXPECT_NE(tls_test::ReadFile(base + ".crt"), pair);
  const std::map<std::string, std::string> got = Get();
  EXPECT_EQ(got.at("CertCountry"), "AT");
  EXPECT_EQ(got.at("CertOrganization"), "Other Ltd");

  // A new pair that cannot be made is a failure the administrator sees;
  // the other settings are still saved and the current pair stays.
  const std::string current = tls_test::ReadFile(base + ".crt");
  // A folder standing where the new key file would go makes creating the pair fail while the
  // current files are left alone.
  std::filesystem::create_directory(base + ".new.key");
  Lines blocked = changed;
  blocked[34] = "CertOrganization=Third Ltd";
  // An unrelated setting travels along to show that a failed certificate does not stop the
  // settings from being written.
  blocked.push_back("MaxNrUsers=77");
  EXPECT_EQ(Set(blocked),
            Lines{"550 Server settings saved, but the new certificate could not be made or loaded"});
  EXPECT_EQ(hub_->serverSettings().MaxNrUsers, 77);
  EXPECT_EQ(tls_test::ReadFile(base + ".crt"), current);
}

}  // namespace
