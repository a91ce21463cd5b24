/*
 * Uses std::time and localtime_r, which fills the caller's std::tm instead of a shared static
 * buffer; one pointer, null at start, decides whether an installed clock answers in place of the
 * system one.
 */
#include "server/filesystem/listing_clock.h"

namespace {

class SystemListingClock : public ListingClock {
 public:
  std::int64_t Now() override { return static_cast<std::int64_t>(std::time(nullptr)); }
  bool LocalTime(std::int64_t time, std::tm& local) override {
    std::time_t value = static_cast<std::time_t>(time);
    return localtime_r(&value, &local) != nullptr;
  }
};

SystemListingClock systemClock;
ListingClock* installed = nullptr;

}  // namespace

ListingClock& CurrentListingClock() { return installed != nullptr ? *installed : systemClock; }

void SetListingClockForTesting(ListingClock* clock) { installed = clock; }
