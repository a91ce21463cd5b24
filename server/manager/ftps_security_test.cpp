#include "server/manager/ftps_security.h"

#include <gtest/gtest.h>

#include <string>

#include "server/manager/ftps_security_test_fixture.h"

namespace {

using namespace std::string_literals;

class SecurityTest : public SecurityFixture {};

TEST_F(SecurityTest, FirstRequestBuildsTheDomainRules) {
  DomainSettings().LogIPDontLog = "10.0.0.1||10.0.0.2";
  DomainSettings().SignOn = "Welcome";
  store_.AddDomain(5, RDomainSettings{});
  store_.domains[5].settings.reset();  // cannot be read
  EXPECT_EQ(Security().FindDomain(kDomain), nullptr);

  RSecRequestStr request = Request(kSecSignOnMes, "", "");
  Security().HandleRequest(request);
  EXPECT_EQ(request.Result, 1);
  EXPECT_EQ(RequestText(request), "Welcome");
  EXPECT_FALSE(Security().rebuildPending());
  const RDomSecInfo* domain = Security().FindDomain(kDomain);
  ASSERT_NE(domain, nullptr);
  EXPECT_EQ(domain->UnloggedAddresses, (std::vector<std::string>{"10.0.0.1", "", "10.0.0.2"}));
  EXPECT_EQ(domain->PortNo, 21);
  // A domain whose settings cannot be read has no record: nobody may connect.
  EXPECT_EQ(Security().FindDomain(5), nullptr);
  EXPECT_EQ(Ask(kSecIPAccess, "", "10.0.0.9\0"s, 5), 0);
}

TEST_F(SecurityTest, ChangesCountFromTheNextRequestOrTick) {
  store_.AddUser("joe", kDomain).HomeDir = "C:\\home";
  EXPECT_EQ(Ask(kSecHomeDir, "JOE", ""), 1);
  DomainSettings().SignOn = "Changed";
  store_.users["JOE|3"].HomeDir = "C:\\other";
  EXPECT_EQ(Security().userCache().size(), 1u);
  Security().OnTimer();  // the rebuild empties the cache
  EXPECT_EQ(Security().userCache().size(), 0u);
  EXPECT_FALSE(Security().rebuildPending());
  EXPECT_EQ(Security().FindDomain(kDomain)->SignOn, "Changed");
}

TEST_F(SecurityTest, SecuritySwitchTakesEffectAtOnce) {
  store_.AddUser("joe", kDomain).Access = {"C:\\ftp|R"};
  store_.server.Security = false;
  RSecRequestStr request = Request(kSecWriteFile, "JOE", "C:\\ftp\\a.txt");
  request.Result = 1;  // the preset stands while security is off
  Security().HandleRequest(request);
  EXPECT_EQ(request.Result, 1);
  EXPECT_FALSE(Security().securityOn());

  store_.server.Security = true;
  store_.Changed();
  request = Request(kSecWriteFile, "JOE", "C:\\ftp\\a.txt");
  request.Result = 1;
  Security().HandleRequest(request);
  EXPECT_EQ(request.Result, 0);

  // Without a store nothing is granted.
  storeGone_ = true;
  request.Result = 1;
  Security().HandleRequest(request);
  EXPECT_EQ(request.Result, 0);
}

TEST_F(SecurityTest, AccountValueQuestions) {
  RUserSettings& joe = store_.AddUser("joe", kDomain);
  joe.HideHidden = true;
  joe.MaxUsersLoginPerIP = 1;
  joe.TimeOut = 600;
  joe.SessionTimeOut = 59;
  joe.MaxNrUsers = 0;
  joe.SpeedLimitUp = 100;
  joe.Maintenance = MaintenanceLevel::Domain;
  joe.LoginMesFile = "C:\\msg.txt";
  joe.Ratio = RatioType::BytesOverall;
  joe.RatioUp = 3;
  joe.RatioDown = 2;
  RUserSettings& ann = store_.AddUser("ann", kDomain);
  ann.MaxUsersLoginPerIP = 2;
  ann.MaxNrUsers = -1;
  ann.Disabled = true;
  ann.HomeDir = "C:\\ann";
  store_.AddUser("anonymous", kDomain) = ann;

  struct Case {
    int type;
    const char* user;
    int result;
    std::string data;  // the answer's text, or data[0] for options
  };
  const Case cases[] = {
      {kSecHideHidden, "JOE", 1, "\x01"},
      {kSecRelPaths, "JOE", 0, ""},
      {kSecOneLoginPerIP, "JOE", 1, "\x01"},
      {kSecOneLoginPerIP, "ANN", 0, ""},
      {kSecMaxLoginPerIP, "JOE", 1, "1"},
      {kSecMaxLoginPerIP, "ANN", 1, "2"},
      {kSecTimeOut, "JOE", 1, "10"},
      {kSecSessionTimeOut, "JOE", 1, "0"},
      {kSecMaxUsers, "JOE", 1, "0"},
      {kSecMaxUsers, "ANN", 0, "question"},
      {kSecSpeedLimit, "JOE", 1, "100|0"},
      {kSecSpeedLimit, "ANN", 0, "question"},
      {kSecMaintenanceLevel, "JOE", 1, "DOMAIN"},
      {kSecMaintenanceLevel, "ANN", 0, "question"},
      {kSecLoginMesFile, "JOE", 1, "C:\\msg.txt"},
      {kSecHomeDir, "ANN", 1, "C:\\ann"},  // disabled, but not anonymous
      {kSecHomeDir, "ANONYMOUS", 0, "question"},
      {kSecRatioType, "JOE", 1, "BytesOverall"},
      {kSecRatioUp, "JOE", 1, "3"},
      {kSecRatioDown, "JOE", 1, "2"},
      {kSecRatioType, "ANN", 0, "question"},
      {kSecRatioCredit, "JOE", 1, "0.000000"},
      {kSecQuotaMax, "JOE", 0, "question"},
      {kSecHomeDir, "NOBODY", 0, "question"},
  };
  for (const Case& c : cases) {
    RSecRequestStr request = Request(c.type, c.user, "question");
    Security().HandleRequest(request);
    EXPECT_EQ(request.Result, c.result) << c.type << " " << c.user;
    if (c.data.size() == 1 && c.data[0] == 1) {
      EXPECT_EQ(request.Data[0], 1) << c.type << " " << c.user;
    } else if (!c.data.empty()) {
      EXPECT_EQ(RequestText(request), c.data) << c.type << " " << c.user;
    }
  }
  EXPECT_TRUE(store_.writes.empty());  // reading the credit writes nothing
}

TEST_F(SecurityTest, QuotaChanges) {
  RUserSettings& joe = store_.AddUser("joe", kDomain);
  joe.QuotaOn = true;
  joe.QuotaMaximum = 5000;
  joe.QuotaCurrent = 4000;
  struct Case {
    const char* change;
    int result;
    const char* answer;
  };
  const Case cases[] = {
      {"0", 1, "4000"},
      {"-1001", 0, "-1001"},  // does not fit: unchanged
      {"-1000", 1, "5000"},
      {"-9223372036854775808", 0, "-9223372036854775808"},
      {"1", 1, "4999"},
      {"999999", 1, "0"},
      {"junk", 1, "0"},
  };
  for (const Case& c : cases) {
    RSecRequestStr request = Request(kSecQuotaChange, "JOE", c.change);
    Security().HandleRequest(request);
    EXPECT_EQ(request.Result, c.result) << c.change;
    EXPECT_EQ(RequestText(request), c.answer) << c.change;
  }
  // The store books the changes (bytes added to the figure).
  EXPECT_EQ(store_.writes,
            (std::vector<std::string>{"quota JOE|3 1000", "quota JOE|3 -1", "quota JOE|3 -999999"}));
  RSecRequestStr request = Request(kSecQuotaMax, "JOE", "");
  Security().HandleRequest(request);
  EXPECT_EQ(RequestText(request), "5000");
}

// Another server sharing the store books onto the same account: a change
// is booked as a change, and the cached account takes the figure as
// stored, so neither server's bookings are lost.
TEST_F(SecurityTest, BookedFiguresTakeWhatTheStoreHolds) {
  RUserSettings& joe = store_.AddUser("joe", kDomain);
  joe.QuotaOn = true;
  joe.QuotaMaximum = 100000;
  joe.Ratio = RatioType::BytesOverall;
  auto answer = [this](int type, const char* data) {
    RSecRequestStr request = Request(type, "JOE", data);
    Security().HandleRequest(request);
    return std::string(RequestText(request));
  };
  EXPECT_EQ(answer(kSecQuotaChange, "0"), "0");  // cached from here on
  EXPECT_EQ(answer(kSecRatioCredit, "0"), "0.000000");
  const struct {
    const char* what;
    int type;
    const char* change;
    std::int64_t otherQuota;   // what the other server books first
    float otherCredit;
    const char* answer;
  } cases[] = {
      {"quota used", kSecQuotaChange, "-600", 1000, 0, "1600"},
      {"freed beyond what this cache believed", kSecQuotaChange, "1900", 500, 0, "200"},
      {"never below 0", kSecQuotaChange, "999", -150, 0, "0"},
      {"credit earned", kSecRatioCredit, "300", 0, 50, "350.000000"},
      {"credit spent", kSecRatioCredit, "-100", 0, 25, "275.000000"},
  };
  for (const auto& c : cases) {
    store_.users["JOE|3"].QuotaCurrent += c.otherQuota;
    store_.users["JOE|3"].RatiosCredit += c.otherCredit;
    EXPECT_EQ(answer(c.type, c.change), c.answer) << c.what;
    EXPECT_EQ(answer(c.type, "0"), c.answer) << c.what << ": the cache took it";
  }
}

// A booking the store refuses (its file cannot be written) is refused to
// the session too, and the cache keeps what the store holds: no later
// answer shows a figure that was never stored.
TEST_F(SecurityTest, RefusedBookingsAreRefusedAndLeaveTheFigures) {
  RUserSettings& joe = store_.AddUser("joe", kDomain);
  joe.QuotaOn = true;
  joe.QuotaMaximum = 100000;
  joe.QuotaCurrent = 1000;
  joe.Ratio = RatioType::BytesOverall;
  joe.RatiosCredit = 500;
  const struct {
    int type;
    const char* change;
    const char* stored;
  } cases[] = {
      {kSecQuotaChange, "-600", "1000"},
      {kSecQuotaChange, "400", "1000"},
      {kSecRatioCredit, "-100", "500.000000"},
      {kSecRatioCredit, "300", "500.000000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.change));
    store_.failWrites = true;
    EXPECT_EQ(Ask(c.type, "JOE", c.change), 0);
    store_.failWrites = false;
    RSecRequestStr request = Request(c.type, "JOE", "0");
    Security().HandleRequest(request);
    EXPECT_EQ(RequestText(request), c.stored);
  }
  EXPECT_TRUE(store_.writes.empty());
}

TEST_F(SecurityTest, RatioCreditAndFreePaths) {
  RUserSettings& joe = store_.AddUser("joe", kDomain);
  joe.Ratio = RatioType::FilesPerSession;
  joe.RatiosCredit = 1.5f;
  RSecRequestStr request = Request(kSecRatioCredit, "JOE", "2.25");
  Security().HandleRequest(request);
  EXPECT_EQ(RequestText(request), "3.750000");
  EXPECT_EQ(store_.writes, (std::vector<std::string>{"credit JOE|3 " + std::to_string(2.25f)}));

  DomainSettings().RatioFree = {"*.nfo", "C:\\ftp\\free\\*"};
  struct Case {
    const char* path;
    int result;
  };
  const Case cases[] = {
      {"C:\\ftp\\x\\README.NFO", 1},
      {"readme.nfo", 0},  // no '\': no last component to compare
      {"C:\\ftp\\free\\big.iso", 1},
      {"C:\\ftp\\paid\\big.iso", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(kSecRatioFree, "JOE", c.path), c.result) << c.path;
}

TEST_F(SecurityTest, SignOnAndOffMessages) {
  DomainSettings().SignOff = std::string(3000, 'x');
  RSecRequestStr request = Request(kSecSignOffMes, "", "");
  Security().HandleRequest(request);
  EXPECT_EQ(request.Result, 1);
  EXPECT_EQ(RequestText(request).size(), kSecDataSize - 1);
  request = Request(kSecSignOnMes, "", "");
  request.Data[kSecDefaultMark] = 5;
  Security().HandleRequest(request);
  EXPECT_EQ(request.Result, 0);
  EXPECT_EQ(request.Data[kSecDefaultMark], 0);
}

TEST_F(SecurityTest, ConnectionAndLoginAddressChecks) {
  DomainSettings().IPAccess = {"D|10.0.0.5", "A|10.0.*.*"};
  DomainSettings().LogIPDontLog = "10.0.0.7|192.168.*.*";
  RUserSettings& joe = store_.AddUser("joe", kDomain);
  joe.IPAccess = {"A|172.16.*.*"};
  store_.AddGroup("staff", kDomain).IPAccess = {"D|*"};
  store_.memberOf["JOE|3"] = {"staff"};
  store_.AddUser("free", kDomain);

  struct Case {
    int type;
    const char* user;
    std::string data;
    int result;
    int mark;
  };
  const Case cases[] = {
      {kSecIPAccess, "", "10.0.0.5\0"s, 0, 0},
      {kSecIPAccess, "", "10.0.3.7\0"s, 1, 0},
      {kSecIPAccess, "", "11.0.0.1\0"s, 0, 0},
      {kSecIPAccess, "JOE", "172.16.9.9\0"s, 1, 0},
      {kSecIPAccess, "JOE", "10.0.3.7\0"s, 0, 0},  // the group's rule denies
      {kSecIPAccess, "FREE", "1.2.3.4\0"s, 1, 1},   // no rules: allowed by default
      {kSecIPAccess, "NOBODY", "1.2.3.4\0"s, 1, 1},
      {kSecLogClientIP, "", "10.0.0.7\0"s, 0, 0},
      {kSecLogClientIP, "", "192.168.4.4\0"s, 0, 0},
      {kSecLogClientIP, "", "10.0.0.8\0"s, 1, 0},
      {kSecLogClientIP, "", "10.0.0.8\0"s, 1, 0},
  };
  for (const Case& c : cases) {
    RSecRequestStr request = Request(c.type, c.user, c.data);
    Security().HandleRequest(request);
    EXPECT_EQ(request.Result, c.result) << c.type << " " << c.user << " " << c.data.c_str();
    EXPECT_EQ(request.Data[kSecDefaultMark], c.mark) << c.type << " " << c.user << " " << c.data.c_str();
  }

  // A domain without rules: everyone connects, every address is logged, by default.
  store_.AddDomain(4, RDomainSettings{});
  RSecRequestStr request = Request(kSecIPAccess, "", "1.2.3.4\0"s, 4);
  Security().HandleRequest(request);
  EXPECT_EQ(request.Result, 1);
  EXPECT_EQ(request.Data[kSecDefaultMark], 1);
  request = Request(kSecLogClientIP, "", "1.2.3.4\0"s, 4);
  Security().HandleRequest(request);
  EXPECT_EQ(request.Result, 1);
  EXPECT_EQ(request.Data[kSecDefaultMark], 1);
}

// Each security layer keeps its own host-name flag: a second server in the
// same process starts without the first one's.
TEST_F(SecurityTest, HostNameRuleFlagBelongsToOneSecurityLayer) {
  DomainSettings().IPAccess = {"D|*.example.org", "A|*"};
  FakeSecurityStore otherStore{&now_};
  otherStore.AddDomain(kDomain, RDomainSettings{});
  RFTPSSecurity::Options options;
  options.store = [&otherStore]() -> SecurityStore* { return &otherStore; };
  options.now = [this] { return now_; };
  options.log = [](int, const std::string&, int) {};
  RFTPSSecurity other(std::move(options));

  EXPECT_FALSE(Security().HostNameRulesSeen());
  EXPECT_EQ(Ask(kSecIPAccess, "", "10.0.0.5\0"s), 1);
  EXPECT_TRUE(Security().HostNameRulesSeen());
  EXPECT_FALSE(other.HostNameRulesSeen());
  RSecRequestStr request = Request(kSecIPAccess, "", "10.0.0.5\0"s);
  other.HandleRequest(request);
  EXPECT_EQ(request.Result, 1);
  EXPECT_FALSE(other.HostNameRulesSeen());
}

TEST_F(SecurityTest, PathQuestionsUseTheMergedRules) {
  RUserSettings& joe = store_.AddUser("joe", kDomain);
  joe.Access = {"C:\\ftp|R"};
  store_.AddGroup("staff", kDomain).Access = {"C:\\ftp|RW", "C:\\pub|RW"};
  store_.memberOf["JOE|3"] = {"staff"};
  EXPECT_EQ(Ask(kSecReadFile, "JOE", "C:\\ftp\\a.txt"), 1);
  EXPECT_EQ(Ask(kSecWriteFile, "JOE", "C:\\ftp\\a.txt"), 0);  // own rule first
  EXPECT_EQ(Ask(kSecWriteFile, "JOE", "C:\\pub\\a.txt"), 1);  // the group's
  EXPECT_EQ(Ask(kSecReadFile, "NOBODY", "C:\\pub\\a.txt"), 0);
  // Where a host link leads is held to the same rules, walked from a copy.
  const RSecurityService::PathRuleTest write = Security().RuleTest("JOE", kDomain, 1u << kSecWriteFile, false);
  ASSERT_TRUE(write);
  std::string refusing;
  EXPECT_FALSE(write("C:\\ftp\\a.txt", &refusing));
  EXPECT_EQ(refusing, "C:\\ftp|R");  // the account's own rule decides, and lacks W
  EXPECT_TRUE(write("C:\\pub\\a.txt", nullptr));
  EXPECT_FALSE(Security().RuleTest("NOBODY", kDomain, 1u << kSecReadFile, false)("C:\\pub\\a.txt", &refusing));
  EXPECT_EQ(refusing, "");  // no rule applies
  store_.server.Security = false;
  store_.Changed();
  EXPECT_FALSE(Security().RuleTest("JOE", kDomain, 1u << kSecWriteFile, false));  // rules decide nothing
  EXPECT_TRUE(write("C:\\pub\\a.txt", nullptr));
}

// A folder's own right is one question: asked of the path as a folder,
// the parent's rule and the folder's own rule answer together, whatever
// the host holds (here no such folder: asked as the host has it, the walk
// at the parent alone decides).
TEST_F(SecurityTest, AFoldersOwnRightIsAskedAsAFolder) {
  store_.AddUser("joe", kDomain).Access = {"C:\\ftp\\carol|RL", "C:\\ftp\\eve|RWAMLD", "C:\\ftp|RWAMLCDP"};
  const struct {
    const char* path;
    std::uint8_t type;
    int asFolder;
    int asHostHas;
  } rows[] = {
      {"C:\\ftp\\carol", kSecDeleteDir, 0, 1},
      {"C:\\ftp\\carol", kSecCreateDir, 0, 1},
      {"C:\\ftp\\eve", kSecDeleteDir, 1, 1},
      {"C:\\ftp\\eve", kSecCreateDir, 0, 1},
      {"C:\\ftp\\pub", kSecDeleteDir, 1, 1},
      {"C:\\ftp\\carol", kSecListDir, 1, 1},
      {"C:\\other", kSecDeleteDir, 0, 0},
  };
  for (const auto& row : rows) {
    RSecRequestStr request = Request(row.type, "joe", row.path);
    Security().HandlePathRequest(request, RPathTaken::kAsFolder);
    EXPECT_EQ(request.Result, row.asFolder) << row.path << " type " << int(row.type);
    EXPECT_EQ(Ask(row.type, "joe", row.path), row.asHostHas) << row.path << " type " << int(row.type);
  }
  // Outside a session (a listing's question) only rules naming the path answer.
  RSecRequestStr listing = Request(kSecDeleteDir, "joe", "C:\\ftp\\eve", kDomain, kNoSession);
  Security().HandlePathRequest(listing, RPathTaken::kAsFolder);
  EXPECT_EQ(listing.Result, 1);
}

}  // namespace
