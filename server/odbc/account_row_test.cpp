/*
 * Pins down how account and group fields become column text and back. Tests mostly run small
 * tables of texts and expected values, either through the row functions directly or through a rule
 * picked by column index and applied to a record with defaults. Dates depend on the process's time
 * zone, so the tests that compare them hold a CetZone for their duration. A last pair of tests
 * takes whole records through their rules, which shows that each column reaches its own field.
 */
#include "server/odbc/account_row.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>

#include "server/odbc/odbc_test_fixture.h"

namespace {

// Central European time: standard UTC+1, summer time UTC+2.
class CetZone : public odbc_test::ScopedTimeZone {
 public:
  // POSIX zone strings count westwards, so "CET-1" lies one hour ahead of UTC. Summer time runs
  // from the last Sunday in March to the last Sunday in October, ending at 03:00 wall-clock time.
  CetZone() : ScopedTimeZone("CET-1CEST,M3.5.0,M10.5.0/3") {}
};

// Goes through timegm, so the expected seconds do not depend on the zone a test has set.
std::int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&t));
}

RUserSettings Defaults() {
  RUserSettings user;
  SetUserRowDefaults(user);
  return user;
}

// Reads one column's text into a defaulted account.
RUserSettings ReadColumn(int column, std::string_view text) {
  // Starting from the defaults makes a read that leaves its field alone visible as the default
  // value.
  RUserSettings user = Defaults();
  UserColumnRules()[column].read(user, text);
  return user;
}

TEST(AccountRowTest, DefaultsOfAnEmptyRow) {
  RUserSettings user;
  user.Access = {"kept"};
  user.Name = "gone";
  user.TimeOut = 5;
  SetUserRowDefaults(user);
  EXPECT_EQ(user.Access, std::vector<std::string>{"kept"});  // the lists are the caller's
  EXPECT_EQ(user.Name, "");
  EXPECT_EQ(user.TimeOut, 3600);
  EXPECT_EQ(user.SessionTimeOut, 0);
  EXPECT_EQ(user.MaxUsersLoginPerIP, -1);
  EXPECT_EQ(user.MaxNrUsers, -1);
  // A row without the ratio columns gives 1 to 1, whereas a ratio text that is not a number reads
  // as 0.
  EXPECT_EQ(user.RatioUp, 1);
  EXPECT_EQ(user.RatioDown, 1);
  EXPECT_EQ(user.Expire, 0);
  EXPECT_FALSE(user.Disabled);
}

