/*
 * Turns a time and a domain's rotation setting into a log file name and the moment that name runs
 * out. MakeLogFileName breaks the time into local calendar fields and derives two dates from them:
 * the start of the period, which goes into the template, and the start of the next one, which
 * MidnightOf turns back into seconds. Nothing is kept between calls.
 */
#include "server/runtime/log_file.h"

#include <cstdio>

namespace {

constexpr const char* kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string TwoDigits(int value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", value);
  return buf;
}

// mktime of date with the daylight-saving flag cleared; when the result
// lies in summer time the hour that mktime added is taken back, so the
// boundary is local midnight.
std::int64_t MidnightOf(std::tm date) {
  date.tm_isdst = 0;
  std::time_t t = std::mktime(&date);
  if (date.tm_isdst > 0) t -= 3600;
  return static_cast<std::int64_t>(t);
}

}  // namespace

std::string ExpandLogFileTemplate(std::string_view tmpl, const std::tm& date, int domainId,
                                  std::string_view description) {
  char year[16];
  std::snprintf(year, sizeof year, "%04d", date.tm_year + 1900);
  const std::string_view year4(year);
  // An out-of-range month counts as January, so the index into kMonthNames stays inside the table.
  const int month = date.tm_mon >= 0 && date.tm_mon < 12 ? date.tm_mon : 0;

  std::string out;
  out.reserve(tmpl.size() + 16);
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    const char c = tmpl[i];
    if (c != '%' || i + 1 == tmpl.size()) {
      out += c;
      continue;
    }
    switch (tmpl[i + 1]) {
      case 'd': case 'D': out += TwoDigits(date.tm_mday); break;
      case 'm': case 'M': out += kMonthNames[month]; break;
      case 'n': case 'N': out += TwoDigits(month + 1); break;
      case 'y': case 'Y': out += year4; break;
      // The year is padded to at least four characters, so the subtraction cannot wrap; 2004 gives
      // "04".
      case 'x': case 'X': out += year4.substr(year4.size() - 2); break;
      case 'i': case 'I': out += std::to_string(domainId); break;
      case 's': case 'S': out += description; break;
      default:
        out += c;  // not a placeholder: the '%' stays and the next character is read as usual
        continue;
    }
    // Steps over the placeholder letter. The default case skips this step, so in "%%d" the second
    // '%' still opens a placeholder and the 7th gives "%07".
    ++i;
  }
  return out;
}

LogFileName MakeLogFileName(const RLogFile& file, int domainId, std::string_view description,
                            std::int64_t now) {
  if (now <= 1) now = kFallbackTime;
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  localtime_r(&t, &local);

  LogFileName result;
  std::tm nameDate = local;
  std::tm next = local;
  next.tm_hour = next.tm_min = next.tm_sec = 0;
  switch (file.Rotation) {
    case kRotateDaily:
      // May give day 32; mktime in MidnightOf carries it into the next month.
      next.tm_mday += 1;
      break;
    case kRotateWeekly: {
      std::tm start = local;
      start.tm_mday -= local.tm_wday;  // back to Sunday
      start.tm_hour = start.tm_min = start.tm_sec = 0;
      // The name is built from the raw fields, so they must form a real date first: Tuesday 2
      // March 2004 less two days is day 0, which becomes 29 February.
      std::mktime(&start);  // normalised with the flag localtime gave
      nameDate = start;
      next = start;
      next.tm_mday += 7;
      break;
    }
    case kRotateMonthly:
      nameDate.tm_mday = 1;
      next.tm_mday = 1;
      // December gives month 12, which mktime carries into January of the next year.
      next.tm_mon += 1;
      break;
    case kRotateYearly:
      nameDate.tm_mday = 1;
      nameDate.tm_mon = 0;
      next.tm_mday = 1;
      next.tm_mon = 0;
      next.tm_year += 1;
      break;
    default:
      break;
  }
  // A rotation value outside the four periods leaves rotating false and nextRotation 0, and the
  // name takes the current date.
  if (file.Rotation >= kRotateDaily && file.Rotation <= kRotateYearly) {
    result.rotating = true;
    result.nextRotation = MidnightOf(next);
  }
  result.name = ExpandLogFileTemplate(file.Template, nameDate, domainId, description);
  return result;
}
