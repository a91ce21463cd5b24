#include "server/filesystem/listing_queue.h"

#include <utility>

RListingLimits SlicedListingLimits() {
  RListingLimits limits;
  limits.sliceMilliseconds = 10;
  return limits;
}

void RListingQueue::Start(std::unique_ptr<RListingContext> context, std::unique_ptr<RLSDir> listing) {
  clear();
  context_ = std::move(context);
  listing_ = std::move(listing);
  Take();
}

void RListingQueue::Refill() {
  // A slice that lists only folders past a bound adds no line: go on until
  // a line comes or the listing ends, since an empty queue ends the send.
  while (lines_.empty() && listing_) {
    listing_->Continue();
    Take();
  }
}

void RListingQueue::clear() {
  lines_.clear();
  listing_.reset();
  context_.reset();
}

void RListingQueue::Take() {
  std::string line;
  while (listing_->lines().GetNextLine(line)) lines_.push_back(std::move(line));
  if (listing_->done()) {
    // Destroying a finished listing puts it into the cache.
    listing_.reset();
    context_.reset();
  }
}
