/*
 * Checks how server replies turn into cached payloads and how payloads turn back into request
 * lines. A test routes a reply at a node, fetches the typed payload from the tree and compares its
 * fields; the read-and-write tests then hand the same payload to its line builder. A second reply
 * to the same settings request starts from a fresh payload with default values, so payload
 * pointers have to be fetched again after it. Many checks use a fixed line index or an exact line
 * count, so adding, removing or moving a wire row shifts the numbers here too.
 */
#include <gtest/gtest.h>

#include <map>

#include "admin/client/admin_codecs.h"
#include "admin/client/cache_fixture.h"
#include "admin/client/domain_payload.h"
#include "admin/client/domain_setup_payload.h"
#include "admin/client/server_setup_payload.h"
#include "admin/client/user_setup_payload.h"
#include "admin/client/wizard_payload.h"
#include "server/settings/domain_setting_keys.h"

namespace {

using admin_test::Posted;
using Lines = std::vector<std::string>;

// Gives each test one server node with one domain below it. The tests keep node IDs rather than
// node pointers, so the members stay usable while replies replace payloads.
class PayloadTest : public admin_test::CacheFixture {
 protected:
  // The base set-up comes first because both nodes are added through the cache that the fixture
  // holds. The server node has to exist before the domain can be placed under it.
  void SetUp() override {
    CacheFixture::SetUp();
    server_node_ = cache_->AddNode(root_, kNodeServer, "Remote", false);
    domain_ = DomainUnder(server_node_);
  }
  // Zero stands for no node, as real IDs start at 1.
  std::int32_t server_node_ = 0, domain_ = 0;
};

// Builds c1 to c31, one distinct name per column, so that a column landing in the wrong slot shows
// up by its number.
Lines Columns31() {
  Lines c;
  for (int i = 1; i <= 31; ++i) c.push_back("c" + std::to_string(i));
  return c;
}

// Puts the bar only between entries, so an empty list gives an empty text and 31 entries give 30
// bars.
std::string Join(const Lines& l) {
  std::string s;
  for (std::size_t i = 0; i < l.size(); ++i) s += (i ? "|" : "") + l[i];
  return s;
}

// Uses a different value for nearly every key, so that two swapped fields can't pass. The words
// storeodbc and sslexplicit are in lower case and still map to 2 and 1. Of the SQLListAll value
// only the part before the bar is kept, without the blank in front of it.
TEST_F(PayloadTest, DomainReplyFillsEveryField) {
  Route(Reply(domain_, kReqGetDomain, 200,
              {"Domain=Main", "IP=10.0.0.5", "PortNo=2121", "NoGroups=3", "NoUsers=12", "DomainID=4",
               "Store=storeodbc", "DynDNSEnable=1", "DynIPAddress=1.2.3.4", "DynIPName=ftp.example",
               "SSLOption=sslexplicit", "Online=0", "ODBCSource=dsn|acct|pw", "ODBCTables=u|g|ua|ga|ui|gi",
               "ODBCColumns=" + Join(Columns31()), "SQLListAll=SELECT * FROM $Table$ | junk",
               "SQLListName=a", "SQLListSort=b", "SQLDelete=c", "SQLInsert=d", "SQLUpdate=e"}));
  auto* d = cache_->tree().PayloadAs<RDomainPayload>(domain_, kNodeDomain);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->name, "Main");
  EXPECT_EQ(d->IP, "10.0.0.5");
  EXPECT_EQ(d->PortNo, 2121);
  EXPECT_EQ(d->NoGroups, 3);
  EXPECT_EQ(d->NoUsers, 12);
  EXPECT_EQ(d->DomainID, 4);
  EXPECT_EQ(d->storage, 2);
  EXPECT_TRUE(d->DynDNSEnable);
  EXPECT_EQ(d->DynIPAddress, "1.2.3.4");
  EXPECT_EQ(d->DynIPName, "ftp.example");
  EXPECT_EQ(d->sslOption, 1);
  EXPECT_TRUE(d->offline);
  EXPECT_EQ(d->ODBCSource[2], "pw");
  EXPECT_EQ(d->ODBCTables[5], "gi");
  // The payload holds the columns rotated by one against the wire: the last wire column, c31, sits
  // in slot 0, and c1 to c30 sit in slots 1 to 30.
  EXPECT_EQ(d->ODBCColumns[0], "c31");
  EXPECT_EQ(d->ODBCColumns[1], "c1");
  EXPECT_EQ(d->ODBCColumns[30], "c30");
  EXPECT_EQ(d->sqlTemplates[0], "SELECT * FROM $Table$");
  EXPECT_EQ(d->sqlTemplates[5], "e");
  EXPECT_EQ(d->expiry, kNow + 600);
  // The sub-nodes exist since the domain list made the node: only 0x8003.
  EXPECT_EQ(TakePosted(), (std::vector<Posted>{{kMsgPayloadReady, 0, domain_}}));
}

