/*
 * Passes server events on to the registered administration sessions and holds what a later session
 * may need. Log lines go to the sessions at once and also into a ring, from which GetDomainLog
 * fills a new view. A user's message is kept only if no session took it, until
 * DeliverPendingMessages finds one that does. Sessions are plain pointers, so each must be removed
 * before it is destroyed.
 */
#include "server/settings/admin_fanout.h"

#include <algorithm>

#include "server/settings/account_cache.h"

// Duplicates are not checked: a session added twice gets every event twice and needs two removals.
void RAdminFanout::AddClient(RAdminClient* session) { clients_.push_back(session); }

void RAdminFanout::RemoveClient(RAdminClient* session) {
  auto it = std::find(clients_.begin(), clients_.end(), session);
  if (it != clients_.end()) clients_.erase(it);
}

void RAdminFanout::AddLogLine(const char* line, int domainId) {
  if (domainId <= 0) return;
  RVirtLogStr& slot = ring_[writeIndex_];
  slot.line = line;
  slot.domainId = domainId;
  for (RAdminClient* c : clients_) c->AddVirtLogLine(line, domainId);
  writeIndex_ = (writeIndex_ + 1) % kRingSlots;
  // Equal indices mean an empty ring, so one slot stays unused. The 1024th line moves writeIndex_
  // from 1023 to 0, where it meets oldestIndex_; that moves to 1 and the first line is gone.
  if (writeIndex_ == oldestIndex_) oldestIndex_ = (oldestIndex_ + 1) % kRingSlots;
}

void RAdminFanout::GetDomainLog(std::vector<std::string>& lines, int domainId) const {
  for (int i = oldestIndex_; i != writeIndex_; i = (i + 1) % kRingSlots) {
    if (ring_[i].domainId == domainId) lines.push_back(ring_[i].line);
  }
}

void RAdminFanout::BroadcastSpyLog(int sessionNumber, const std::vector<std::string>& lines) {
  for (RAdminClient* c : clients_) c->SendSpyLog(sessionNumber, lines, 0);
}

void RAdminFanout::BroadcastSpyFile(int sessionNumber, const XferStruc& transfer) {
  for (RAdminClient* c : clients_) c->SendSpyFile(sessionNumber, transfer);
}

bool RAdminFanout::AnySpiesOn(int sessionNumber) const {
  return std::any_of(clients_.begin(), clients_.end(), [&](const RAdminClient* c) { return c->SpiesOn(sessionNumber); });
}

void RAdminFanout::BroadcastDomainStatus(int domainId) {
  for (RAdminClient* c : clients_) c->SendDomainStat(domainId);
}

void RAdminFanout::BroadcastDomainRosterKnown(int domainId) {
  // A session answers a request it held back, which may add or remove
  // sessions: the ones registered now are asked.
  const std::vector<RAdminClient*> now = clients_;
  for (RAdminClient* c : now) {
    // A session removed by an earlier call in this round is skipped; one added during it is not
    // asked.
    if (std::find(clients_.begin(), clients_.end(), c) != clients_.end()) c->DomainRosterKnown(domainId);
  }
}

void RAdminFanout::PostSysopMessage(const MsgStruc& message) {
  bool taken = false;
  // The call stands before the ||, so that a session is still offered the message after another
  // has taken it.
  for (RAdminClient* c : clients_) taken = c->SendSysopMessage(message) || taken;
  if (taken) return;
  kept_.push_back(message);
  // Users post these; without a bound here a client could fill memory
  // between two sweeps of the hub.
  TrimKeptMessages();
}

void RAdminFanout::DeliverPendingMessages(RAdminClient* session) {
  std::vector<MsgStruc> left;
  for (MsgStruc& m : kept_) {
    // Refused messages move over in their old order, which keeps the oldest at the front.
    if (!session->SendSysopMessage(m)) left.push_back(std::move(m));
  }
  kept_ = std::move(left);
}

// The leading :: picks the free function; without it the name would find this member, which takes
// no argument.
void RAdminFanout::TrimKeptMessages() { ::TrimKeptMessages(kept_); }
