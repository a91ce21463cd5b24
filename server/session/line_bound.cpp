#include "server/session/line_bound.h"

bool RLineBound::Take(std::int64_t nowMs) {
  // A minute begins with the first line after the previous one ended: a
  // quiet session has its whole allowance again.
  if (!started_ || nowMs - minuteStartMs_ >= kMinuteMs || nowMs < minuteStartMs_) {
    started_ = true;
    minuteStartMs_ = nowMs;
    written_ = 0;
  }
  if (written_ < perMinute_) {
    ++written_;
    return true;
  }
  ++held_;
  return false;
}