// Pins down what input the parser can't use leaves behind. A missing key keeps its default (port
// 21, domain ID -1), but a number without digits becomes 0, not the default. Only the exact text 0
// for Online is shown to take a domain offline. A list with too few parts is dropped whole: 30
// columns instead of 31 leave slot 1 empty, and two ODBCSource parts instead of three leave slot 0
// empty.
TEST_F(PayloadTest, DomainReplyEdgeCases) {
  struct Case {
    Lines lines;
    std::function<void(const RDomainPayload&)> check;
    const char* what;
  };
  Lines thirty = Columns31();
  thirty.pop_back();
  const Case cases[] = {
      {{"Online=1"}, [](auto& d) { EXPECT_FALSE(d.offline); }, "online 1"},
      {{"Online=yes"}, [](auto& d) { EXPECT_FALSE(d.offline); }, "online other"},
      {{}, [](auto& d) { EXPECT_FALSE(d.offline); EXPECT_EQ(d.PortNo, 21); EXPECT_EQ(d.DomainID, -1); }, "empty"},
      {{"DynDNSEnable=01"}, [](auto& d) { EXPECT_FALSE(d.DynDNSEnable); }, "leading zero"},
      {{"PortNo=abc"}, [](auto& d) { EXPECT_EQ(d.PortNo, 0); }, "no digits"},
      {{"Store=StoreWhat", "SSLOption=SSLWhat"}, [](auto& d) { EXPECT_EQ(d.storage, 0); EXPECT_EQ(d.sslOption, 0); }, "unknown words"},
      {{"ODBCColumns=" + Join(thirty)}, [](auto& d) { EXPECT_EQ(d.ODBCColumns[1], ""); }, "30 columns"},
      {{"ODBCSource=a|b"}, [](auto& d) { EXPECT_EQ(d.ODBCSource[0], ""); }, "short source"},
      {{"IP="}, [](auto& d) { EXPECT_EQ(d.IP, ""); }, "no value"},
  };
  for (const Case& c : cases) {
    Route(Reply(domain_, kReqGetDomain, 200, c.lines));
    // Fetched inside the loop because each reply may replace the payload and free the one before.
    auto* d = cache_->tree().PayloadAs<RDomainPayload>(domain_, kNodeDomain);
    ASSERT_NE(d, nullptr) << c.what;
    SCOPED_TRACE(c.what);
    c.check(*d);
  }
  // Another code or a node of another type changes nothing.
  const auto* before = cache_->tree().GetPayload(domain_);
  // Code 201 instead of 200, and then a domain reply aimed at a server node. The unchanged pointer
  // shows that the domain's payload wasn't replaced, and the server node must not gain one.
  Route(Reply(domain_, kReqGetDomain, 201, {"PortNo=1"}));
  Route(Reply(server_node_, kReqGetDomain, 200, {"PortNo=1"}));
  EXPECT_EQ(cache_->tree().GetPayload(domain_), before);
  EXPECT_FALSE(cache_->tree().HasPayload(server_node_));
}

