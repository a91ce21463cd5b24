// The meeting point between server events and administration sessions:
// the registered sessions, the log ring that fills a new log view, and the
// users' messages that no administrator has taken yet.
//
// Owned by the settings hub; server thread only. The ring registers with
// the logger through the hub while both exist.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "server/runtime/log_ring.h"
#include "server/settings/admin_client.h"

class RAdminFanout : public RLogRing {
 public:
  static constexpr int kRingSlots = 1024;  // holds at most 1023 lines

  void AddClient(RAdminClient* session);
  // Removes the first entry equal to session; nothing when not listed.
  void RemoveClient(RAdminClient* session);
  const std::vector<RAdminClient*>& clients() const { return clients_; }

  // Lines of domain ID 0 or below are dropped.
  void AddLogLine(const char* line, int domainId) override;
  // Appends that domain's lines, oldest first; lines keeps what it held.
  void GetDomainLog(std::vector<std::string>& lines, int domainId) const;

  void BroadcastSpyLog(int sessionNumber, const std::vector<std::string>& lines);
  void BroadcastSpyFile(int sessionNumber, const XferStruc& transfer);
  // True while some registered session spies on that session.
  bool AnySpiesOn(int sessionNumber) const;
  void BroadcastDomainStatus(int domainId);
  void BroadcastDomainRosterKnown(int domainId);

  // Offers the message to every session; keeps it when none takes it.
  void PostSysopMessage(const MsgStruc& message);
  // Offers the kept messages to one session; those it takes leave the list.
  void DeliverPendingMessages(RAdminClient* session);
  // Above kKeptMessagesLimit the oldest go, so that kKeptMessagesKeep remain.
  void TrimKeptMessages();
  const std::vector<MsgStruc>& keptMessages() const { return kept_; }

 private:
  struct RVirtLogStr {
    std::string line;
    int domainId = 0;
  };

  std::vector<RAdminClient*> clients_;
  std::array<RVirtLogStr, kRingSlots> ring_{};
  int writeIndex_ = 0;
  int oldestIndex_ = 0;
  std::vector<MsgStruc> kept_;
};
