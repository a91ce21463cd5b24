/*
 * Sends GETDOMAINSETUP and SETDOMAINSETUP requests through Ask as callers of different levels,
 * compares the reply lines, and then looks at what the hub stores. One table of defaults feeds
 * both the expected fresh reply and the set of changed values, so its order is the reply order
 * under test. DomainSetupTest covers values, lists, addressing and failed writes; DomainPathTest
 * adds accounts and a drive table to see where a Domain administrator may point a path. Tests that
 * read the stores anew drop client_ before they call Hub().
 */
#include "server/admin/domain_setup_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/scoped_drive_table.h"
#include "server/admin/admin_test_support.h"
#include "server/admin/domain_test_support.h"
#include "server/settings/hub_hooks.h"

namespace {

using L = MaintenanceLevel;
using Lines = std::vector<std::string>;

using namespace domain_replies;

// The 48 lines every reply carries, with what a domain without stored
// settings shows, in the order of the reply.
const std::vector<std::pair<std::string, std::string>> kDefaults = {
    {"ReplyHello", "Velto FTP Server v5.2 for WinSock ready..."},
    {"ReplyHelp", "Direct comments or bugs to postmaster@localhost."},
    {"ReplyNoAnon", "Sorry, no ANONYMOUS access allowed."},
    {"ReplyNoCredit", "Sorry, insufficient credit for download - upload first."},
    {"ReplySYST", "UNIX Type: L8"},
    {"ReplyTooMany", "Too many users - please try again later."},
    {"ReplyDown", "Server is going down - please try again later."},
    {"ReplyOffline", "Server is temporarily unavailable - please try again later."},
    {"IPPassive", ""},
    {"SignOnFile", ""},
    {"SignOffFile", ""},
    {"DirChangeMesFile", ""},
    {"DirChangeMesFile2", ""},
    {"LogIPDontLog", ""},
    {"Logfile", ""},
    {"Logging", "0"},
    {"LogSystemMes", "1"},
    {"LogSecurityMes", "1"},
    {"LogGETs", "1"},
    {"LogPUTs", "1"},
    {"LogIPNames", "0"},
    {"LogFTPCommands", "0"},
    {"LogFTPReplies", "0"},
    {"LogWinSock", "0"},
    {"LogAccessDLL", "0"},
    {"LogMaintenance", "0"},
    {"LogODBC", "0"},
    {"LogFileSystemMes", "1"},
    {"LogFileSecurityMes", "1"},
    {"LogFileGETs", "1"},
    {"LogFilePUTs", "1"},
    {"LogFileIPNames", "0"},
    {"LogFileFTPCommands", "0"},
    {"LogFileFTPReplies", "0"},
    {"LogFileWinSock", "0"},
    {"LogFileAccessDLL", "0"},
    {"LogFileMaintenance", "0"},
    {"LogFileODBC", "0"},
    {"MaxNrUsers", "-1"},
    {"CacheTTL", "36000"},
    {"URLDecode", "0"},
    {"MDTMCanChange", "1"},
    {"MDTMPastOnly", "0"},
    {"EnablePassive", "1"},
    {"NLSTListDirs", "0"},
    {"AutoHomedir", "1"},
    {"EncryptPasswords", "1"},
    {"LogFileRotation", "None"},
};

// Every key with another value than its default, the lists with two
// entries each, in the order of the reply.
Lines Changed() {
  // Only the reply texts and the 0/1 switches can be derived from kDefaults: the loop yields 8
  // texts and 30 switches, and the other keys are put in at fixed places afterwards. With 48 keys
  // and 8 list entries the result has 56 lines. Their order must be exactly that of the reply,
  // since the round-trip test compares whole replies.
  Lines pairs;
  for (const auto& [key, value] : kDefaults) {
    // A switch is known by a default of 0 or 1, so MaxNrUsers with -1 and CacheTTL with 36000 fall
    // through here. A new numeric key with a default of 0 or 1 would be flipped like a switch.
    if (key.starts_with("Reply")) pairs.push_back(key + "=Own " + key);
    else if (value == "0" || value == "1") pairs.push_back(key + "=" + (value == "0" ? "1" : "0"));
  }
  const Lines texts = {"IPPassive=192.0.2.7",
                       "SignOnFile=C:\\msg\\on.txt",
                       "SignOffFile=C:\\msg\\off.txt",
                       "DirChangeMesFile=.message",
                       "DirChangeMesFile2=C:\\msg\\dir.txt",
                       "LogIPDontLog=10.0.0.*",
                       "Logfile=C:\\logs\\%Y%m%d.log"};
  pairs.insert(pairs.begin() + 8, texts.begin(), texts.end());
  // 8 reply texts, 7 text values and the 23 switches from Logging to LogFileODBC give position 38,
  // just before URLDecode. It holds only once the texts are in, and the 23 must follow when a log
  // switch is added to kDefaults.
  const std::size_t numbers = 8 + texts.size() + 23;  // after the log switches
  pairs.insert(pairs.begin() + numbers, {"MaxNrUsers=25", "CacheTTL=600"});
  pairs.push_back("LogFileRotation=Weekly");
  for (const char* line : {"RatioFree=*.txt", "RatioFree=C:\\pub\\free\\*", "IPAccess=D|10.0.0.1", "IPAccess=A|*",
                           "VirPath=C:\\data|C:\\ftp|data", "VirPath=C:\\more|%HOME%|more",
                           "Link=C:\\ftp|docs|C:\\docs", "Link=|up|..\\.."}) {
    pairs.push_back(line);
  }
  return pairs;
}

// Puts 200 and a dash before each line and then turns the last dash into a space, so Logging=1
// becomes 200-Logging=1, or 200 Logging=1 at the end. The list must not be empty, as back() is
// taken from it.
Lines AsReply(const Lines& pairs) {
  Lines reply;
  for (const std::string& p : pairs) reply.push_back("200-" + p);
  reply.back()[3] = ' ';
  return reply;
}

class DomainSetupTest : public AdminTest {
 protected:
  Lines Get(const std::string& ip, int port, L level = L::System, std::int32_t domainId = 0) {
    return Ask(Caller(level, domainId), {"GETDOMAINSETUP", "IP=" + ip, "PortNo=" + std::to_string(port)});
  }
  Lines Set(const std::string& ip, int port, const Lines& pairs, L level = L::System, std::int32_t domainId = 0) {
    // The pairs keep the order given, which matters where a key repeats or a list is stored in
    // request order.
    Lines request{"SETDOMAINSETUP", "IP=" + ip, "PortNo=" + std::to_string(port)};
    request.insert(request.end(), pairs.begin(), pairs.end());
    return Ask(Caller(level, domainId), request);
  }
  // The value of key in domain 1's settings reply.
  std::string Value(const std::string& key) {
    std::string value;
    for (const std::string& line : Get("0.0.0.0", 21)) {
      // The equals sign is part of the comparison, so that DirChangeMesFile does not match
      // DirChangeMesFile2. For Logging the value in 200-Logging=1 starts at 7 + 5 = 12. With
      // several matching lines the last wins, and an absent key reads as empty.
      if (line.substr(4, key.size() + 1) == key + "=") value = line.substr(key.size() + 5);
    }
    return value;
  }
  RDomainSettings Settings(int id) {
    RDomainSettings s;
    EXPECT_TRUE(hub_->LoadDomainSettings(s, id));
    return s;
  }
};

TEST_F(DomainSetupTest, FreshDomainShowsEveryKeyWithItsDefault) {
  Lines expected;
  for (const auto& [key, value] : kDefaults) expected.push_back(key + "=" + value);
  EXPECT_EQ(Get("0.0.0.0", 21), AsReply(expected));
}

TEST_F(DomainSetupTest, EveryKeyRoundTripsInBothStores) {
  // A registry domain, made as the administration program makes one.
  ASSERT_EQ(Ask(Caller(L::System), {"SETDOMAIN", "Domain=Reg|127.0.0.2|2200|-1|2"}),
            (Lines{"200-DomainID=3", "220 Domain settings saved"}));
  // Without this the second pass might run on the same kind of store as the first and prove
  // nothing about the registry.
  ASSERT_EQ(Info(3).Kind, StorageKind::Registry);
  const Lines changed = Changed();
  for (const auto& [ip, port] : {std::pair<std::string, int>{"0.0.0.0", 21}, {"127.0.0.2", 2200}}) {
    SCOPED_TRACE(ip);
    const Lines fresh = Get(ip, port);
    int changes = 0;
    hub_->hooks().SettingsChanged = [&] { ++changes; };
    ASSERT_EQ(Set(ip, port, changed), kSaved);
    EXPECT_GT(changes, 0) << "the connection manager applies them at its next tick";
    EXPECT_EQ(Get(ip, port), AsReply(changed));

    client_.reset();
    Hub();
    EXPECT_EQ(Get(ip, port), AsReply(changed)) << "after the stores are read again";
    EXPECT_EQ(Info(ip == "0.0.0.0" ? 1 : 3).IPPassive, "192.0.2.7") << "kept with the domain's entry";

    // What GETDOMAINSETUP gave is taken back unchanged.
    Lines echo;
    // Cutting four characters removes the code and its separator, on the last line as on the
    // others, and leaves plain key=value pairs. The fresh reply has no list lines, so sending it
    // also empties the lists that the changed set filled, and IPPassive= clears the address again.
    for (const std::string& line : fresh) echo.push_back(line.substr(4));
    ASSERT_EQ(Set(ip, port, echo), kSaved);
    EXPECT_EQ(Get(ip, port), fresh);
  }
}

TEST_F(DomainSetupTest, ValuesReadAsTheKeySetSays) {
  struct Case {
    Lines pairs;
    std::string key;
    std::string shown;
  };
  // TRUE and a 1 with a leading space both read as 0, so a switch wants the bare text 1; numbers
  // are laxer, giving 12 for a value with a leading space and a trailing letter, and 0 for one
  // without digits. A rotation word outside the key set gives None. Keys match in any letter case,
  // but ReplyHelp with a space behind it is another key, so the default stays. The row with 600
  // characters has to stay last, because the check after the loop reads what it stored.
  const Case cases[] = {
      {{"EncryptPasswords=TRUE"}, "EncryptPasswords", "0"},
      {{"AutoHomedir= 1"}, "AutoHomedir", "0"},
      {{"Logging=1"}, "Logging", "1"},
      {{"LogFileRotation=Daily"}, "LogFileRotation", "None"},
      {{"LogFileRotation=dAyLy"}, "LogFileRotation", "Dayly"},
      {{"MaxNrUsers=abc"}, "MaxNrUsers", "0"},
      {{"MaxNrUsers= 12x"}, "MaxNrUsers", "12"},
      {{"CacheTTL=5"}, "CacheTTL", "15"},  // the store's least lifetime
      {{"ReplyHello=one", "ReplyHello=two"}, "ReplyHello", "two"},
      // Only the code is left, which the store reads as the default.
      {{"ReplyHello="}, "ReplyHello", "Velto FTP Server v5.2 for WinSock ready..."},
      {{"replysyst=Mine"}, "ReplySYST", "Mine"},
      {{"ReplyHelp =x"}, "ReplyHelp", "Direct comments or bugs to postmaster@localhost."},
      {{"ReplyHelp=" + std::string(600, 'x')}, "ReplyHelp", std::string(500, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pairs.front().substr(0, 40));
    // Each row starts from the same three domains, so a value left by the row before cannot pass
    // for a default.
    client_.reset();
    Put(kThreeDomains);
    Hub();
    ASSERT_EQ(Set("0.0.0.0", 21, c.pairs), kSaved);
    EXPECT_EQ(Value(c.key), c.shown);
  }
  // The reply code stays in front of the text the store keeps.
  EXPECT_EQ(Settings(1).ReplyHelp, "214 " + std::string(500, 'x'));
}

TEST_F(DomainSetupTest, ListsAreWhatTheRequestCarries) {
  // The same deny rule is sent twice and must be stored twice, each in its place: list entries are
  // neither merged nor sorted.
  ASSERT_EQ(Set("0.0.0.0", 21, {"IPAccess=D|10.0.0.1", "IPAccess=A|*", "IPAccess=D|10.0.0.1", "Link=a|b|c"}),
            kSaved);
  EXPECT_EQ(Settings(1).IPAccess, (Lines{"D|10.0.0.1", "A|*", "D|10.0.0.1"}));
  const RDomainSettings before = Settings(1);
  // A request that carries no line of a list leaves it empty; the rest stays.
  ASSERT_EQ(Set("0.0.0.0", 21, {}), kSaved);
  RDomainSettings after = Settings(1);
  EXPECT_TRUE(after.IPAccess.empty());
  EXPECT_TRUE(after.Link.empty());
  // Putting the two emptied lists back lets one comparison cover the remaining settings, so
  // another field changed by the empty request would show up.
  after.IPAccess = before.IPAccess;
  after.Link = before.Link;
  EXPECT_EQ(after, before);
}

TEST_F(DomainSetupTest, AddressingAndLevels) {
  SetLocalSetupPortInFile(5000);
  struct Case {
    Lines request;
    L level;
    std::int32_t sessionDomain;
    Lines reply;
  };
  // The rows also fix the order of the checks. A ReadOnly caller changing the loopback domain
  // hears about the loopback, and a Group caller naming port 22 hears that there is no such
  // domain, so both are settled before the level. A missing IP or PortNo and a port of 0 are
  // syntax errors.
  const Case cases[] = {
      {{"GETDOMAINSETUP", "IP=0.0.0.0"}, L::System, 0, kSyntax},
      {{"SETDOMAINSETUP", "PortNo=21", "Logging=1"}, L::System, 0, kSyntax},
      {{"GETDOMAINSETUP", "IP=0.0.0.0", "PortNo=0"}, L::System, 0, kSyntax},
      {{"GETDOMAINSETUP", "IP=127.0.0.1", "PortNo=5000"}, L::System, 0, kLoopback},
      {{"SETDOMAINSETUP", "IP=127.0.0.1", "PortNo=5000"}, L::ReadOnly, 0, kLoopback},
      // The built-in domain at the port the list still holds for it.
      {{"GETDOMAINSETUP", "IP=127.0.0.1", "PortNo=43958"}, L::System, 0, kLoopback},
      {{"SETDOMAINSETUP", "IP=127.0.0.1", "PortNo=43958"}, L::System, 0, kLoopback},
      {{"GETDOMAINSETUP", "IP=0.0.0.0", "PortNo=22"}, L::System, 0, kNotFound},
      {{"SETDOMAINSETUP", "IP=0.0.0.0", "PortNo=22"}, L::Group, 0, kNotFound},
      {{"GETDOMAINSETUP", "IP=0.0.0.0", "PortNo=21"}, L::Group, 1, kDenied},
      {{"SETDOMAINSETUP", "IP=0.0.0.0", "PortNo=21"}, L::Group, 1, kDenied},
      {{"GETDOMAINSETUP", "IP=0.0.0.0", "PortNo=21"}, L::Domain, 2, kDenied},
      {{"SETDOMAINSETUP", "IP=0.0.0.0", "PortNo=21"}, L::Domain, 2, kDenied},
      {{"SETDOMAINSETUP", "IP=0.0.0.0", "PortNo=21"}, L::ReadOnly, 1, kDenied},
      {{"SETDOMAINSETUP", "IP=0.0.0.0", "PortNo=21", "IPPassive=1.2.3.4|x"}, L::System, 0,
       {"501 Bad value for IPPassive"}},
  };
  const std::string file = Contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request[0] + " " + c.request[1]);
    EXPECT_EQ(Ask(Caller(c.level, c.sessionDomain), c.request), c.reply);
  }
  EXPECT_EQ(Contents(), file);