// Covers a domain whose sub-nodes are gone when its reply arrives. The reply must build them
// again, give the users node and the domain itself a child expiry one hour ahead, and report the
// children as ready instead of the payload.
TEST_F(PayloadTest, DomainReplyAfterReloadRebuildsSubNodes) {
  // Passing false for unlink keeps the domain node itself, so the reply still finds its target.
  cache_->tree().DeleteChildren(domain_, false);
  // Drops the messages posted so far, so that the last check sees only what this reply caused.
  TakePosted();
  // The final argument 1 comes back as the second value of the posted message; the earlier tests
  // leave it out and get 0 there.
  Route(Reply(domain_, kReqGetDomain, 200, {"PortNo=21"}, 1));
  NamedIds kids;
  cache_->tree().GetChildren(domain_, &kids);
  ASSERT_EQ(kids.size(), 3u) << "no settings node without a connection level";
  EXPECT_EQ(cache_->tree().GetNodeType(kids[0].second), kNodeDomainActivity);
  EXPECT_EQ(cache_->tree().GetNodeType(kids[1].second), kNodeUsers);
  EXPECT_EQ(cache_->tree().Find(kids[1].second)->childrenExpiry, kNow + 3600);
  EXPECT_EQ(cache_->tree().Find(domain_)->childrenExpiry, kNow + 3600);
  EXPECT_EQ(TakePosted(), (std::vector<Posted>{{kMsgChildrenReady, 1, domain_}}));
}

// The first line packs name, address, port, domain ID, store and SSL option. The store goes out as
// storage plus one: 1 is sent as 2 and 2 as 3, while the out-of-range 7 is sent as 1, like storage
// 0. An out-of-range SSL option is sent as 0.
TEST_F(PayloadTest, DomainRequestLines) {
  RDomainPayload d(kNodeDomain, "New");
  d.IP = "0.0.0.0";
  d.storage = 1;
  EXPECT_EQ(DomainLines(d), (Lines{"Domain=New|0.0.0.0|21|-1|2|0", "DynDNSEnable=0", "DynIPName="}));
  d.storage = 7;
  d.sslOption = 9;
  EXPECT_EQ(DomainLines(d)[0], "Domain=New|0.0.0.0|21|-1|1|0");

  // Storage 2 adds the database lines to the three common ones: source, tables, columns and six
  // SQL templates, which makes 3 + 3 + 6 = 12. Template 3 therefore lands at index 6 + 3 = 9.
  d.storage = 2;
  d.sslOption = 2;
  d.ODBCSource = {"dsn", "acct", "pw"};
  const Lines cols = Columns31();
  // Fills the slots in the payload's rotated order, c1 in slot 1 up to c30 in slot 30, with c31
  // going to slot 0 below. The writer has to undo this, so the line reads c1 to c31 again.
  for (int i = 0; i < 30; ++i) d.ODBCColumns[i + 1] = cols[i];
  d.ODBCColumns[0] = cols[30];
  d.sqlTemplates[3] = "DELETE";
  const Lines lines = DomainLines(d);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "Domain=New|0.0.0.0|21|-1|3|2");
  EXPECT_EQ(lines[3], "ODBCSource=dsn|acct|pw");
  EXPECT_EQ(lines[5], "ODBCColumns=" + Join(cols));
  EXPECT_EQ(lines[9], "SQLDelete=DELETE");

  // Written, then read back: every column returns to its slot.
  Lines reply(lines.begin() + 3, lines.end());
  // The first three lines are left out because the request packs the port and its neighbours into
  // one Domain line, whereas a reply carries them under separate keys. The database lines have the
  // same form both ways.
  Route(Reply(domain_, kReqGetDomain, 200, reply));
  auto* back = cache_->tree().PayloadAs<RDomainPayload>(domain_, kNodeDomain);
  EXPECT_EQ(back->ODBCColumns, d.ODBCColumns);
  EXPECT_EQ(back->ODBCSource, d.ODBCSource);
  EXPECT_EQ(back->sqlTemplates, d.sqlTemplates);
}

