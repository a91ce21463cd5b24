#include "server/session/command_in_flight.h"

#include <algorithm>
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

std::string RCommandInFlight::TakeLine() {
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  return line;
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
