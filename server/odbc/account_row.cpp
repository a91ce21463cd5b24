/*
 * Converts user and group records to and from the text that database columns carry. Each field
 * kind is a template over a member pointer with static Read, Write and Differs; Rule collects the
 * three into an RColumnRule, and two tables list the rules in column order. A caller picks a rule
 * by column index and calls through its pointers, so the kinds stay private here. To load a user
 * row, SetUserRowDefaults has to run first, because a read touches one field and may leave it as
 * it was.
 */
#include "server/odbc/account_row.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <type_traits>

#include "server/runtime/text_utils.h"
#include "server/settings/ini_values.h"

namespace {

constexpr double kMaxCredit = 1e20;
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr char kNoExpiry[] = "1980-01-01 00:00:00";
// Larger date parts are held here; the time they give is still a number.
constexpr std::int64_t kPartLimit = 100000000;

// Seconds that local standard time lies ahead of UTC. Daylight-saving time
// never applies to the stored form, so a date written in summer reads back
// as the same second.
std::int64_t StandardOffset() {
  // tzset refreshes the global timezone from TZ. That global counts seconds west of UTC, hence the
  // minus sign: for UTC+1 it holds -3600 and the result is 3600.
  tzset();
  return -static_cast<std::int64_t>(timezone);
}

// ---- Field kinds. Each gives read, write and differs for one member.

template <auto M>
struct Text {
  template <class R>
  static void Read(R& r, std::string_view t) { r.*M = std::string(t); }
  template <class R>
  static std::string Write(const R& r) { return r.*M; }
  template <class R>
  static bool Differs(const R& a, const R& b) { return a.*M != b.*M; }
};

template <auto M>
struct Flag {
  template <class R>
  static void Read(R& r, std::string_view t) { r.*M = ReadRowFlag(t); }
  template <class R>
  static std::string Write(const R& r) { return r.*M ? "1" : "0"; }
  template <class R>
  static bool Differs(const R& a, const R& b) { return a.*M != b.*M; }
};

// A number held to [low, high]: below low it becomes lowValue. Written as
// held, without the clamp.
template <auto M, std::int64_t low, std::int64_t lowValue, std::int64_t high>
struct Number {
  template <class R>
  static void Read(R& r, std::string_view t) {
    std::int64_t v = ReadRowNumber(t);
    // lowValue may lie outside the range, which lets it mean "no limit set" apart from a real 0.
    // With <1, -1, 999> a text of "0" gives -1 and "1000" gives 999.
    v = v > high ? high : v < low ? lowValue : v;
    // decltype of the member expression is a reference type, so the reference is stripped before
    // the cast.
    r.*M = static_cast<std::remove_reference_t<decltype(r.*M)>>(v);
  }
  template <class R>
  static std::string Write(const R& r) { return std::to_string(static_cast<std::int64_t>(r.*M)); }
  template <class R>
  static bool Differs(const R& a, const R& b) { return a.*M != b.*M; }
};

// A code of 0 to last; any other value reads and writes as 0.
template <auto M, int last>
struct Code {
  template <class R>
  static void Read(R& r, std::string_view t) {
    const std::int64_t v = ReadRowNumber(t);
    // The range is checked on the 64-bit value before the cast; a text of "4294967297" therefore
    // cannot wrap round to code 1.
    r.*M = static_cast<std::remove_reference_t<decltype(r.*M)>>(v >= 0 && v <= last ? v : 0);
  }
  template <class R>
  static std::string Write(const R& r) {
    const int v = static_cast<int>(r.*M);
    return std::to_string(v >= 0 && v <= last ? v : 0);
  }
  // Compares the values as held, not as written: 7 and 0 differ here even where both write "0".
  template <class R>
  static bool Differs(const R& a, const R& b) { return a.*M != b.*M; }
};

template <auto M>
struct Fraction {
  template <class R>
  static void Read(R& r, std::string_view t) { r.*M = ReadRowFraction(t); }
  template <class R>
  static std::string Write(const R& r) { return WriteRowFraction(r.*M); }
  template <class R>
  static bool Differs(const R& a, const R& b) { return a.*M != b.*M; }
};

template <auto M>
struct Date {
  template <class R>
  static void Read(R& r, std::string_view t) {
    // A text short of six numbers leaves the field as it was, while a date that means no expiry
    // still stores 0.
    if (std::optional<std::int64_t> date = ReadRowDate(t)) r.*M = *date;
  }
  template <class R>
  static std::string Write(const R& r) { return WriteRowDate(r.*M); }
  template <class R>
  static bool Differs(const R& a, const R& b) { return a.*M != b.*M; }
};

// The list's first entry: read it ahead of the rule table's rows.
template <auto M>
struct FirstEntry {
  // Appends the text unsplit, because a folder rule such as C:\a|RL holds a bar of its own.
  template <class R>
  static void Read(R& r, std::string_view t) { (r.*M).emplace_back(t); }
  template <class R>
  static std::string Write(const R& r) { return (r.*M).empty() ? std::string() : (r.*M)[0]; }
  // Compares the whole lists, so a change in a later entry counts although Write gives just the
  // first.
  template <class R>
  static bool Differs(const R& a, const R& b) { return a.*M != b.*M; }
};

template <auto M>
struct Joined {
  template <class R>
  static void Read(R& r, std::string_view t) {
    // Splitting goes into a separate vector, so the entries the record already holds stay in
    // front, untouched.
    std::vector<std::string> entries;
    SplitBarList(t, entries);
    (r.*M).insert((r.*M).end(), entries.begin(), entries.end());
  }
  template <class R>
  static std::string Write(const R& r) { return WriteRowList(r.*M); }
  template <class R>
  static bool Differs(const R& a, const R& b) { return a.*M != b.*M; }
};

template <class R, class Kind>
constexpr RColumnRule<R> Rule(const char* label) {
  // Holds plain function pointers, which keeps the rule a constant that the tables can be built
  // from at compile time.
  return {&Kind::template Read<R>, &Kind::template Write<R>, &Kind::template Differs<R>, label};
}

bool IsCharacterType(SQLSMALLINT type) {
  switch (type) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR:
    case SQL_WCHAR: case SQL_WVARCHAR: case SQL_WLONGVARCHAR:
      return true;
    default:
      return false;
  }
}