// A text keeps later equals signs and bars and loses only its trailing blanks. Keys that may
// repeat, such as IPAccess, collect each entry in order, while a repeated single key such as
// Logfile keeps the last value.
TEST_F(PayloadTest, DomainSettingsReadAndWritten) {
  const std::int32_t settings = cache_->tree().CreateNode(domain_, kNodeDomainSettings, "Settings", false);
  Route(Reply(settings, kReqGetDomainSetup, 200,
              {"ReplyHello=Hi = there | friend  ", "EncryptPasswords=true", "Logging=1", "LogFileODBC=1",
               "MaxNrUsers=25", "CacheTTL=x", "IPAccess=a", "IPAccess=b", "IPAccess=c", "IPAccess=d", "IPAccess=e",
               "Logfile=one", "Logfile=two", "LogFileRotation=monthly", "VirPath=v|/x", "Unknown=1"}));
  auto* p = cache_->tree().PayloadAs<RDomainSetupPayload>(settings, kNodeDomainSettings);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->ReplyHello, "Hi = there | friend");
  EXPECT_FALSE(p->EncryptPasswords) << "only 1 is on";
  EXPECT_TRUE(p->Logging);
  EXPECT_TRUE(p->LogFileODBC);
  EXPECT_TRUE(p->AutoHomedir) << "default kept";
  EXPECT_EQ(p->MaxNrUsers, 25);
  EXPECT_EQ(p->CacheTTL, 0);
  EXPECT_EQ(p->IPAccess, (Lines{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(p->Logfile, "two");
  EXPECT_EQ(p->rotation, 3);
  EXPECT_EQ(p->expiry, kNow + 600);
  EXPECT_FALSE(p->local);

  const Lines lines = DomainSetupLines(*p);
  // The terms follow the order of the lines: the switches fill indices 8 to 37, two lines follow
  // at 38 and 39, and seven more end with LogIPDontLog at 46. Then come five IPAccess entries and
  // one VirPath at 47 to 52, with the rotation last at 53. An empty single field still sends its
  // line, but an empty list sends none.
  ASSERT_EQ(lines.size(), 8u + 30 + 2 + 7 + 6 + 1);
  EXPECT_EQ(lines[0], "ReplyHello=Hi = there | friend");
  EXPECT_EQ(lines[8], "NLSTListDirs=0");
  EXPECT_EQ(lines[10], "EncryptPasswords=0");
  EXPECT_EQ(lines[15], "Logging=1");
  EXPECT_EQ(lines[16], "LogSystemMes=1");
  EXPECT_EQ(lines[37], "LogFileODBC=1");
  EXPECT_EQ(lines[38], "MaxNrUsers=25");
  EXPECT_EQ(lines[45], "Logfile=two");
  EXPECT_EQ(lines[46], "LogIPDontLog=");
  EXPECT_EQ(lines[47], "IPAccess=a");
  EXPECT_EQ(lines[52], "VirPath=v|/x");
  EXPECT_EQ(lines.back(), "LogFileRotation=Monthly");
  // A rotation outside the known range is written as None instead of failing.
  p->rotation = 7;
  EXPECT_EQ(DomainSetupLines(*p).back(), "LogFileRotation=None");
  Route(Reply(settings, kReqGetDomainSetup, 200, {"LogFileRotation=Daily", "EncryptPasswords=1"}));
  // The pointer from before the reply may be gone, so the payload is fetched again.
  p = cache_->tree().PayloadAs<RDomainSetupPayload>(settings, kNodeDomainSettings);
  EXPECT_EQ(p->rotation, 0);
  EXPECT_TRUE(p->EncryptPasswords);
}

// Before its reply a fresh payload holds what the server itself uses: each
// switch both programs know starts at the server's default.
TEST(DomainSettingsDefaults, EverySharedSwitchStartsAtTheServersDefault) {
  const RDomainSetupPayload fresh(kNodeDomainSettings, "Settings");
  // Collects the written lines by key. The lookup below respects letter case, so a key spelled
  // differently on the two sides counts as not shared.
  std::map<std::string, std::string> sent;
  for (const std::string& line : DomainSetupLines(fresh)) {
    const std::vector<std::string> kv = SplitKeyValue(line);
    if (kv.size() == 2) sent[kv[0]] = kv[1];
  }
  int shared = 0;
  for (const domain_keys::SwitchKey& k : domain_keys::kSwitches) {
    const auto it = sent.find(k.key);
    if (it == sent.end()) continue;  // DynDNSEnable travels with the domain itself
    ++shared;
    EXPECT_EQ(it->second, k.def ? "1" : "0") << k.key;
  }
  // Without this count the test would pass even if no key matched at all. A switch added to or
  // renamed on either side changes the number and has to be looked at here.
  EXPECT_EQ(shared, 30);
}

// Shows that keys match without regard to letter case (CertEMail fills CertEmail) and that
// DirListMask keeps only the part before the bar. A buffer size without digits reads as 0, while
// the one not sent keeps its default of 8192.
TEST_F(PayloadTest, ServerSettingsReadAndWritten) {
  const std::int32_t settings = cache_->tree().CreateNode(server_node_, kNodeServerSettings, "Settings", false);
  Route(Reply(settings, kReqGetServerSetup, 200,
              {"Security=true", "AntiHammer=1", "SpeedLimitUp=-1", "SocketRcvBuffer=abc", "DirListMask=rwx|r--r--",
               "CertEMail=a@b.example  ", "PASVPortStart=50000", "DirCacheHitRate=40"}));
  auto* p = cache_->tree().PayloadAs<RServerSetupPayload>(settings, kNodeServerSettings);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->Security);
  EXPECT_TRUE(p->AntiHammer);
  EXPECT_EQ(p->SpeedLimitUp, -1);
  EXPECT_EQ(p->SocketRcvBuffer, 0);
  EXPECT_EQ(p->SocketSndBuffer, 8192);
  EXPECT_EQ(p->DirListMask, "rwx");
  EXPECT_EQ(p->CertEmail, "a@b.example");
  EXPECT_EQ(p->PASVPortStart, 50000);
  EXPECT_EQ(p->DirCacheHitRate, 40);
  EXPECT_TRUE(p->SocketKeepAlive);
  EXPECT_TRUE(p->certificate) << "a subject line came";

  const Lines lines = ServerSetupLines(*p);
  ASSERT_EQ(lines.size(), 36u);
  EXPECT_EQ(lines[0], "SpeedLimitUp=-1");
  EXPECT_EQ(lines[20], "Security=0");
  EXPECT_EQ(lines[26], "DirListMask=rwx");
  EXPECT_EQ(lines[27], "PASVPortStart=50000");
  EXPECT_EQ(lines[30], "CertEmail=a@b.example");
  EXPECT_EQ(lines[35], "CertOrgUnit=");
  // The hit rate is read from the server but must not go back in a save.
  for (const std::string& l : lines) EXPECT_EQ(l.find("DirCacheHitRate"), std::string::npos);

  // This reply updates the existing payload in place, so p stays valid. Here the hit rate comes
  // under another key, CacheHitRatio, and overwrites the 40 read earlier.
  Route(Reply(settings, kReqGetDirCacheInfo, 200, {"CacheHitRatio=75", "CacheEntry=3|1|2|0|/pub|anon"}));
  EXPECT_EQ(p->DirCacheHitRate, 75);
  EXPECT_EQ(p->cacheEntries, (Lines{"3|1|2|0|/pub|anon"}));

  // A server without a certificate it can read sends no subject.
  cache_->tree().ClearPayload(settings);
  Route(Reply(settings, kReqGetServerSetup, 200, {"Security=1", "DirListMask=rwxr-xr-x"}));
  p = cache_->tree().PayloadAs<RServerSetupPayload>(settings, kNodeServerSettings);
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->certificate);
}