TEST(AccountRowTest, NumbersAreHeldToTheirRanges) {
  struct Case {
    int column;
    const char* text;
    std::int64_t expected;
  };
  using Field = std::function<std::int64_t(const RUserSettings&)>;
  // One getter per column, widened to 64 bits so that a single table can hold the expected values
  // of limits, quotas and codes alike. A case for a column without a getter throws at fields.at.
  const std::map<int, Field> fields = {
      {kUserMaxLoginPerIP, [](const RUserSettings& u) { return u.MaxUsersLoginPerIP; }},
      {kUserSpeedLimitUp, [](const RUserSettings& u) { return u.SpeedLimitUp; }},
      {kUserSpeedLimitDown, [](const RUserSettings& u) { return u.SpeedLimitDown; }},
      {kUserMaxNrUsers, [](const RUserSettings& u) { return u.MaxNrUsers; }},
      {kUserTimeOut, [](const RUserSettings& u) { return u.TimeOut; }},
      {kUserSessionTimeOut, [](const RUserSettings& u) { return u.SessionTimeOut; }},
      {kUserRatioUp, [](const RUserSettings& u) { return u.RatioUp; }},
      {kUserRatioDown, [](const RUserSettings& u) { return u.RatioDown; }},
      {kUserQuotaUsed, [](const RUserSettings& u) { return u.QuotaCurrent; }},
      {kUserQuotaMax, [](const RUserSettings& u) { return u.QuotaMaximum; }},
      {kUserMaintenance, [](const RUserSettings& u) { return static_cast<int>(u.Maintenance); }},
      {kUserPasswordType, [](const RUserSettings& u) { return u.PasswordType; }},
      {kUserRatioType, [](const RUserSettings& u) { return static_cast<int>(u.Ratio); }},
  };
  // The two login limits treat "0" differently: per address it is below the range and becomes -1,
  // for logins at once it is a real limit and stays 0. The 23-digit texts are first held at the
  // 64-bit end and then at the column's own maximum, which for the quota is that same end.
  const Case cases[] = {
      {kUserMaxLoginPerIP, "0", -1},
      {kUserMaxLoginPerIP, "1", 1},
      {kUserMaxLoginPerIP, "1000", 999},
      {kUserMaxLoginPerIP, "-5", -1},
      {kUserSpeedLimitUp, "-5", 0},
      {kUserSpeedLimitUp, "100000001", 100000000},
      {kUserSpeedLimitDown, "250", 250},
      {kUserMaxNrUsers, "-5", -1},
      {kUserMaxNrUsers, "0", 0},
      {kUserMaxNrUsers, "100000", 99999},
      {kUserTimeOut, "-1", 0},
      {kUserTimeOut, "1000000", 999999},
      {kUserSessionTimeOut, "  42 minutes", 42},
      {kUserRatioUp, "-2", 0},
      {kUserRatioDown, "123456", 99999},
      // Numbers: leading blanks, a sign, digits; the rest is ignored.
      {kUserTimeOut, "12abc", 12},
      {kUserTimeOut, "abc", 0},
      {kUserTimeOut, "+7", 7},
      {kUserTimeOut, "99999999999999999999999", 999999},
      {kUserQuotaUsed, "5000000000", 5000000000},
      {kUserQuotaUsed, "-1", 0},
      {kUserQuotaMax, "99999999999999999999999", INT64_MAX},
      {kUserMaintenance, "4", 4},
      {kUserMaintenance, "5", 0},
      {kUserMaintenance, "-1", 0},
      {kUserPasswordType, "2", 2},
      {kUserPasswordType, "3", 0},
      {kUserRatioType, "4", 4},
      {kUserRatioType, "9", 0},
  };
  for (const Case& c : cases) {
    // The column is printed counting from 1, while the constants count from 0.
    EXPECT_EQ(fields.at(c.column)(ReadColumn(c.column, c.text)), c.expected)
        << "column " << c.column + 1 << " holding \"" << c.text << "\"";
  }
}

TEST(AccountRowTest, FlagsAreTrueOnOneOrT) {
  const struct {
    const char* text;
    bool value;
  } cases[] = {{"1", true}, {"TRUE", true}, {"true", true}, {"t", true}, {"T", true},
               {"Yes", false}, {"ON", false}, {"0", false}, {" 1", false}, {"", false}};
  for (const auto& c : cases) {
    // Each text is tried twice, on the bare reader and through the rule, so a wrong reader in the
    // table shows up as well.
    EXPECT_EQ(ReadRowFlag(c.text), c.value) << c.text;
    EXPECT_EQ(ReadColumn(kUserDisabled, c.text).Disabled, c.value) << c.text;
  }
  // Every flag column reaches its own field.
  EXPECT_TRUE(ReadColumn(kUserNeedSecure, "1").NeedSecure);
  // Just the flag under test is set in each record; two rules swapped in the table would leave it
  // false.
  EXPECT_TRUE(ReadColumn(kUserRelPaths, "1").RelPaths);
  EXPECT_TRUE(ReadColumn(kUserHideHidden, "1").HideHidden);
  EXPECT_TRUE(ReadColumn(kUserAlwaysAllowLogin, "1").AlwaysAllowLogin);
  EXPECT_TRUE(ReadColumn(kUserChangePassword, "1").ChangePassword);
  EXPECT_TRUE(ReadColumn(kUserQuotaOn, "1").QuotaOn);
}

