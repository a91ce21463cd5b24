#include "server/filesystem/listing_queue.h"

#include <utility>

#include "platform/file_reach.h"

RListingLimits SlicedListingLimits() {
  RListingLimits limits;
  limits.sliceMilliseconds = 10;
  return limits;
}

void RListingQueue::Start(std::unique_ptr<RListingContext> context, std::unique_ptr<RLSDir> listing,
                          std::string reachFolder, std::shared_ptr<const plat::LinkJudge> judge) {
  clear();
  reachFolder_ = std::move(reachFolder);
  judge_ = std::move(judge);
  context_ = std::move(context);
  listing_ = std::move(listing);
  Take();
}

void RListingQueue::Refill() {
  // A slice that lists only folders past a bound adds no line: go on until
  // a line comes or the listing ends, since an empty queue ends the send.
  while (lines_.empty() && listing_) {
    const plat::FileReach reach({reachFolder_}, judge_);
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