// Mixes lower-case keys and words with values too big for 32 bits: the expiry 4102444800 exceeds
// 2147483647, and the quotas exceed 4294967295. Reading them through a 32-bit number would break
// the checks.
TEST_F(PayloadTest, UserAccountReadAndWritten) {
  const std::int32_t users = Child(domain_, kNodeUsers);
  const std::int32_t user = cache_->AddNode(users, kNodeUser, "bob", false);
  Route(Reply(user, kReqGetUserSetup, 200,
              {"Password=<<Encrypted>>", "HomeDir=/srv/bob", "LoginMesFile=/etc/motd", "disable=1", "NeedSecure=1",
               "RelPaths=1", "HideHidden=1", "AlwaysAllowLogin=1", "ChangePassword=1", "QuotaEnable=1",
               "MaxUsersLoginPerIP=2", "SpeedLimitUp=100", "SpeedLimitDown=200", "IdleTimeOut=30",
               "SessionTimeOut=3600", "RatioUp=2", "RatioDown=3", "Expire=4102444800", "RatiosCredit=2.5",
               "QuotaCurrent=5000000000", "QuotaMaximum=6000000000", "maintenance=readonly",
               "PasswordType=OTP S/KEY MD5", "Ratios=BytesOverall", "Access=/srv/bob|RLP", "Access=/pub|RL",
               "IPAccess=D|10.*", "Group=staff", "Note=first", "Note=second", "GroupAccess=staff|/x|RL",
               "GroupIPAccess=staff|A|*", "EncryptPasswords=0"}));
  auto* p = cache_->tree().PayloadAs<RUserSetupPayload>(user, kNodeUser);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Password, "<<Encrypted>>");
  EXPECT_EQ(p->LoginMesFile, "/etc/motd");
  EXPECT_TRUE(p->Disable && p->NeedSecure && p->RelPaths && p->HideHidden && p->AlwaysAllowLogin &&
              p->ChangePassword && p->QuotaEnable);
  EXPECT_FALSE(p->EncryptPasswords);
  EXPECT_EQ(p->MaxNrUsers, -1) << "absent: default";
  EXPECT_EQ(p->SessionTimeOut, 3600);
  EXPECT_EQ(p->Expire, 4102444800) << "past 2038";
  EXPECT_FLOAT_EQ(p->RatiosCredit, 2.5f);
  EXPECT_EQ(p->QuotaCurrent, 5000000000);
  EXPECT_EQ(p->Maintenance, 4);
  EXPECT_EQ(p->PasswordType, 2);
  EXPECT_EQ(p->Ratios, 4);
  EXPECT_EQ(p->Access, (Lines{"/srv/bob|RLP", "/pub|RL"}));
  EXPECT_EQ(p->Note, (Lines{"first", "second"}));
  EXPECT_EQ(p->GroupIPAccess, (Lines{"staff|A|*"}));
  EXPECT_EQ(cache_->tree().GetNodeEnabled(user), 0) << "disabled account shows so";

  // Setting oldName adds the OldUser line in front. The credit and the quota used must be changed
  // as well, because unchanged figures aren't written and the indices after them would move up.
  p->oldName = "robert";
  p->RatiosCredit = 3.5f;
  p->QuotaCurrent = 4000000000;
  const Lines lines = UserSetupLines(*p);
  // OldUser and User come first, then 25 settings at indices 2 to 26, two Access entries, one
  // IPAccess, one Group and two Notes, 33 in all. EncryptPasswords and the group access lists are
  // read but not written, which the loop below checks.
  ASSERT_EQ(lines.size(), 2u + 25 + 2 + 1 + 1 + 2);
  EXPECT_EQ(lines[0], "OldUser=robert");
  EXPECT_EQ(lines[1], "User=bob");
  EXPECT_EQ(lines[2], "Password=<<Encrypted>>");
  EXPECT_EQ(lines[5], "Disable=1");
  EXPECT_EQ(lines[6], "RelPaths=1");
  EXPECT_EQ(lines[18], "Expire=4102444800");
  EXPECT_EQ(lines[21], "RatiosCredit=3.5");
  EXPECT_EQ(lines[22], "QuotaCurrent=4000000000");
  EXPECT_EQ(lines[23], "QuotaMaximum=6000000000");
  EXPECT_EQ(lines[24], "Maintenance=ReadOnly");
  EXPECT_EQ(lines[25], "PasswordType=OTP S/KEY MD5");
  EXPECT_EQ(lines[26], "Ratios=BytesOverall");
  EXPECT_EQ(lines[27], "Access=/srv/bob|RLP");
  EXPECT_EQ(lines[30], "Group=staff");
  EXPECT_EQ(lines.back(), "Note=second");
  for (const std::string& l : lines) {
    EXPECT_NE(l.rfind("EncryptPasswords", 0), 0u) << l;
    EXPECT_NE(l.rfind("GroupAccess", 0), 0u) << l;
  }

  // Unknown words leave defaults; a fresh account sends every setting but
  // the booked figures, which start at 0 on the server too.
  Route(Reply(user, kReqGetUserSetup, 200, {"Maintenance=Boss", "Disable=true", "Ratios=Lots"}));
  // The idle time is back at its default 600 although the first reply set 30, so nothing carries
  // over from the earlier payload.
  p = cache_->tree().PayloadAs<RUserSetupPayload>(user, kNodeUser);
  EXPECT_EQ(p->Maintenance, 0);
  EXPECT_EQ(p->Ratios, 0);
  EXPECT_EQ(p->IdleTimeOut, 600);
  EXPECT_TRUE(p->EncryptPasswords);
  EXPECT_EQ(cache_->tree().GetNodeEnabled(user), 1);
  // One User line plus the 25 settings without the two booked figures makes 24; there is no
  // OldUser line because the fresh payload has no old name.
  EXPECT_EQ(UserSetupLines(*p).size(), 24u);
  EXPECT_EQ(UserSetupLines(RUserSetupPayload(kNodeUser, "new")).size(), 24u);
}