TEST(AccountRowTest, FractionsAreHeldBetweenZeroAndOneE20) {
  const struct {
    const char* text;
    float value;
  } cases[] = {{"2.5", 2.5f}, {"-3", 0}, {"1e25", 1e20f}, {"abc", 0}, {"nan", 0}, {"inf", 1e20f},
               {"0.25xyz", 0.25f}, {"", 0}};
  for (const auto& c : cases) {
    // Exact float comparison holds here: 2.5 and 0.25 have exact binary forms, and 1e20f is the
    // same float the reader's cast gives.
    EXPECT_EQ(ReadRowFraction(c.text), c.value) << c.text;
    EXPECT_EQ(ReadColumn(kUserRatioCredit, c.text).RatiosCredit, c.value) << c.text;
  }
  EXPECT_EQ(WriteRowFraction(2.5f), "2.500000");
  EXPECT_EQ(WriteRowFraction(12.5f), "12.500000");
  EXPECT_EQ(WriteRowFraction(0), "0.000000");
  // Held so that the text fits its 35-byte column.
  EXPECT_EQ(WriteRowFraction(3e38f), "100000000000000000000.000000");
  EXPECT_EQ(WriteRowFraction(-3e38f), "-100000000000000000000.000000");
  // The negative limit is the longest text: a sign, 21 digits, the point and six decimals make 29
  // characters.
  EXPECT_LE(WriteRowFraction(-3e38f).size(), 34u);
}

TEST(AccountRowTest, DatesAreLocalStandardTime) {
  // Sets the zone for this test; the expected UTC times below lie one hour before the texts. Read
  // as summer wall-clock time, noon in June would be 10:00 UTC, not 11:00.
  CetZone zone;
  const struct {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"2030-06-01 12:00:00", Utc(2030, 6, 1, 11, 0, 0)},  // noon standard time, in summer too
      {"2030-01-15 12:00:00", Utc(2030, 1, 15, 11, 0, 0)},
      {"2030-06-01T12:00:00", std::nullopt},  // the time follows white space
      {" 2030-06-01   12:00:00.750", Utc(2030, 6, 1, 11, 0, 0)},
      {"2039-03-01 00:00:00", Utc(2039, 2, 28, 23, 0, 0)},  // past 2038: times are 64-bit
      {"1980-12-31 23:59:59", 0},
      {"1970-01-01 00:00:00", 0},
      {"2030-06-01", std::nullopt},
      {"2030-06-01 12:00", std::nullopt},
      {"2030/06/01 12:00:00", std::nullopt},
      {"", std::nullopt},
      {"never", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadRowDate(c.text), c.value) << c.text;
  // Fewer than six parts leave the default; a year up to 1980 means none.
  RUserSettings user = Defaults();
  // 77 is a marker that neither the defaults nor a parsed date would give, so finding it again
  // proves that the short text wrote nothing.
  user.Expire = 77;
  UserColumnRules()[kUserExpire].read(user, "2030-06-01");
  EXPECT_EQ(user.Expire, 77);
  UserColumnRules()[kUserExpire].read(user, "1980-06-01 00:00:00");
  EXPECT_EQ(user.Expire, 0);
}

TEST(AccountRowTest, DatesWriteTheFormTheyAreReadIn) {
  CetZone zone;
  EXPECT_EQ(WriteRowDate(0), "1980-01-01 00:00:00");
  EXPECT_EQ(WriteRowDate(-5), "1980-01-01 00:00:00");
  // 16:30 UTC in July is 18:30 on the wall clock, 17:30 standard time.
  EXPECT_EQ(WriteRowDate(Utc(2031, 7, 4, 16, 30, 0)), "2031-07-04 17:30:00");
  EXPECT_EQ(WriteRowDate(Utc(2031, 1, 4, 16, 30, 0)), "2031-01-04 17:30:00");
  // Every second round-trips, the hour that the clocks skip or repeat too.
  for (std::int64_t t : {Utc(2030, 3, 31, 0, 30, 0), Utc(2030, 3, 31, 1, 30, 0), Utc(2030, 10, 27, 0, 30, 0),
                         Utc(2030, 10, 27, 1, 30, 0), Utc(2045, 12, 31, 23, 59, 59)}) {
    // The clocks change at 01:00 UTC on both days, with one sample on either side. In October both
    // samples show 02:30 on the wall clock, but are stored as 01:30 and 02:30 and stay apart. In
    // March the second is stored as 02:30, a time the wall clock skips.
    EXPECT_EQ(ReadRowDate(WriteRowDate(t)), t) << WriteRowDate(t);
  }
  // A positive expiry whose date lies in 1980 writes that date and reads back as none.
  EXPECT_EQ(WriteRowDate(Utc(1980, 5, 1, 0, 0, 0)), "1980-05-01 01:00:00");
  EXPECT_EQ(ReadRowDate("1980-05-01 01:00:00"), 0);
}

