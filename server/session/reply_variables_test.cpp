/*
 * Checks ExpandVariables, which puts session and server figures in place of the %names in a reply
 * line. A fixture fixes the clock, the time zone, the figures, the session counts and the free
 * disk space, so that expected strings can be worked out by hand from SetUp. The tests pass lines
 * through Expand, some after changing a figure or a fake answer first. The fakes answer what is
 * fetched on demand: session counts and the anonymous limit, and free space.
 */
#include "server/session/reply_variables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>
#include <string>

#include "server/runtime/system_files.h"

namespace {

// asked counts the calls of both queries, so a test can tell that a line fetched nothing it did
// not name. A name that sessions does not hold counts 0.
class FakeQueries : public RReplyQueries {
 public:
  std::map<std::string, std::int32_t> sessions{{"", 9}, {"Anonymous", 4}, {"bob", 2}};
  std::optional<std::int32_t> maxAnonymous = 25;
  int asked = 0;

  std::int32_t CountUserSessions(const std::string& name) override {
    ++asked;
    auto found = sessions.find(name);
    return found == sessions.end() ? 0 : found->second;
  }
  std::optional<std::int32_t> MaxAnonymousUsers() override {
    ++asked;
    return maxAnonymous;
  }
};

// Free space by root, for %dfree.
class FakeFiles final : public SystemFiles {
 public:
  bool Stat(std::string_view, FileStatus&) override { return false; }
  bool MakeDirectory(std::string_view) override { return false; }
  bool FreeBytes(std::string_view root, std::uint64_t& bytes) override {
    // 3.5 MB give 3.50 for %dfree. The share matches only with its closing backslash; a root that
    // matches neither fails, which the tests expect to read 0.00.
    if (root == "D:\\" || root == "d:\\") bytes = 3u * 1024 * 1024 + 512 * 1024;
    else if (root == "\\\\srv\\pub\\") bytes = 1024 * 1024;
    else return false;
    return true;
  }
};

// 2024-03-05 14:07:09 UTC, a Tuesday.
constexpr std::int64_t kNow = 1709647629;

class ReplyVariablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before setenv runs, since that call may invalidate the pointer from
    // getenv. Under UTC0 the expected %time and %date do not depend on the host's zone.
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) savedTz_ = tz;
    hadTz_ = tz != nullptr;
    setenv("TZ", "UTC0", 1);
    tzset();
    SetSystemFiles(&files_);

    f_.now = kNow;
    f_.userName = "bob";
    f_.clientName = "client.example";
    f_.virtualFolder = "/D:/pub/in";
    f_.realFolder = "d:\\pub\\in";
    f_.connectTime = kNow - (2 * 3600 + 5 * 60 + 7);  // 125 minutes 7 seconds ago
    f_.filesUp = 3;
    f_.filesDown = 4;
    // The odd 1023 bytes show that kBytes are cut, not rounded: 11263 / 1024 gives 10 for %bup,
    // and 16383 / 1024 gives 15 for %btot.
    f_.bytesUp = 10 * 1024 + 1023;
    f_.bytesDown = 5 * 1024;
    f_.ratioKind = 1;
    f_.ratioCredit = -3.75;
    f_.ratioUp = 1;
    f_.ratioDown = 3;
    f_.quotaInForce = true;
    f_.quotaUsed = 300 * 1024;
    f_.quotaMax = 1000 * 1024;
    f_.currentSessions = 12;
    f_.anonymousSessions = 5;
    // The number of the session to come, so %uall expects one less: 100.
    f_.nextSessionNumber = 101;
    f_.connectionsLast24h = 77;
    f_.loginCount = 64;
    f_.maxUsers = 50;
    f_.serverStartTime = kNow - (2 * 86400 + 3 * 3600 + 4 * 60 + 5);
    // Server kBytes are rounded, unlike the session's: 1000.4 reads 1000 and 2000.6 reads 2001.
    f_.serverKBUp = 1000.4;
    f_.serverKBDown = 2000.6;
    f_.serverFilesUp = 11;
    f_.serverFilesDown = 22;
    // The 7 odd bytes must vanish: 16391 / 8 in whole numbers is 2048, which reads 2.000 for
    // %ServerKBps, where a division with fractions would read 2.001.
    f_.recentBytes = 8 * 2048 + 7;
  }
  void TearDown() override {
    // files_ ends with the fixture, so its pointer is withdrawn here.
    SetSystemFiles(nullptr);
    // hadTz_ tells a TZ that was set but empty from one that was not set; savedTz_ alone is empty
    // in both cases.
    if (hadTz_) setenv("TZ", savedTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  std::string Expand(std::string_view line) { return ExpandVariables(line, f_, q_); }

  RReplyFigures f_;
  FakeQueries q_;
  FakeFiles files_;
  std::string savedTz_;
  bool hadTz_ = false;
};

TEST_F(ReplyVariablesTest, EveryVariableExpands) {
  struct Case {
    const char* line;
    const char* expected;
  };
  // Derived values: %UNonAnonAll is 12 - 5 = 7, %UNonAnonThisIP is 9 - 4 = 5, %QuotaLeft is 1000 -
  // 300 = 700. %RatioCredit cuts -3.75 toward zero.
  const Case cases[] = {
      {"%time", "14:07:09"},
      {"%date", "Tuesday 05 March, 2024"},
      {"%unow", "12"},
      {"%fup", "3"},
      {"%fdown", "4"},
      {"%ftot", "7"},
      {"%bup", "10"},
      {"%bdown", "5"},
      {"%btot", "15"},
      {"%ip", "client.example"},
      {"%tconm", "125"},
      {"%tcons", "7"},
      {"%dfree", "3.50"},
      {"%disk", "D"},
      {"%dir", "/D:/pub/in"},
      {"%name", "bob"},
      {"%uall", "100"},
      {"%u24h", "77"},
      {"%LoggedInAll", "64"},
      {"%MaxUsers", "50"},
      {"%MaxAnonymous", "25"},
      {"%UAnonAll", "5"},
      {"%UAnonThisIP", "4"},
      {"%UNonAnonAll", "7"},
      {"%UNonAnonThisIP", "5"},
      {"%UThisName", "2"},
      {"%RatioCredit", "-3"},
      {"%RatioUp", "1"},
      {"%RatioDown", "3"},
      {"%QuotaUsed", "300"},
      {"%QuotaLeft", "700"},
      {"%QuotaMax", "1000"},
      {"%ServerDays", "2"},
      {"%ServerHours", "3"},
      {"%ServerMins", "4"},
      {"%ServerSecs", "5"},
      {"%ServerkbUp", "1000"},
      {"%ServerkbDown", "2001"},
      {"%ServerFilesDown", "22"},
      {"%ServerFilesUp", "11"},
      {"%ServerAvg", "0.016"},  // 3001.1 kB / 183845 s
      {"%ServerKBps", "2.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.line), c.expected) << c.line;
}

TEST_F(ReplyVariablesTest, NamesAndPercentSigns) {
  struct Case {
    const char* line;
    const char* expected;
  };
  // Names match in any letter case and end where the known name ends, not at a word boundary:
  // %diskette is %disk, here D, followed by "ette". Unknown names, a doubled %% and a closing %
  // stay as written.
  const Case cases[] = {
      {"", ""},
      {"no variables", "no variables"},
      {"100%% sure", "100%% sure"},
      {"%%name", "%%name"},
      {"ends with %", "ends with %"},
      {"%q unknown", "%q unknown"},
      {"%ipaddr", "client.exampleaddr"},
      {"%IP and %Ip", "client.example and client.example"},
      {"%timer", "14:07:09r"},
      {"%NAME%name", "bobbob"},
      {"%dirt", "/D:/pub/int"},
      {"%diskette", "Dette"},
      {"User %name from %ip has %fup up.", "User bob from client.example has 3 up."},
      {"%ServerkbUps", "1000s"},
      {"%serverkbps", "2.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.line), c.expected) << c.line;
}

TEST_F(ReplyVariablesTest, ValuesAreInsertedOnceAndOnOneLine) {
  f_.userName = "%name%time%";
  f_.virtualFolder = "/pub/evil\r\n230 fake";
  f_.clientName = "host\rname";
  EXPECT_EQ(Expand("[%name]"), "[%name%time%]") << "an inserted % is never expanded";
  // CR and LF each become one space, so a folder name cannot begin a reply line of its own.
  EXPECT_EQ(Expand("250-%dir"), "250-/pub/evil  230 fake");
  EXPECT_EQ(Expand("%ip"), "host name");
  EXPECT_EQ(Expand("a\r\nb"), "a  b");

  // Both inputs exceed the cap, which holds for an inserted value as for plain text.
  f_.virtualFolder = std::string(3000, 'v');
  EXPECT_EQ(Expand("%dir").size(), kMaxExpandedChars);
  EXPECT_EQ(Expand(std::string(5000, 'x')).size(), kMaxExpandedChars);
}

TEST_F(ReplyVariablesTest, LimitsAndUnreadableValues) {
  f_.maxUsers = -1;
  q_.maxAnonymous.reset();
  f_.quotaMax = 0;
  EXPECT_EQ(Expand("%MaxUsers|%MaxAnonymous|%QuotaMax|%QuotaLeft"), "Unlimited|Unlimited|Unlimited|Unlimited");
  q_.maxAnonymous = -2;
  EXPECT_EQ(Expand("%MaxAnonymous"), "Unlimited");
  // Zero is a real limit; only a negative or absent one reads Unlimited.
  q_.maxAnonymous = 0;
  EXPECT_EQ(Expand("%MaxAnonymous"), "0");

  f_.quotaMax = 100 * 1024;
  f_.quotaUsed = 150 * 1024;
  EXPECT_EQ(Expand("%QuotaUsed %QuotaLeft"), "150 0") << "over quota";
  f_.quotaUsed = -5;
  EXPECT_EQ(Expand("%QuotaUsed %QuotaLeft"), "0 100");

  // Kind 2 holds bytes: 5000 / 1024 = 4.88 is cut to 4. Kind 1 in SetUp is shown unscaled.
  f_.ratioKind = 2;
  f_.ratioCredit = 5000;
  EXPECT_EQ(Expand("%RatioCredit"), "4") << "kBytes for the byte kinds";
  f_.ratioCredit = -0.5;
  EXPECT_EQ(Expand("%RatioCredit"), "-0");

  f_.now = 0;
  f_.connectTime = 315594000 - 61;
  f_.serverStartTime = 315594000 - 3661;
  EXPECT_EQ(Expand("%time|%date"), "??:??|??? ??????? ??:??:??");
  EXPECT_EQ(Expand("%tconm:%tcons %ServerHours:%ServerMins:%ServerSecs"), "1:1 1:1:1")
      << "an unreadable clock counts as a fixed time";
  f_.serverStartTime = 10;
  EXPECT_EQ(Expand("%ServerAvg"), "3001.100") << "seconds of 1 or less count as 1";

  f_.userName.clear();
  EXPECT_EQ(Expand("%UThisName"), "0") << "no user name, no sessions under it";
}

TEST_F(ReplyVariablesTest, DiskOfTheCurrentFolder) {
  struct Case {
    const char* folder;
    const char* disk;
    const char* dfree;
  };
  // A share's disk is its server and share name, a drive's is its letter in upper case. A bare
  // "d:" or a relative folder has no disk.
  const Case cases[] = {
      {"d:\\pub", "D", "3.50"},
      {"D:\\", "D", "3.50"},
      {"\\\\srv\\pub\\docs", "\\\\srv\\pub", "1.00"},
      {"\\\\srv\\pub\\", "\\\\srv\\pub", "1.00"},
      {"\\\\srv\\pub", "\\\\srv\\pub", "0.00"},
      {"\\\\srv", "\\\\srv", "0.00"},
      {"e:\\gone", "E", "0.00"},
      {"d:", "", "0.00"},
      {"relative\\x", "", "0.00"},
      {"", "", "0.00"},
  };
  for (const Case& c : cases) {
    f_.realFolder = c.folder;
    EXPECT_EQ(Expand("%disk %dfree"), std::string(c.disk) + " " + c.dfree) << c.folder;
  }
}

TEST_F(ReplyVariablesTest, AsksOnlyForNamedValues) {
  Expand("%name %ip %unow %dir %QuotaMax");
  EXPECT_EQ(q_.asked, 0);
  // One query for the sessions in all and one for the anonymous ones to subtract.
  Expand("%UNonAnonThisIP");
  EXPECT_EQ(q_.asked, 2);
}

}  // namespace