// Sessions book quota used and ratio credit while the page is open, on this
// server or on another sharing its store: a save carries a figure only when
// the administrator changed it, and once the server took it, no longer.
TEST_F(PayloadTest, BookedFiguresGoOnlyWhenChanged) {
  const std::int32_t user = cache_->AddNode(Child(domain_, kNodeUsers), kNodeUser, "bob", false);
  // Reads the account anew for each case, so that a change made in one case can't leak into the
  // next and the stored figures are the same each time.
  const auto read = [&] {
    Route(Reply(user, kReqGetUserSetup, 200,
                {"QuotaEnable=1", "QuotaCurrent=734003201", "QuotaMaximum=9000000000", "Ratios=BytesOverall",
                 "RatiosCredit=2097152.500000"}));
    return cache_->tree().PayloadAs<RUserSetupPayload>(user, kNodeUser);
  };
  // Keeps only the two booked figures, in the order they are written: the credit comes before the
  // quota used.
  const auto figures = [](const RUserSetupPayload& p) {
    Lines sent;
    for (const std::string& line : UserSetupLines(p))
      if (line.starts_with("QuotaCurrent=") || line.starts_with("RatiosCredit=")) sent.push_back(line);
    return sent;
  };
  // The figures are compared by value with what the server last held, so a figure changed and put
  // back isn't sent. The credit 2097152.5 plus 1 is exact in a float, where steps at this size are
  // 0.25, and the text must keep all eight digits: 2097153.5.
  const struct {
    const char* what;
    std::function<void(RUserSetupPayload&)> change;
    Lines sent;
  } cases[] = {
      {"other fields", [](RUserSetupPayload& p) {
         p.Note = {"n"};
         p.QuotaMaximum = 1;
         p.Ratios = 2;
       }, {}},
      {"quota used reset", [](RUserSetupPayload& p) { p.QuotaCurrent = 0; }, {"QuotaCurrent=0"}},
      {"credit by one byte", [](RUserSetupPayload& p) { p.RatiosCredit += 1; }, {"RatiosCredit=2097153.5"}},
      {"both", [](RUserSetupPayload& p) {
         p.QuotaCurrent = 5;
         p.RatiosCredit = 0;
       },
       {"RatiosCredit=0", "QuotaCurrent=5"}},
      {"changed and put back", [](RUserSetupPayload& p) {
         p.QuotaCurrent = 0;
         p.QuotaCurrent = 734003201;
       }, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RUserSetupPayload* p = read();
    ASSERT_NE(p, nullptr);
    c.change(*p);
    EXPECT_EQ(figures(*p), c.sent);
  }

  // A refused save leaves the change to be sent again; a save the server
  // took makes it the stored figure.
  RUserSetupPayload* p = read();
  p->QuotaCurrent = 0;
  Route(Reply(user, kReqSetUserSetup, 550, {"User settings not saved"}));
  EXPECT_EQ(figures(*p), Lines{"QuotaCurrent=0"});
  Route(Reply(user, kReqSetUserSetup, 200, {"User=bob", "User settings saved"}));
  EXPECT_EQ(figures(*p), Lines{});
  EXPECT_EQ(p->QuotaCurrent, 0);
  p->QuotaCurrent = 734003201;
  EXPECT_EQ(figures(*p), Lines{"QuotaCurrent=734003201"}) << "the read figure is no longer the stored one";
}

// Whole numbers are written without a decimal point, and a million without an exponent.
TEST_F(PayloadTest, CreditNumberForms) {
  for (auto [credit, text] : std::vector<std::pair<float, const char*>>{{0, "0"}, {2.5f, "2.5"}, {-1, "-1"}, {1e6f, "1000000"}})
    EXPECT_EQ(FormatCredit(credit), text);
}

// A group without entries sends just its name line. Otherwise the lines follow a fixed order,
// whatever the order of the reply, and the entries of one list keep theirs.
TEST_F(PayloadTest, GroupReadAndWritten) {
  const std::int32_t groups = Child(domain_, kNodeGroups);
  const std::int32_t group = cache_->AddNode(groups, kNodeGroup, "staff", false);
  Route(Reply(group, kReqGetGroupSetup, 200, {"Group=staff"}));
  auto* p = cache_->tree().PayloadAs<RGroupSetupPayload>(group, kNodeGroup);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->Access.empty() && p->IPAccess.empty() && p->Note.empty());
  EXPECT_EQ(GroupSetupLines(*p), (Lines{"Group=staff"}));

  Route(Reply(group, kReqGetGroupSetup, 200,
              {"IPAccess=A|*", "Access=/x|RL", "Note=a", "Note=b", "Note=c", "Group=staff"}));
  p = cache_->tree().PayloadAs<RGroupSetupPayload>(group, kNodeGroup);
  p->oldName = "crew";
  EXPECT_EQ(GroupSetupLines(*p),
            (Lines{"OldGroup=crew", "Group=staff", "Access=/x|RL", "IPAccess=A|*", "Note=a", "Note=b", "Note=c"}));
}