TEST(AccountRowTest, ListsSplitAtEveryBarAndJoinWithOne) {
  const struct {
    const char* text;
    std::vector<std::string> groups;
  } cases[] = {{"staff|web|", {"staff", "web", ""}},
               {"staff", {"staff"}},
               {"a||b", {"a", "", "b"}},
               {"|a", {"", "a"}},
               {" a | b ", {" a ", " b "}}};
  // A bar at either end adds an empty entry, and blanks around entries are kept.
  for (const auto& c : cases) EXPECT_EQ(ReadColumn(kUserGroups, c.text).Group, c.groups) << c.text;
  // Appended to what the record holds.
  RUserSettings user = Defaults();
  user.Note = {"first"};
  UserColumnRules()[kUserNotes].read(user, "second|third");
  EXPECT_EQ(user.Note, (std::vector<std::string>{"first", "second", "third"}));

  EXPECT_EQ(WriteRowList({"staff", "web"}), "staff|web");
  EXPECT_EQ(WriteRowList({}), "");
  EXPECT_EQ(WriteRowList({"", ""}), "|");
  // 100 + 1 + 100 characters: joining cuts nothing, even beyond kWrittenTextLength. Telling
  // whether a list fits is left to FitsRowList.
  EXPECT_EQ(WriteRowList({std::string(100, 'a'), std::string(100, 'b')}).size(), 201u);
}

// Texts are written whole, for the writers to refuse what a column cannot
// hold; a column holds 127 characters, or fewer when it is a character
// column described as narrower.
TEST(AccountRowTest, TextsWriteWholeAndColumnsHaveAWidth) {
  RUserSettings user = Defaults();
  user.HomeDir = std::string(200, 'h');
  user.Access = {std::string(300, 'r'), "second"};
  const auto& rules = UserColumnRules();
  // The text comes out longer than the 127 characters a column holds; the rule does not shorten
  // it.
  EXPECT_EQ(rules[kUserHomeDir].write(user), std::string(200, 'h'));
  // The rule column holds the first rule only.
  EXPECT_EQ(rules[kUserAccess].write(user), std::string(300, 'r'));
  user.Access.clear();
  // An empty list has no first entry to take, and writes an empty text.
  EXPECT_EQ(rules[kUserAccess].write(user), "");
  // A read keeps what the column gave, whatever its length.
  EXPECT_EQ(ReadColumn(kUserPassword, std::string(126, 'p')).Password, std::string(126, 'p'));

  const struct {
    SQLSMALLINT type;
    SQLULEN size;
    std::size_t width;
  } widths[] = {
      {SQL_VARCHAR, 255, 127}, {SQL_LONGVARCHAR, 8190, 127}, {SQL_VARCHAR, 127, 127}, {SQL_VARCHAR, 40, 40},
      {SQL_CHAR, 1, 1},        {SQL_WVARCHAR, 64, 64},       {SQL_INTEGER, 10, 127},  {SQL_REAL, 7, 127},
  };
  for (const auto& w : widths) {
    // Starts as some valid column; its type and size are then replaced, as RowTextWidth looks at
    // nothing else.
    RODBCColumn column(kShortText);
    column.type = w.type;
    column.size = w.size;
    EXPECT_EQ(RowTextWidth(column), w.width) << w.type << " " << w.size;
  }
}

