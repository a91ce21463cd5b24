// Connections arriving on the manager's listening sockets: control
// connections become sessions of the domain the client reached, data
// connections on passive ports go to the session whose request they fit,
// and a listening socket that failed is replaced.
#include <memory>

#include "common/net/socket_codes.h"
#include "common/net/win_socket.h"
#include "server/manager/ftps_manager.h"
#include "server/manager/listener_order.h"
#include "server/runtime/log_kinds.h"

namespace {

// Connections taken per accept event. One a loop turn falls behind clients
// that connect faster than a busy loop turns, and the socket layer closes
// unanswered what waits beyond its queue's bound; a bound here keeps one
// listener from holding the loop.
constexpr int kAcceptsPerEvent = 100;

}  // namespace

void RFTPSManager::OnListenSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam) {
  if (SockNotifyEvent(wParam) != kSockEventAccept) return;
  const auto listenId = static_cast<std::uint32_t>(lParam);
  if (SockNotifyCode(wParam) != kSockOk) {
    if (listeners_.count(listenId) != 0) RebuildListener(listenId);
    return;
  }
  for (int taken = 0; taken < kAcceptsPerEvent; ++taken) {
    // Looked up again each time: a new session may have changed the map.
    auto first = listeners_.find(listenId);
    if (first == listeners_.end()) return;
    const RManSockStr& entry = first->second;
    auto socket = std::make_unique<RWinSocket>(owner_, kMsgControl, RWinSocket::kTcp,
                                               static_cast<std::uint32_t>(entry.DomainID));
    if (entry.Socket == nullptr || socket->Accept(*entry.Socket) != kSockOk) return;
    if (entry.Passive)
      AcceptData(entry, std::move(socket));
    else
      AcceptControl(first, std::move(socket));
  }
}

void RFTPSManager::AcceptControl(ListenerMap::iterator first, std::unique_ptr<RWinSocket> socket) {
  // The entry whose address the client reached; the socket's owner serves
  // every other address.
  const std::string local = socket->GetLocalAddresses(nullptr);
  const RManSockStr* chosen = nullptr;
  const RManSockStr* owner = nullptr;
  for (auto it = first; it != listeners_.end() && it->first == first->first; ++it) {
    if (it->second.IP == local) {
      chosen = &it->second;
      break;
    }
    if (it->second.OwnsSocket) owner = &it->second;
  }
  if (chosen == nullptr) chosen = owner;
  if (chosen == nullptr || !chosen->switches) return;
  if (CheckAntiHammer(socket->GetPeerAddress(), *chosen)) return;
  if (options_.sessions == nullptr) return;  // no session kind in this build: refused

  RDomainSwitches switches = *chosen->switches;
  switches.passiveAddress = PassiveAddressFor(*chosen);
  const std::uint32_t id = socket->id();
  std::unique_ptr<RManagedSession> session = options_.sessions->Create(std::move(socket), *this, switches);
  if (session) sessions_.emplace(id, std::move(session));
}

std::string RFTPSManager::PassiveAddressFor(const RManSockStr& entry) {
  const RDomainSwitches& s = *entry.switches;
  if (!s.enablePassive || !s.passiveAddress.empty() || !s.dynamicAddress) return s.passiveAddress;
  // A domain behind a dynamic address names its current public one.
  std::string resolved;
  RManagerStore* store = Store();
  if (store != nullptr && store->GetDynamicAddress(resolved, entry.DomainID) && !resolved.empty() &&
      resolved[0] >= '0' && resolved[0] <= '9')
    return resolved;
  return {};
}

void RFTPSManager::AcceptData(const RManSockStr& entry, std::unique_ptr<RWinSocket> socket) {
  const std::int32_t slot = ~entry.DomainID;
  const std::string peer = socket->GetPeerAddress();
  // A connection from another address than the client's takes a lone
  // request only where site-to-site transfers are allowed.
  auto request = passive_.Match(slot, peer, !blockBounceAttack_);
  if (!request) {
    Log(kLogKindStartUp, Text(2082, peer.c_str()), -1);
    return;
  }
  auto session = sessions_.find(request->ControlSocketID);
  if (session == sessions_.end()) return;
  session->second->AcceptPassive(std::move(socket));
}

bool RFTPSManager::CheckAntiHammer(const std::string& clientIp, const RManSockStr& entry) {
  // The local administration domain is never counted nor blocked.
  if (entry.DomainID == 0) return false;
  switch (guard_.Check(clientIp, Now())) {
    case RHammerGuard::Verdict::kAllow:
      return false;
    case RHammerGuard::Verdict::kRefuse:
      return true;
    case RHammerGuard::Verdict::kBlockedNow:
      Log(kLogKindSecurity, Text(2076, 0u, clientIp.c_str(), guard_.settings().blockSeconds / 60), entry.DomainID);
      return true;
  }
  return true;
}

void RFTPSManager::RebuildListener(std::uint32_t socketId) {
  auto first = listeners_.find(socketId);
  const RManSockStr& head = first->second;
  const std::string line = head.IP == kAnyAddress ? Text(2049, head.Port)
                                                  : Text(2067, head.IP.c_str(), head.Port);
  Log(kLogKindSystem, line, head.DomainID);
  Log(kLogKindStartUp, line, -1);

  auto ownerIt = first;
  while (ownerIt != listeners_.end() && ownerIt->first == socketId && !ownerIt->second.OwnsSocket) ++ownerIt;
  if (ownerIt == listeners_.end() || ownerIt->first != socketId) return;

  RManSockStr owner = ownerIt->second;
  delete owner.Socket;
  RWinSocket* fresh = nullptr;
  if (CreateListenSocket(fresh, owner.IP, owner.Port, false, owner.DomainID) != kSockOk)
    CreateListenSocket(fresh, owner.IP, owner.Port, true, owner.DomainID);

  std::vector<RManSockStr> moved;
  for (auto it = first; it != listeners_.end() && it->first == socketId;) {
    if (it != ownerIt) moved.push_back(it->second);
    it = listeners_.erase(it);
  }
  if (fresh == nullptr) {
    moved.insert(moved.begin(), owner);
    for (const RManSockStr& e : moved) {
      const std::string lost = Text(2066, e.IP.c_str(), e.Port);
      Log(kLogKindSystem, lost, e.DomainID);
      Log(kLogKindStartUp, lost, -1);
    }
    return;
  }
  owner.Socket = fresh;
  listeners_.emplace(fresh->id(), owner);
  for (RManSockStr& e : moved) {
    e.Socket = fresh;
    listeners_.emplace(fresh->id(), e);
  }
}