using U = RUserSettings;

}  // namespace

bool ReadRowFlag(std::string_view text) {
  // White space is not skipped, unlike in numbers: " 1" reads as false.
  return !text.empty() && (text[0] == '1' || text[0] == 'T' || text[0] == 't');
}

std::int64_t ReadRowNumber(std::string_view text) { return ini_values::LeadingNumber(text).value_or(0); }

float ReadRowFraction(std::string_view text) {
  const double value = ini_values::LeadingReal(text).value_or(0);
  // Written as a negated comparison so that NaN, which compares false with everything, becomes 0
  // along with the negative values.
  if (!(value >= 0)) return 0;
  return static_cast<float>(value > kMaxCredit ? kMaxCredit : value);
}

std::optional<std::int64_t> ReadRowDate(std::string_view text) {
  // As "%u-%u-%u %u:%u:%u" reads it: white space before each number, the
  // separators as written, the blank between date and time standing for any
  // white space.
  static constexpr char kSeparators[] = {'-', '-', ' ', ':', ':'};
  auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::int64_t parts[6] = {};
  std::size_t at = 0;
  for (int i = 0; i < 6; ++i) {
    // A blank separator needs no check here. The digit loop has stopped at something other than a
    // digit, so the hour can only be found after white space.
    if (i > 0 && kSeparators[i - 1] != ' ') {
      if (at >= text.size() || text[at] != kSeparators[i - 1]) return std::nullopt;
      ++at;
    }
    while (at < text.size() && isSpace(text[at])) ++at;
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return std::nullopt;
    std::int64_t value = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
      // A part can reach 999999999 before a further digit sets it to the limit, so it neither
      // overflows here nor when cast to int below.
      value = value >= kPartLimit ? kPartLimit : value * 10 + (text[at] - '0');
    }
    parts[i] = value;
  }
  // The written form of "no expiry" carries the year 1980, so it reads back as 0 by this test.
  if (parts[0] <= 1980) return 0;
  std::tm t{};
  t.tm_year = static_cast<int>(parts[0] - 1900);
  t.tm_mon = static_cast<int>(parts[1] - 1);
  t.tm_mday = static_cast<int>(parts[2]);
  t.tm_hour = static_cast<int>(parts[3]);
  t.tm_min = static_cast<int>(parts[4]);
  t.tm_sec = static_cast<int>(parts[5]);
  // timegm takes the parts as UTC and knows no daylight-saving time; the standard offset is then
  // subtracted. At UTC+1, 12:00 becomes 11:00 UTC.
  const std::time_t utc = timegm(&t);
  // From 1981 on, -1 can only mean failure, as the second before 1970 is out of reach.
  if (utc == static_cast<std::time_t>(-1)) return 0;
  return static_cast<std::int64_t>(utc) - StandardOffset();
}

std::string WriteRowDate(std::int64_t expire) {
  if (expire <= 0) return kNoExpiry;
  // The offset is added first, so that gmtime_r, which works in UTC, yields local standard time.
  // This mirrors the subtraction in ReadRowDate.
  const std::time_t standard = static_cast<std::time_t>(expire + StandardOffset());
  std::tm t{};
  if (gmtime_r(&standard, &t) == nullptr) return kNoExpiry;
  char text[48];
  std::snprintf(text, sizeof text, "%u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(t.tm_year + 1900),
                static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday),
                static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec));
  return text;
}

