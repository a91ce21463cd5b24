/*
 * Holds control lines in arrival order; a full queue refuses new lines, and the trim drops the
 * newest.
 */
#include "server/session/reply_queue.h"

#include <utility>

bool RReplyQueue::PushReply(std::string line) {
  if (lines_.size() > kMaxReplies) return false;
  lines_.push_back(std::move(line));
  return true;
}

bool RReplyQueue::PushAdminLine(std::string line) {
  if (lines_.size() >= kMaxAdminLines) return false;
  lines_.push_back(std::move(line));
  return true;
}

void RReplyQueue::CutBack() {
  if (lines_.size() > kCutBack) lines_.resize(kCutBack);
}

std::size_t RReplyQueue::RoomBeforeCutBack(std::size_t reserved) const {
  const std::size_t queued = lines_.size() + reserved;
  // Comparing first keeps the unsigned subtraction from wrapping when more than kCutBack lines are
  // queued.
  return queued < kCutBack ? kCutBack - queued : 0;
}
