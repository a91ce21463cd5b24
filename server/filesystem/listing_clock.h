// The calendar clock and local time zone that listings and the listing
// cache read: "now" for the date column's recent / old forms and for the
// cache's lifetimes, local time for the dates shown. Tests install a fixed
// clock with a fixed zone.
//
// Thread rule: read on the server thread (the cache's watcher thread never
// reads the time); SetListingClockForTesting only while no listing runs.
#pragma once

#include <cstdint>
#include <ctime>

class ListingClock {
 public:
  virtual ~ListingClock() = default;
  // Seconds since 1970-01-01 UTC.
  virtual std::int64_t Now() = 0;
  // Local broken-down time of a calendar time; false when it cannot be
  // converted.
  virtual bool LocalTime(std::int64_t time, std::tm& local) = 0;
};

// The installed clock, else the system's clock and time zone.
ListingClock& CurrentListingClock();
// clock is not owned and must outlive its use; null restores the system's.
void SetListingClockForTesting(ListingClock* clock);