  // Reading is open to a ReadOnly caller whose session is in another domain, and to a Domain
  // administrator in its own. The sizes equal that of kDefaults only because no list has entries
  // yet.
  EXPECT_EQ(Get("0.0.0.0", 21, L::ReadOnly, 4).size(), kDefaults.size());
  EXPECT_EQ(Get("0.0.0.0", 21, L::Domain, 1).size(), kDefaults.size());
  EXPECT_EQ(Set("0.0.0.0", 21, {"Logging=1"}, L::Domain, 1), kSaved);
  EXPECT_TRUE(Settings(1).Logging);
}

TEST_F(DomainSetupTest, AFailedWriteIsReportedAndKeepsTheStoredSettings) {
  const RDomainSettings before = Settings(1);
  // A value no store keeps whole is refused before anything changes.
  EXPECT_EQ(Set("0.0.0.0", 21, {"SignOnFile=a\rb", "Logging=1"}), kSyntax);
  // Logging=1 goes along as a probe: it is valid by itself, so a request applied in part would
  // show it in the stored settings.
  EXPECT_EQ(Set("0.0.0.0", 21, {"IPAccess=A|*\n", "Logging=1"}), kSyntax);
  EXPECT_EQ(Settings(1), before);
  plat::file_internal::FailNextReplaceForTest();
  EXPECT_EQ(Set("0.0.0.0", 21, {"Logging=1"}), Lines{"550 Domain settings could not be saved"});
  EXPECT_EQ(Settings(1), before);

  // The passive address goes into the domain's entry, written first.
  plat::file_internal::FailNextReplaceForTest();
  EXPECT_EQ(Set("0.0.0.0", 21, {"IPPassive=192.0.2.9"}), Lines{"550 Domain settings could not be saved"});
  EXPECT_EQ(Info(1).IPPassive, "") << "the running server keeps what the stores hold";
  EXPECT_EQ(Settings(1), before);
  // Making the hub again shows that the stores hold no passive address either, not just the
  // running copy.
  client_.reset();
  Hub();
  EXPECT_EQ(Info(1).IPPassive, "");
}

