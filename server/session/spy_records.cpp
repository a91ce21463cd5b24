/*
 * Lines sit in one deque and pushed_ counts those at its front already dealt with, so every
 * removal from the front must lower it too.
 */
#include "server/session/spy_records.h"

void RSpyRecords::AddLine(std::string line) {
  lines_.push_back(std::move(line));
  if (lines_.size() <= kKeptLines + kMaxFreshLines) return;
  lines_.pop_front();
  if (pushed_ > 0) --pushed_;
}

void RSpyRecords::Flush(bool spying, bool deleting, const LineSink& sink) {
  const std::size_t count = lines_.size();
  if (spying && pushed_ < count && sink) {
    const std::vector<std::string> fresh(lines_.begin() + static_cast<std::ptrdiff_t>(pushed_), lines_.end());
    sink(fresh);
  }
  if (deleting) return;
  pushed_ = count;
  if (count > kKeptLines) {
    const std::size_t dropped = count - kKeptLines;
    lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(dropped));
    // pushed_ equals count here: 60 lines lose 10 and leave it at 50, the new size, so no kept
    // line is pushed again.
    pushed_ -= dropped;
  }
  if (transfers_.size() > kKeptTransfers) {
    transfers_.erase(transfers_.begin(),
                     transfers_.begin() + static_cast<std::ptrdiff_t>(transfers_.size() - kKeptTransfers));
  }
}
