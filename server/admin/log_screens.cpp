/*
 * Moves log lines from per-domain rings into DomainLog notifications. AddLine writes into the ring
 * of each matching screen, and Update later drains the rings through DomainLogNotification, which
 * advances tail and blockCount. A used-up block stops the draining until blockCount is lowered
 * from outside, while new lines go on arriving and may push out the oldest.
 */
#include "server/admin/log_screens.h"

#include <algorithm>

#include "server/admin/admin_reply.h"

void VirtScreenStr::Write(std::string_view line) {
  lines[static_cast<std::size_t>(head)] = line;
  head = (head + 1) % kSlots;
  // Equal indexes mean an empty ring, so when head catches up the oldest line is given up;
  // otherwise a full ring would read as empty.
  if (head == tail) tail = (tail + 1) % kSlots;
}

std::vector<std::string> DomainLogNotification(VirtScreenStr& screen, bool expiry) {
  if (!expiry && (!screen.waiting() || screen.blockCount >= screen.blockSize)) return {};
  RAdminReply n = RAdminReply::Notification("DomainLog");
  n.Add("ID", screen.screenId);
  while (screen.waiting() && screen.blockCount < screen.blockSize) {
    std::string& line = screen.lines[static_cast<std::size_t>(screen.tail)];
    n.Add("Line", line);
    line.clear();
    ++screen.blockCount;
    screen.tail = (screen.tail + 1) % VirtScreenStr::kSlots;
  }
  if (expiry || screen.blockCount >= screen.blockSize) n.Add("Reset", 1);
  if (!screen.restartSent) {
    n.Add("Restart", 1);
    screen.restartSent = true;
  }
  return n.Take();
}

void RLogScreens::AddLine(std::string_view line, std::int32_t domainId) {
  for (const auto& screen : screens_) {
    if (screen->domainId == domainId) screen->Write(line);
  }
}

std::vector<std::vector<std::string>> RLogScreens::Update(std::int64_t now) {
  std::vector<std::vector<std::string>> out;
  if (now - lastSweep_ > kSweepSeconds) {
    // Freeing comes before the notices, so a screen first swept more than 120 s after its expiry
    // goes without one.
    std::erase_if(screens_, [now](const auto& s) { return s->expiry + kFreeAfterSeconds < now; });
    for (const auto& screen : screens_) {
      if (screen->expiry >= now || screen->expiryNoticeSent) continue;
      out.push_back(DomainLogNotification(*screen, true));
      screen->expiryNoticeSent = true;
    }
    lastSweep_ = now;
  }
  for (const auto& screen : screens_) {
    // A screen that has just had its expiry notice adds nothing here: that call left either an
    // empty ring or a full block.
    std::vector<std::string> lines = DomainLogNotification(*screen, false);
    if (!lines.empty()) out.push_back(std::move(lines));
  }
  return out;
}

VirtScreenStr* RLogScreens::Find(std::int32_t domainId) {
  for (const auto& screen : screens_) {
    if (screen->domainId == domainId) return screen.get();
  }
  return nullptr;
}

VirtScreenStr& RLogScreens::Add(std::unique_ptr<VirtScreenStr> screen) {
  screens_.push_back(std::move(screen));
  return *screens_.back();
}
