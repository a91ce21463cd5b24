// A domain's log file: the settings the logger keeps for it and the file
// name worked out from its name template for the current rotation period.
//
// Pure functions over a time value; any thread. Local time is the
// process's time zone, read through localtime_r and mktime.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

enum LogRotation : std::uint8_t {
  kRotateNone = 0,
  kRotateDaily = 1,
  kRotateWeekly = 2,
  kRotateMonthly = 3,
  kRotateYearly = 4,
};

struct RLogFile {
  bool Logging = false;  // the domain's file switch
  std::uint8_t Rotation = kRotateNone;
  std::string Template;  // the file name with date placeholders
};

// 1 January 1980, 17:00:00 UTC: stands in for a clock that reads 1 or less.
inline constexpr std::int64_t kFallbackTime = 315594000;

// The template with %d %m %n %y %x %i %s (either case) replaced by the day,
// month name, month number, four- and two-digit year, domain ID and
// description. One pass from left to right: inserted text is never searched
// again, so a description holding '%' cannot make the expansion loop or
// change other placeholders. Any other character, a lone '%' included,
// stays as it is.
std::string ExpandLogFileTemplate(std::string_view tmpl, const std::tm& date, int domainId,
                                  std::string_view description);

struct LogFileName {
  std::string name;
  bool rotating = false;
  std::int64_t nextRotation = 0;  // local midnight starting the next period
};

// The current name for the period holding now, and when a rotating file
// next needs a new name.
LogFileName MakeLogFileName(const RLogFile& file, int domainId, std::string_view description,
                            std::int64_t now);
