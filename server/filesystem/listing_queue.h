// RListingQueue: the lines of one LIST or NLST on their way to the data
// connection, and the listing that is still making them. A recursive
// listing of a large tree is made in slices (ls_dir.h): whenever its lines
// have all been taken, Refill lists the next slice of folders, so each
// send of the data connection does a bounded piece of the walk and the
// server thread serves other sessions in between.
//
// Example (LIST):
//   auto context = std::make_unique<RSessionListingContext>(paths, sessionNr);
//   auto listing = std::make_unique<RLSDir>(..., *context, SlicedListingLimits());
//   queue.Start(std::move(context), std::move(listing));
//   ... each time a block is sent, within the listing's reach
//   (platform/file_reach.h):
//   queue.Refill();
//   while (!queue.empty()) { take queue.front(); queue.pop_front(); }
//
// Server thread only.
#pragma once

#include <deque>
#include <memory>
#include <string>

#include "server/filesystem/listing_context.h"
#include "server/filesystem/ls_dir.h"

// The bounds of a session's listing: slices short enough that the other
// sessions' commands wait for at most about one slice.
RListingLimits SlicedListingLimits();

class RListingQueue {
 public:
  // Takes the lines the listing made so far and, while it goes on, the
  // listing with the context it reads through (null when the caller keeps
  // the context alive).
  void Start(std::unique_ptr<RListingContext> context, std::unique_ptr<RLSDir> listing);
  // When every line has been taken and the listing goes on: its next slice.
  void Refill();
  // Drops the lines and the listing.
  void clear();

  bool empty() const { return lines_.empty(); }
  std::string& front() { return lines_.front(); }
  void pop_front() { lines_.pop_front(); }

 private:
  // Moves the listing's new lines in; ends the listing once it is done.
  void Take();

  std::deque<std::string> lines_;
  std::unique_ptr<RListingContext> context_;
  std::unique_ptr<RLSDir> listing_;  // after context_, so destroyed before it
};