// Accounts are numbered in the order they are written, so the named account is 2 after an
// anonymous one and 1 when it stands alone. An empty address is sent as 0.0.0.0. Privilege 2 adds
// a Maintenance line for the named account, and privilege 4 adds none.
TEST_F(PayloadTest, WizardRequests) {
  struct Case {
    bool anonymous, named;
    std::uint8_t privilege;
    std::string address;
    Lines expected;
  };
  const Case cases[] = {
      {true, true, 2, "",
       {"IP=0.0.0.0", "Domain=Wizard Generated Domain", "User=1|Anonymous", "RelPaths=1|1", "HomeDir=1|/srv/pub",
        "Access=1|/srv/pub|RLP", "User=2|New Account", "Password=2|pw", "HomeDir=2|/srv/me", "RelPaths=2|0",
        "Access=2|/srv/me|RLPWAMCD", "Maintenance=2|Group"}},
      {false, true, 4, "10.1.1.1",
       {"IP=10.1.1.1", "Domain=Wizard Generated Domain", "User=1|New Account", "Password=1|pw",
        "HomeDir=1|/srv/me", "RelPaths=1|0", "Access=1|/srv/me|RLPWAMCD"}},
      {false, false, 0, "", {"IP=0.0.0.0", "Domain=Wizard Generated Domain"}},
  };
  for (const Case& c : cases) {
    RMWizPayload p(kNodeWizard, "Wizard");
    p.anonymous = c.anonymous;
    p.named = c.named;
    p.privilege = c.privilege;
    p.address = c.address;
    // Both homes and the password are filled in for each case, so the cases also show that data of
    // an account not chosen stays out of the request.
    p.anonymousHome = "/srv/pub";
    p.namedHome = "/srv/me";
    p.password = "pw";
    EXPECT_EQ(MasterWizardLines(p), c.expected);
  }
}

