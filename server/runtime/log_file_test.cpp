/*
 * Checks template expansion on fixed dates, and then the names and rotation times worked out from
 * clock readings. The second part depends on the process's time zone, so its fixture sets TZ
 * before each test and restores it afterwards. Expected times come from Local, which leaves the
 * choice of summer time to mktime instead of repeating the correction made in the code under test.
 */
#include "server/runtime/log_file.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <ctime>

namespace {

// Runs the test in a fixed zone and puts the old one back.
class LogFileNameTest : public ::testing::Test {
 protected:
  // The tzset call makes the C library take up the changed variable; localtime_r need not do so by
  // itself.
  void UseZone(const char* tz) {
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  void SetUp() override {
    const char* old = ::getenv("TZ");
    hadZone_ = old != nullptr;
    // Copied before UseZone changes the variable, because the pointer from getenv may not outlive
    // that.
    if (hadZone_) oldZone_ = old;
    UseZone("UTC0");
  }
  void TearDown() override {
    if (hadZone_) ::setenv("TZ", oldZone_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  // Takes the full year and a month from 1 to 12. The hour defaults to noon, so period starts must
  // pass 0.
  static std::int64_t Local(int y, int mon, int d, int h = 12, int m = 0, int s = 0) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // A negative flag lets mktime find out whether summer time holds at that date.
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
  }

  bool hadZone_ = false;
  std::string oldZone_;
};

// Fills in only the fields the template reads; the weekday stays 0 and nothing is normalised.
std::tm Date(int y, int mon, int d) {
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = d;
  return t;
}

TEST(LogFileTemplate, ExpandsEachPlaceholderOnceFromLeftToRight) {
  struct Case {
    const char* tmpl;
    const char* description;
    const char* expected;
  };
  const Case cases[] = {
      {"ftp%Y%N%D.log", "", "ftp20040907.log"},
      {"log-%D%M%Y.txt", "", "log-07Sep2004.txt"},
      {"%d%m%n%y%x%i%s", "Main", "07Sep09200404-3Main"},
      {"/var/log/%S/%I.log", "site", "/var/log/site/-3.log"},
      {"plain.log", "x", "plain.log"},
      {"100%.log", "", "100%.log"},   // a lone '%' stays
      {"%q%", "", "%q%"},             // unknown letters and a trailing '%' stay
      {"%%d", "", "%07"},
      {"%%M", "", "%Sep"},            // the inserted month is not read again
      // Inserted text is never searched: no loop, no second expansion.
      {"%s-%d", "a%db%s", "a%db%s-07"},
      {"%S%S", "%s", "%s%s"},
  };
  for (const Case& c : cases) {
    // The domain ID is -3 throughout, which shows that %i keeps the sign.
    EXPECT_EQ(ExpandLogFileTemplate(c.tmpl, Date(2004, 9, 7), -3, c.description), c.expected) << c.tmpl;
  }
}

TEST_F(LogFileNameTest, NameDateAndNextRotationByPeriod) {
  struct Case {
    std::uint8_t rotation;
    std::int64_t now;
    const char* name;
    std::int64_t next;  // 0: not rotating
  };
  // A Tuesday just after a leap day, so the week's Sunday falls in the previous month.
  const std::int64_t tue = Local(2004, 3, 2, 15, 30);
  const Case cases[] = {
      {kRotateNone, tue, "20040302", 0},
      {kRotateDaily, tue, "20040302", Local(2004, 3, 3, 0)},
      {kRotateWeekly, tue, "20040229", Local(2004, 3, 7, 0)},  // Sunday before, Sunday after
      {kRotateWeekly, Local(2004, 3, 7, 0), "20040307", Local(2004, 3, 14, 0)},
      {kRotateMonthly, tue, "20040301", Local(2004, 4, 1, 0)},
      {kRotateMonthly, Local(2004, 12, 31, 23, 59, 59), "20041201", Local(2005, 1, 1, 0)},
      {kRotateYearly, tue, "20040101", Local(2005, 1, 1, 0)},
      // A clock reading of 1 or less stands for 1 January 1980, 17:00 UTC.
      {kRotateNone, 0, "19800101", 0},
  };
  for (const Case& c : cases) {
    RLogFile f{true, c.rotation, "%Y%N%D"};
    LogFileName n = MakeLogFileName(f, 1, "", c.now);
    EXPECT_EQ(n.name, c.name) << int(c.rotation) << " " << c.now;
    // A next time of 0 in the table also says that the file must not rotate.
    EXPECT_EQ(n.rotating, c.next != 0) << int(c.rotation);
    if (c.next != 0) {
      EXPECT_EQ(n.nextRotation, c.next) << int(c.rotation) << " " << c.now;
    }
  }
}

TEST_F(LogFileNameTest, RotationFallsOnLocalMidnightInSummerTime) {
  // Central European time, one hour ahead of UTC, with summer time from the last Sunday in March
  // to the last Sunday in October. Midnight on 28 March 2004 still comes before the change and
  // needs no correction, while midnight on 31 October is still summer time and does.
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  RLogFile f{true, kRotateDaily, "x%D"};
  // 15 July: summer time; and the night the clocks go forward.
  for (auto [now, next] : {std::pair{Local(2004, 7, 15, 10), Local(2004, 7, 16, 0)},
                           std::pair{Local(2004, 3, 27, 23), Local(2004, 3, 28, 0)},
                           std::pair{Local(2004, 10, 30, 23), Local(2004, 10, 31, 0)}}) {
    EXPECT_EQ(MakeLogFileName(f, 1, "", now).nextRotation, next) << now;
  }
}

}  // namespace
