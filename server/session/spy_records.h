// RSpyRecords: what a session keeps for the administrators' spy view: its
// recent command and reply lines and its finished transfers. New lines go to
// the spying administrators once a second; both lists are copied out when
// spying starts. At most 50 lines and 500 transfer records stay after a
// flush.
//
// Owned by the session (one per session); the session's 1-second tick and
// its destructor call Flush. Server thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "server/boundary/session_boundary.h"


class RSpyRecords {
 public:
  static constexpr std::size_t kKeptLines = 50;
  static constexpr std::size_t kKeptTransfers = 500;

  // Receives the lines not yet pushed, oldest first (the session hands
  // them to RSetupManager::BroadcastSpyLog with its number).
  using LineSink = std::function<void(const std::vector<std::string>& lines)>;

  // Between two flushes at most kMaxFreshLines more stay: a client that
  // pipelines a flood of commands must not grow the session by every line
  // of a second; a spying administrator then misses the oldest of them.
  static constexpr std::size_t kMaxFreshLines = 2000;
  void AddLine(std::string line);
  // After a successful transfer.
  void AddTransfer(XferStruc record) { transfers_.push_back(std::move(record)); }

  // Oldest first.
  std::vector<std::string> GetSpyLog() const { return {lines_.begin(), lines_.end()}; }
  std::vector<XferStruc> GetTransferList() const { return {transfers_.begin(), transfers_.end()}; }

  // Pushes the new lines to sink while spying. Lines made while nobody
  // spies count as pushed, so they are never pushed later. Then trims both
  // lists, except when the session is being deleted.
  void Flush(bool spying, bool deleting, const LineSink& sink);

 private:
  std::deque<std::string> lines_;
  std::size_t pushed_ = 0;
  std::deque<XferStruc> transfers_;
};