TEST(AccountRowTest, WritesHoldNumbersAsTheyAre) {
  RUserSettings user = Defaults();
  user.MaxUsersLoginPerIP = -1;
  // The three codes are set past their last values, 4, 2 and 4, and are expected to write "0".
  user.Maintenance = static_cast<MaintenanceLevel>(7);
  user.PasswordType = 9;
  user.Ratio = static_cast<RatioType>(5);
  user.QuotaCurrent = 5000000000;
  user.QuotaMaximum = -12;
  user.Disabled = true;
  const auto& rules = UserColumnRules();
  EXPECT_EQ(rules[kUserMaxLoginPerIP].write(user), "-1");
  EXPECT_EQ(rules[kUserMaintenance].write(user), "0");
  EXPECT_EQ(rules[kUserPasswordType].write(user), "0");
  EXPECT_EQ(rules[kUserRatioType].write(user), "0");
  EXPECT_EQ(rules[kUserQuotaUsed].write(user), "5000000000");
  // Number writes without its clamp, so -12 goes out as it is, although reading "-12" would give
  // 0.
  EXPECT_EQ(rules[kUserQuotaMax].write(user), "-12");
  EXPECT_EQ(rules[kUserDisabled].write(user), "1");
  EXPECT_EQ(rules[kUserNeedSecure].write(user), "0");
}

TEST(AccountRowTest, EveryColumnRoundTripsAndTellsItsChange) {
  CetZone zone;
  // The users row holds the first directory rule and no IP rule.
  RUserSettings full = odbc_test::FullAccount("Bob");
  // Cut down to what a row can carry, otherwise the comparison of the whole records below could
  // not succeed.
  full.Access.resize(1);
  full.IPAccess.clear();
  const RUserSettings empty = Defaults();
  RUserSettings read = Defaults();
  const auto& rules = UserColumnRules();
  for (int i = 0; i < kUserColumnCount; ++i) {
    const std::string text = rules[i].write(full);
    // Empty texts are skipped because a rule's read expects a non-empty one; the field then keeps
    // its default.
    if (!text.empty()) rules[i].read(read, text);
    // This needs the full account to differ from the defaults in each column, so a new column has
    // to be given a value there too.
    EXPECT_TRUE(rules[i].differs(full, empty)) << "column " << i + 1;
    EXPECT_FALSE(rules[i].differs(full, full)) << "column " << i + 1;
  }
  // Compares the records as wholes, so a rule that wrote into another column's field would be
  // caught here.
  EXPECT_EQ(read, full);

  // A list column changes with any entry, not only the one it writes.
  RUserSettings more = full;
  more.Access.push_back("C:\\ftp\\pub|RL");
  EXPECT_TRUE(rules[kUserAccess].differs(more, full));
  EXPECT_EQ(rules[kUserAccess].write(more), rules[kUserAccess].write(full));
  // Letter case counts.
  more = full;
  more.Name = "BOB";
  EXPECT_TRUE(rules[kUserName].differs(more, full));
}

TEST(AccountRowTest, GroupColumns) {
  RGroupSettings group;
  group.Name = "staff";
  group.Access = {"C:\\a|RL", "C:\\b|RL"};
  group.Note = {"one", "two"};
  const auto& rules = GroupColumnRules();
  EXPECT_EQ(rules[kGroupName].write(group), "staff");
  EXPECT_EQ(rules[kGroupAccess].write(group), "C:\\a|RL");
  EXPECT_EQ(rules[kGroupNotes].write(group), "one|two");
  RGroupSettings read;
  // The texts go straight from write to read with no check for empty ones, as the group has
  // something in each of its three columns.
  for (int i : {kGroupName, kGroupAccess, kGroupNotes}) rules[i].read(read, rules[i].write(group));
  EXPECT_EQ(read.Name, "staff");
  // The second rule is lost on the way, since the column carries the first one only. Its bar does
  // not split it, unlike the bar between the notes.
  EXPECT_EQ(read.Access, std::vector<std::string>{"C:\\a|RL"});
  EXPECT_EQ(read.Note, group.Note);
  EXPECT_EQ(rules[kGroupNotes].write(RGroupSettings{}), "");
}

}  // namespace