// A Domain administrator of domain 1, whose accounts reach C:\ftp\bob (a
// rule of its home's account), C:\pub and \\files\share\team (rules of a
// group it is in), all for reading and writing, C:\listed only for listing
// and C:\readable only for reading. C: and the share are folders of the
// test.
class DomainPathTest : public DomainSetupTest {
 protected:
  void SetUp() override {
    DomainSetupTest::SetUp();
    ASSERT_EQ(::mkdir((dir_ + "/share").c_str(), 0700), 0);
    drives_.emplace("C=" + dir_ + ";\\\\files\\share=" + dir_ + "/share");
    RUserSettings bob;
    ASSERT_TRUE(hub_->LoadUser(bob, "bob", 1));
    bob.Name = "bob";
    bob.HomeDir = "C:\\ftp\\bob";
    bob.Access = {"C:\\ftp\\bob|RWL"};
    // A group reaches through its members.
    bob.Group = {"staff"};
    ASSERT_TRUE(hub_->SaveUser(bob, "bob", 1));
    RGroupSettings staff;
    ASSERT_TRUE(hub_->LoadGroup(staff, "staff", 1));
    staff.Name = "staff";
    staff.Access = {"C:\\pub|RWLP", "\\\\files\\share\\team|RWL", "C:\\listed|LP", "C:\\readable|RLP"};
    ASSERT_TRUE(hub_->SaveGroup(staff, "staff", 1));
    // The administrator holds what bob holds.
    RUserSettings admin = User("ADMIN");
    admin.Access = {"C:\\ftp\\bob|RWL", "C:\\pub|RWLP", "\\\\files\\share\\team|RWL", "C:\\listed|LP",
                    "C:\\readable|RLP"};
    ASSERT_TRUE(hub_->SaveUser(admin, "", 1));
  }
  // The base goes first, so that the drive table still stands while the base takes its own objects
  // down.
  void TearDown() override {
    DomainSetupTest::TearDown();
    drives_.reset();
  }
  Lines SetAsDomain(const Lines& pairs) { return Set("0.0.0.0", 21, pairs, L::Domain, 1); }