std::string WriteRowFraction(float credit) {
  double value = std::isnan(credit) ? 0.0 : static_cast<double>(credit);
  // The clamp is done in double because the float nearest to 1e20 is a little larger,
  // 100000002004087734272. Negative values keep their sign here, though ReadRowFraction turns them
  // into 0.
  value = value > kMaxCredit ? kMaxCredit : value < -kMaxCredit ? -kMaxCredit : value;
  char text[64];
  std::snprintf(text, sizeof text, "%f", value);
  return text;
}

std::string WriteRowList(const std::vector<std::string>& entries) { return ini_values::JoinBar(entries); }

bool FitsRowList(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    if (entry.find('|') != std::string::npos) return false;
  }
  // The joining bars count towards the length: two entries of 63 characters make 127 and fit, one
  // character more does not.
  return ini_values::JoinBar(entries).size() <= kWrittenTextLength;
}

std::size_t RowTextWidth(const RODBCColumn& column) {
  // The size of a column of another type does not count text characters, an integer's 10 for
  // example, so it is passed over. A size of 0 gives no width to go by either.
  if (IsCharacterType(column.type) && column.size > 0 && column.size < kWrittenTextLength) return column.size;
  return kWrittenTextLength;
}

const std::array<RColumnRule<RUserSettings>, kUserColumnCount>& UserColumnRules() {
  // The order has to match UserColumn, which callers index with. Too many entries fail to compile,
  // but too few would leave null pointers at the end without an error.
  static constexpr std::array<RColumnRule<U>, kUserColumnCount> kRules = {
      Rule<U, Text<&U::Name>>("Name"),
      Rule<U, Text<&U::Password>>("Password"),
      Rule<U, Text<&U::SKEYValues>>("One-time password state"),
      Rule<U, Text<&U::HomeDir>>("Home folder"),
      Rule<U, Text<&U::LoginMesFile>>("Login message file"),
      Rule<U, FirstEntry<&U::Access>>("Folder rule"),
      Rule<U, Flag<&U::Disabled>>("Disabled"),
      Rule<U, Flag<&U::NeedSecure>>("Secure connection required"),
      Rule<U, Flag<&U::RelPaths>>("Relative paths"),
      Rule<U, Flag<&U::HideHidden>>("Hide hidden files"),
      Rule<U, Flag<&U::AlwaysAllowLogin>>("Always allow login"),
      Rule<U, Flag<&U::ChangePassword>>("Change password"),
      Rule<U, Flag<&U::QuotaOn>>("Quota enabled"),
      Rule<U, Number<&U::MaxUsersLoginPerIP, 1, -1, 999>>("Logins per address"),
      Rule<U, Number<&U::SpeedLimitUp, 0, 0, 100000000>>("Upload speed limit"),
      Rule<U, Number<&U::SpeedLimitDown, 0, 0, 100000000>>("Download speed limit"),
      Rule<U, Number<&U::MaxNrUsers, 0, -1, 99999>>("Logins at once"),
      Rule<U, Number<&U::TimeOut, 0, 0, 999999>>("Idle time-out"),
      Rule<U, Number<&U::SessionTimeOut, 0, 0, 999999>>("Session time-out"),
      Rule<U, Number<&U::RatioUp, 0, 0, 99999>>("Ratio upload part"),
      Rule<U, Number<&U::RatioDown, 0, 0, 99999>>("Ratio download part"),
      Rule<U, Fraction<&U::RatiosCredit>>("Ratio credit"),
      Rule<U, Number<&U::QuotaCurrent, 0, 0, kInt64Max>>("Quota used"),
      Rule<U, Number<&U::QuotaMaximum, 0, 0, kInt64Max>>("Quota maximum"),
      Rule<U, Date<&U::Expire>>("Expiry date"),
      Rule<U, Code<&U::Maintenance, 4>>("Administration level"),
      Rule<U, Code<&U::PasswordType, 2>>("Password type"),
      Rule<U, Code<&U::Ratio, 4>>("Ratio type"),
      Rule<U, Joined<&U::Group>>("Member groups"),
      Rule<U, Joined<&U::Note>>("Notes"),
  };
  return kRules;
}

const std::array<RColumnRule<RGroupSettings>, 3>& GroupColumnRules() {
  using G = RGroupSettings;
  static constexpr std::array<RColumnRule<G>, 3> kRules = {
      Rule<G, Text<&G::Name>>("Name"),
      Rule<G, FirstEntry<&G::Access>>("Folder rule"),
      Rule<G, Joined<&G::Note>>("Notes"),
  };
  return kRules;
}

void SetUserRowDefaults(RUserSettings& user) {
  // Starting from a fresh record means that a field added to RUserSettings later is reset too,
  // unless it is carried over below.
  RUserSettings defaults;
  defaults.TimeOut = 3600;
  defaults.Access = std::move(user.Access);
  defaults.IPAccess = std::move(user.IPAccess);
  defaults.Group = std::move(user.Group);
  defaults.Note = std::move(user.Note);
  // Kept along with the lists, since no column rule fills it.
  defaults.CacheStamp = user.CacheStamp;
  user = std::move(defaults);
}
