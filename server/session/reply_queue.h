// RReplyQueue: the control connection's lines waiting to be sent, oldest
// first, with the caps that keep a client who stops reading from growing
// it without bound: a reply is dropped once kMaxReplies wait, and every
// third second the queue is cut back to its oldest kCutBack lines. An
// administrator's lines have a higher cap of their own; reaching it ends
// the session, since a dropped administration line would break the
// protocol's framing.
//
// Owned by the session (one per session); the session writes the front
// line when the control socket can take it. Server thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

class RReplyQueue {
 public:
  static constexpr std::size_t kMaxReplies = 10000;
  static constexpr std::size_t kCutBack = 5000;
  static constexpr std::size_t kMaxAdminLines = 200000;

  // Queues a reply; false (the reply is dropped) when more than
  // kMaxReplies wait.
  [[nodiscard]] bool PushReply(std::string line);
  // Queues an administration line; false (nothing queued) when
  // kMaxAdminLines wait: the caller ends the session.
  [[nodiscard]] bool PushAdminLine(std::string line);

  bool empty() const { return lines_.empty(); }
  std::size_t size() const { return lines_.size(); }
  const std::string& front() const { return lines_.front(); }
  void PopFront() { lines_.pop_front(); }
  void Clear() { lines_.clear(); }

  // Keeps the oldest kCutBack lines (the periodic trim of a client's
  // queue; never for an administrator's).
  void CutBack();
  // How many more lines fit before the cut-back size when reserved lines
  // must still follow them; 0 when none do.
  std::size_t RoomBeforeCutBack(std::size_t reserved) const;

 private:
  std::deque<std::string> lines_;
};
