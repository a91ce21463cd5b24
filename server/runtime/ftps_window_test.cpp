#include "server/runtime/ftps_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

std::time_t LocalTime(int year, int month, int day, int hour, int min, int sec) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

TEST(DaemonWindowTest, ClockCheck) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    std::time_t now;
    bool plausible;
  } cases[] = {
      {0, false},
      {-1, false},
      {LocalTime(1979, 12, 31, 23, 59, 59), false},
      {LocalTime(1980, 1, 1, 0, 0, 0), true},
      {LocalTime(2035, 12, 31, 23, 59, 59), true},
      {LocalTime(2036, 1, 1, 0, 0, 0), false},
  };
  for (const Case& c : cases) EXPECT_EQ(ClockIsPlausible(c.now), c.plausible) << c.now;
}

TEST(DaemonWindowTest, ReloadRequest) {
  struct Case {
    const char* value;
    bool reload;
  } cases[] = {{"TRUE", true}, {"yes", true}, {"Yes", true}, {"1", true},
               {"ON", false},  {"FALSE", false}, {"", false}, {"yes ", false},
               {"10", false},  {"truex", false}};
  for (const Case& c : cases) EXPECT_EQ(IsReloadRequest(c.value), c.reload) << c.value;
}

}  // namespace
