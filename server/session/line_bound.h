// A bound on how many lines of one kind a session writes a minute. A client
// can meet refusals faster than anyone reads them (many links taken in turn,
// a login again after each command): past the bound the lines are only
// counted, and the count is told once, when the session ends.
#pragma once

#include <cstdint>

class RLineBound {
 public:
  static constexpr std::uint32_t kLinesPerMinute = 10;
  static constexpr std::int64_t kMinuteMs = 60'000;

  explicit RLineBound(std::uint32_t perMinute = kLinesPerMinute) : perMinute_(perMinute) {}

  // True when a line may be written at nowMs; false counts it as held back.
  bool Take(std::int64_t nowMs);
  std::uint64_t held() const { return held_; }

 private:
  std::uint32_t perMinute_;
  bool started_ = false;
  std::int64_t minuteStartMs_ = 0;
  std::uint32_t written_ = 0;  // in the minute that began at minuteStartMs_
  std::uint64_t held_ = 0;
};
