/*
 * Keeps a session's replies in command order and queues the lines read behind a running command.
 * Begin opens a wait and, except for a transfer, a slot in reply order; Keep files replies into
 * slots, and End marks a slot ready by zeroing its ticket. End hands nothing out, so the caller
 * has to call TakeReleased afterwards. Command lines travel separately, through a deque that
 * TakeLine refills from a packed byte buffer.
 */
#include "server/session/command_in_flight.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

int RCommandInFlight::Begin(Wait wait) {
  const int ticket = ++lastTicket_;
  waits_.push_back({ticket, wait});
  // A transfer's replies are never held: ABOR and STAT answer while it runs.
  if (wait != Wait::kTransfer) slots_.push_back({ticket, {}});
  return ticket;
}

void RCommandInFlight::End(int ticket) {
  if (ticket == 0) return;
  std::erase_if(waits_, [ticket](const OpenWait& open) { return open.ticket == ticket; });
  if (Slot* slot = SlotOf(ticket)) slot->ticket = 0;
}

int RCommandInFlight::TicketOf(Wait wait) const {
  for (auto it = waits_.rbegin(); it != waits_.rend(); ++it)
    if (it->kind == wait) return it->ticket;
  return 0;
}

void RCommandInFlight::QueueLine(std::string line) {
  // Once a line is held, later ones must be held too, or they would overtake it.
  if (lines_.size() < kMaxWaitingLines && heldLines_ == 0) {
    lines_.push_back(std::move(line));
    return;
  }
  const auto size = static_cast<std::uint32_t>(line.size());
  // Each record is a native four-byte length and then the text, so "NOOP" takes 8 bytes and lines
  // may contain NULs.
  held_.append(reinterpret_cast<const char*>(&size), sizeof size);
  held_.append(line);
  ++heldLines_;
}

std::string RCommandInFlight::TakeLine() {
  // Call only when linesWait() is true: front() of an empty deque is undefined.
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  if (heldLines_ > 0) {
    std::uint32_t size = 0;
    std::memcpy(&size, held_.data() + heldFrom_, sizeof size);
    heldFrom_ += sizeof size;
    lines_.push_back(held_.substr(heldFrom_, size));
    heldFrom_ += size;
    --heldLines_;
    if (heldLines_ == 0) {
      held_ = std::string();  // its room goes back: the flood may be over
      heldFrom_ = 0;
    } else if (heldFrom_ * 2 >= held_.size()) {
      // Cutting only at half bounds the copying: with 50 of 100 bytes taken, 50 move, never more
      // than were taken since the last cut.
      held_.erase(0, heldFrom_);
      heldFrom_ = 0;
    }
  }
  return line;
}

void RCommandInFlight::DropLines() {
  lines_.clear();
  held_ = std::string();
  heldFrom_ = 0;
  heldLines_ = 0;
}

RCommandInFlight::Slot* RCommandInFlight::SlotOf(int ticket) {
  for (Slot& slot : slots_)
    if (slot.ticket == ticket) return &slot;
  return nullptr;
}

bool RCommandInFlight::Keep(const std::string& line) {
  std::vector<std::string>* into = nullptr;
  if (filling_ != 0) {
    Slot* own = SlotOf(filling_);
    // Given up at the close, or first in order with nothing before it: out now.
    if (own == nullptr || (own == &slots_.front() && own->lines.empty())) return false;
    into = &own->lines;
  } else if (!slots_.empty()) {
    // Replies from outside any wait share one ready slot at the back; a new one is added when the
    // last slot still belongs to an open wait.
    if (slots_.back().ticket != 0) slots_.emplace_back();
    into = &slots_.back().lines;
  }
  if (into == nullptr) return false;
  if (keptLines_ < kMaxKeptReplies) {
    into->push_back(line);
    ++keptLines_;
  }
  return true;
}

std::vector<std::string> RCommandInFlight::TakeReleased() {
  std::vector<std::string> out;
  while (!slots_.empty() && slots_.front().ticket == 0) {
    for (std::string& line : slots_.front().lines) out.push_back(std::move(line));
    slots_.pop_front();
  }
  // An open wait first in order sends what it made while waiting behind another.
  if (!slots_.empty()) {
    for (std::string& line : slots_.front().lines) out.push_back(std::move(line));
    slots_.front().lines.clear();
  }
  // Keep counted each stored line once, so subtracting those moved out keeps the total exact;
  // dropped lines were never counted.
  keptLines_ -= out.size();
  return out;
}

std::vector<std::string> RCommandInFlight::TakeAllKept() {
  std::vector<std::string> out;
  for (Slot& slot : slots_)
    for (std::string& line : slot.lines) out.push_back(std::move(line));
  slots_.clear();
  keptLines_ = 0;
  return out;
}