  std::optional<plat::ScopedDriveTable> drives_;
};

TEST_F(DomainPathTest, PathsStayInTheDomainsFolders) {
  struct Case {
    std::string pair;
    bool taken;
    const char* refused = nullptr;  // the answer, when not the usual one
  };
  const char* const unread = "lies where the administrator may not read";
  const char* const unwritten = "lies where the administrator may not write";
  // Folders are compared by whole names, without regard to letter case or slash direction:
  // c:/FTP/Bob lies in C:\ftp\bob, C:\ftp\bobby does not. Message files need the right to read, a
  // log file the right to write, virtual paths and link targets the right to list, so C:\listed
  // serves a VirPath but not a SignOnFile. A bare name depends on the key: DirChangeMesFile takes
  // .message, SignOnFile refuses hello.txt.
  const Case cases[] = {
      {"SignOnFile=C:\\ftp\\bob\\hello.txt", true},
      // A message is read, a log written: the accounts must be able to.
      {"SignOnFile=C:\\listed\\motd.txt", false, unread},
      {"DirChangeMesFile2=C:\\listed\\dir.txt", false, unread},
      {"SignOnFile=C:\\readable\\motd.txt", true},
      {"Logfile=C:\\readable\\ftp.log", false, unwritten},
      {"Logfile=C:\\listed\\ftp.log", false, unwritten},
      {"VirPath=C:\\listed|%HOME%|listed", true},
      {"SignOnFile=c:/FTP/Bob/hello.txt", true},
      {"SignOffFile=C:\\pub", true},
      {"SignOnFile=C:\\ftp\\bobby\\x.txt", false},
      {"SignOnFile=C:\\ftp\\bob\\..\\..\\etc\\passwd", false},
      {"SignOnFile=C:\\ftp\\bob\\...\\x", false},
      {"SignOnFile=C:\\etc\\passwd", false},
      {"SignOnFile=hello.txt", false},  // relative to the server's own folder
      {"SignOffFile=\\ftp\\bob\\x", false},
      {"SignOffFile=C:ftp\\bob\\x", false},
      {"DirChangeMesFile=.message", true},
      {"DirChangeMesFile2=C:\\pub\\dir.txt", true},
      {"DirChangeMesFile=..\\..\\x", false},
      {"DirChangeMesFile2=D:\\x", false},
      {"Logfile=C:\\pub\\logs\\%Y%m%d.log", true},
      {"Logfile=\\\\files\\share\\team\\ftp.log", true},
      {"Logfile=\\\\files\\share\\other\\ftp.log", false},
      {"Logfile=C:\\VeltoDaemon.ini", false},
      {"VirPath=C:\\ftp\\bob\\data|%HOME%|data", true},
      {"VirPath=C:\\|%HOME%|root", true},  // the administrator lists the folder above C:\pub
      {"VirPath=C:\\etc", true},  // not an entry: it maps nothing
      {"Link=%HOME%|docs|C:\\pub\\docs", true},
      {"Link=%HOME%|sub|sub\\dir", true},
      {"Link=%HOME%|home|~", true},
      {"Link=%HOME%|name|mapped", true},
      {"Link=%HOME%|up|..\\..", false},
      {"Link=%HOME%|etc|C:\\etc", false},
      {"Link=%HOME%|root|\\", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pair);
    const std::string key = c.pair.substr(0, c.pair.find('='));
    // The right named in the usual refusal follows from the key. For Link=%HOME%|etc|C:\etc the
    // expected line is 550 Link lies where the administrator may not list.
    const char* use = key == "Logfile" ? "write" : key == "VirPath" || key == "Link" ? "list" : "read";
    const Lines refused = {"550 " + key + " " +
                           (c.refused ? c.refused : std::string("lies where the administrator may not ") + use)};
    const RDomainSettings before = Settings(1);
    // The Domain request has to come before the System one below: once a path is stored, sending
    // the same value again is no new path and would be taken.
    EXPECT_EQ(SetAsDomain({c.pair}), c.taken ? kSaved : refused);
    if (!c.taken) {
      EXPECT_EQ(Settings(1), before);
    }
    // A System administrator sets any path.
    EXPECT_EQ(Set("0.0.0.0", 21, {c.pair}), kSaved);
  }
}

