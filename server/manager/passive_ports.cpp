/*
 * Lends passive ports to sessions and pairs each arriving data connection with the session waiting
 * for it. Allocate files a request under a slot, and Match, Release or a sweep takes it out again.
 * The set is ordered by slot first, so the requests of one slot lie side by side and are walked as
 * one run. A slot is an index into ports_, so requests lose their meaning once the ports are
 * renumbered.
 */
#include "server/manager/passive_ports.h"

#include <algorithm>

std::uint32_t RPassivePorts::requestCounter_ = 0;

RPassiveRange ClampPassiveRange(std::int32_t start, std::int32_t count) {
  // A start outside 1..65535 gives {0, 0}; a good start without a count keeps its start, so 5000
  // with -4 gives {5000, 0}.
  if (start < 1 || start > 65535 || count < 1) return {start < 1 || start > 65535 ? 0 : start, 0};
  // A range running past the last port would wrap to port 0 and up.
  return {start, std::min(count, 65536 - start)};
}

void RPassivePorts::SetRange(RPassiveRange range) {
  lowestPort_ = range.start;
  slotCount_ = range.count;
}

void RPassivePorts::ResetSlots() {
  lowestPort_ = 0;
  slotCount_ = 0;
  nextSlot_ = 0;
  requests_.clear();
  ports_.clear();
}

void RPassivePorts::AddSlot(std::uint16_t port) {
  if (lowestPort_ == 0 || lowestPort_ > port) lowestPort_ = port;
  ports_.push_back(port);
  ++slotCount_;
}

bool RPassivePorts::SlotHolds(std::int32_t slot, const std::string& clientIp) const {
  for (auto it = requests_.lower_bound(RPasvReqStr{0, {}, slot, 0, 0});
       it != requests_.end() && it->Slot == slot; ++it)
    if (it->ClientIP == clientIp) return true;
  return false;
}

RPassivePorts::Grant RPassivePorts::Allocate(std::uint32_t controlSocketId, const std::string& clientIp,
                                             std::int64_t now, Allocation& out) {
  // A start without any listening slot must not hand out a port.
  if (!InUse()) return Grant::kNoRange;
  const std::int32_t slots = static_cast<std::int32_t>(ports_.size());
  if (nextSlot_ >= slots) nextSlot_ = 0;
  std::int32_t candidate = nextSlot_;
  while (SlotHolds(candidate, clientIp)) {
    candidate = (candidate + 1) % slots;
    // Back at the starting slot: every slot already holds a request of this client.
    if (candidate == nextSlot_) return Grant::kAllBusy;
  }
  out.slot = candidate;
  out.requestNumber = requestCounter_++;
  out.port = ports_[static_cast<std::size_t>(candidate)];
  requests_.insert(RPasvReqStr{controlSocketId, clientIp, candidate, out.requestNumber, now});
  nextSlot_ = (nextSlot_ + 1) % slots;
  return Grant::kGranted;
}

void RPassivePorts::Release(std::uint32_t requestNumber, std::int32_t slot) {
  // The order compares only slot and request number, so the empty fields do not matter, and an
  // unknown pair removes nothing.
  requests_.erase(RPasvReqStr{0, {}, slot, requestNumber, 0});
}

std::optional<RPasvReqStr> RPassivePorts::Match(std::int32_t slot, const std::string& peerIp,
                                                bool foreignPeerAllowed) {
  auto first = requests_.lower_bound(RPasvReqStr{0, {}, slot, 0, 0});
  auto chosen = requests_.end();
  std::size_t inSlot = 0;
  for (auto it = first; it != requests_.end() && it->Slot == slot; ++it) {
    ++inSlot;
    if (chosen == requests_.end() && it->ClientIP == peerIp) chosen = it;
  }
  if (chosen == requests_.end() && inSlot == 1 && foreignPeerAllowed) chosen = first;
  if (chosen == requests_.end()) return std::nullopt;
  // Copied first, because erase destroys the element that `chosen` points to.
  RPasvReqStr request = *chosen;
  requests_.erase(chosen);
  return request;
}
