/*
 * Keeps which sessions are being spied on and builds the SpyLog notifications for them. Watch
 * holds one entry per session; the notification methods pick the matching entries through
 * ForMatching and add their own body. Sending is left to the caller.
 */
#include "server/admin/spy_list.h"

#include <algorithm>

#include "server/admin/admin_reply.h"
#include "server/boundary/session_boundary.h"

namespace {

template <typename AddBody>
RSpyList::Notifications ForMatching(const std::vector<UserSpyStr>& entries, std::int32_t sessionNumber,
                                    std::int32_t spyId, const AddBody& addBody) {
  RSpyList::Notifications out;
  for (const UserSpyStr& e : entries) {
    // A spyId of 0 matches whatever ID the entry has.
    if (e.sessionNumber != sessionNumber || (spyId != 0 && e.spyId != spyId)) continue;
    RAdminReply n = RAdminReply::Notification("SpyLog");
    n.Add("ID", e.spyId);
    n.Add("User", e.sessionNumber);
    addBody(n);
    out.push_back(n.Take());
  }
  return out;
}

}  // namespace

bool RSpyList::Watch(std::int32_t sessionNumber, std::int32_t spyId) {
  // A session already watched gets no second entry: a nonzero spyId replaces the old one, 0 keeps
  // it.
  for (UserSpyStr& e : entries_) {
    if (e.sessionNumber != sessionNumber) continue;
    if (spyId != 0) e.spyId = spyId;
    return true;
  }
  // Tested after the search, so a full list still accepts a session it already holds; HasRoomFor
  // follows the same rule.
  if (entries_.size() >= kMaxEntries) return false;
  entries_.push_back({sessionNumber, spyId});
  return true;
}

bool RSpyList::Watches(std::int32_t sessionNumber) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](const UserSpyStr& e) { return e.sessionNumber == sessionNumber; });
}

bool RSpyList::HasRoomFor(std::int32_t sessionNumber) const {
  return entries_.size() < kMaxEntries || Watches(sessionNumber);
}

void RSpyList::DropEnded(const std::function<bool(std::int32_t sessionNumber)>& alive) {
  // Calls alive once per entry; it must not change this list meanwhile.
  std::erase_if(entries_, [&](const UserSpyStr& e) { return !alive(e.sessionNumber); });
}

RSpyList::Notifications RSpyList::LineNotifications(std::int32_t sessionNumber,
                                                    const std::vector<std::string>& lines,
                                                    std::int32_t spyId) const {
  // No lines, no notification. TransferNotifications has no such test: an empty transfer list
  // still yields one with just ID and User.
  if (lines.empty()) return {};
  return ForMatching(entries_, sessionNumber, spyId, [&](RAdminReply& n) {
    for (const std::string& line : lines) n.Add("Line", line);
  });
}

RSpyList::Notifications RSpyList::TransferNotifications(std::int32_t sessionNumber,
                                                        const std::vector<XferStruc>& transfers,
                                                        std::int32_t spyId) const {
  return ForMatching(entries_, sessionNumber, spyId, [&](RAdminReply& n) {
    for (const XferStruc& t : transfers) {
      n.AddFields("File", {Field(t.direction), Field(std::to_string(t.bytes)),
                           Field(static_cast<std::int64_t>(t.duration)), FreeText(t.path)});
    }
  });
}