TEST_F(DomainPathTest, ALogFileIsTestedAsTheLoggerNamesIt) {
  RDomainInfo domain = Info(1);
  // With this name C:\pub\%s.log expands to C:\pub\..\..\etc\cron.d\x.log, which leaves C:\pub
  // although the pattern seems to stay there. The check therefore has to work on the expanded
  // name.
  domain.Name = "..\\..\\etc\\cron.d\\x";  // a System administrator's name, %s in a log file's name
  ASSERT_TRUE(hub_->StoreDomain(domain));
  const RDomainSettings before = Settings(1);
  EXPECT_EQ(SetAsDomain({"Logfile=C:\\pub\\%s.log"}), (Lines{"550 Logfile lies where the administrator may not write"}));
  EXPECT_EQ(Settings(1), before);
  // The domain still has the name with the dots here, so this is taken only because the pattern
  // does not use it.
  EXPECT_EQ(SetAsDomain({"Logfile=C:\\pub\\%i-%Y%n%d-%M.log"}), kSaved);
  domain.Name = "Sales";
  ASSERT_TRUE(hub_->StoreDomain(domain));
  EXPECT_EQ(SetAsDomain({"Logfile=C:\\pub\\%S\\ftp.log"}), kSaved);
}

TEST_F(DomainPathTest, ARequestReadsNoAccount) {
  // A path is judged by the administrator's own rules: a request reads no
  // other account, so the account cache stays as it was.
  RUserSettings zed = User("zed");
  zed.HomeDir = "C:\\ftp\\zed";
  zed.Access = {"C:\\ftp\\zed|RL"};
  ASSERT_TRUE(hub_->SaveUser(zed, "", 1));
  // Stores the sign-on path first, so that the request after the cache is emptied carries one path
  // already in place and one new one.
  ASSERT_EQ(SetAsDomain({"SignOnFile=C:\\ftp\\bob\\on.txt"}), kSaved);
  hub_->ClearAccountCache();
  auto cached = [this](const std::string& name) {
    return hub_->accountCache().Find(RAccountCache::Key(name, true, 1), now_) != nullptr;
  };
  ASSERT_EQ(SetAsDomain({"SignOnFile=C:\\ftp\\bob\\on.txt", "SignOffFile=C:\\pub\\off.txt"}), kSaved);
  // Another account's rights are not the administrator's.
  EXPECT_EQ(SetAsDomain({"SignOffFile=C:\\ftp\\zed\\off.txt"}),
            Lines{"550 SignOffFile lies where the administrator may not read"});
  // A folder for which this test gives no account a rule is answered word for word like zed's, so
  // the reply does not tell the two cases apart.
  EXPECT_EQ(SetAsDomain({"SignOffFile=C:\\ftp\\nobody\\off.txt"}),
            Lines{"550 SignOffFile lies where the administrator may not read"});
  EXPECT_FALSE(cached("zed"));
  EXPECT_FALSE(cached("bob"));
}

TEST_F(DomainPathTest, PathsASystemAdministratorSetStay) {
  const Lines outside = {"SignOnFile=C:\\msg\\on.txt", "Logfile=C:\\logs\\ftp.log", "VirPath=C:\\data|%HOME%|data",
                         "Link=%HOME%|etc|C:\\etc"};
  ASSERT_EQ(Set("0.0.0.0", 21, outside), kSaved);
  // The administration program sends every value back with each change.
  Lines again = outside;
  again.push_back("Logging=1");
  EXPECT_EQ(SetAsDomain(again), kSaved);
  EXPECT_TRUE(Settings(1).Logging);
  // Emptying one is no new path.
  EXPECT_EQ(SetAsDomain({"SignOnFile=", "Logfile="}), kSaved);
  // The log file was emptied just above, so a path that was taken a moment ago now counts as new
  // and is refused. What decides is the value stored when the request arrives.
  EXPECT_EQ(SetAsDomain({"Logfile=C:\\logs\\ftp.log"}), (Lines{"550 Logfile lies where the administrator may not write"}));
}

}  // namespace