TEST_F(PayloadTest, SavingDomainSettingsCarriesEncryptionIntoLoadedAccounts) {
  // Uses the settings node if the domain already has one and creates it otherwise, which avoids a
  // second settings node under the same domain.
  const std::int32_t settings = Child(domain_, kNodeDomainSettings) != 0
                                    ? Child(domain_, kNodeDomainSettings)
                                    : cache_->tree().CreateNode(domain_, kNodeDomainSettings, "Settings", false);
  const std::int32_t users = Child(domain_, kNodeUsers);
  // The last argument decides whether the new node starts with a payload: this one does, the next
  // doesn't. A fresh account has EncryptPasswords on, so finding it off below proves that the save
  // changed it. The account without a payload must not be given one.
  const std::int32_t loaded = cache_->AddNode(users, kNodeUser, "a", true);
  const std::int32_t bare = cache_->AddNode(users, kNodeUser, "b", false);
  Route(Reply(settings, kReqGetDomainSetup, 200, {"EncryptPasswords=0"}));
  cache_->SaveNode(settings);  // no connection can be made: the spread happens at once all the same
  EXPECT_FALSE(cache_->tree().PayloadAs<RUserSetupPayload>(loaded, kNodeUser)->EncryptPasswords);
  EXPECT_FALSE(cache_->tree().HasPayload(bare));
}

}  // namespace
