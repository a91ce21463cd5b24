// The listener rebuild: brings the listener map in line with the store's
// domain list and the passive port range, opening and closing only what
// changed.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "common/net/win_socket.h"
#include "platform/service.h"
#include "server/manager/ftps_manager.h"
#include "server/manager/listener_order.h"
#include "server/runtime/log_kinds.h"
#include "server/settings/domain_list.h"

namespace {

constexpr std::int32_t kPassiveRecordId = -1000;
constexpr std::size_t kAddressesShown = 15;

// A domain listens only on an address in its plain dotted form and on a
// port a socket can have. The socket calls would take "127.1" for
// 127.0.0.1 and port 70000 for 4464, and the log would name a point nobody
// listens on.
bool IsPlainDottedAddress(const std::string& text) {
  const std::uint32_t address = plat::inet_addr(text.c_str());
  return address != plat::INADDR_NONE && text == plat::inet_ntoa(plat::in_addr{address});
}

bool IsListenPort(std::int32_t port) { return port >= 1 && port <= 65535; }

std::set<std::int32_t> DomainPorts(const std::vector<int>& ids, const RManagerStore& store) {
  std::set<std::int32_t> ports;
  RDomainInfo info;
  for (int id : ids)
    if (store.GetDomainInfo(info, id)) ports.insert(info.PortNo);
  return ports;
}

}  // namespace

std::string RFTPSManager::NotListeningText(const std::vector<int>& ids, const RManagerStore& store) const {
  std::string missing;
  std::size_t domains = 0, silent = 0;
  for (int id : ids) {
    RDomainInfo info;
    if (id <= 0 || !store.GetDomainInfo(info, id)) continue;
    ++domains;
    if (std::any_of(listeners_.begin(), listeners_.end(),
                    [id](const auto& e) { return !e.second.Passive && e.second.DomainID == id; }))
      continue;
    ++silent;
    missing += (missing.empty() ? "" : ", ") + info.Name + " (" + info.IP + ":" + std::to_string(info.PortNo) + ")";
  }
  if (silent == 0) return {};
  const std::string rest = " (see the start-up log); a port freed later is taken at the next reload";
  if (silent == domains) return "Running, but listening on no domain port: each is taken or refused" + rest;
  return "Running, but not listening for " + missing + ": " + (silent == 1 ? "its port is" : "their ports are") +
         " taken or refused" + rest;
}

bool RFTPSManager::IsPassivePortWanted(std::int32_t port, const std::vector<int>& ids,
                                       const RManagerStore& store) const {
  const std::int32_t low = passive_.lowestPort();
  if (low <= 0 || port < low || port >= low + passive_.slotCount()) return false;
  // A domain's own port is never handed out for data connections.
  return DomainPorts(ids, store).count(port) == 0;
}

bool RFTPSManager::KeepListener(const RManSockStr& entry, const std::vector<int>& ids,
                                const RManagerStore& store) const {
  if (entry.Passive) return IsPassivePortWanted(entry.Port, ids, store);
  if (std::find(ids.begin(), ids.end(), entry.DomainID) == ids.end()) return false;
  RDomainInfo info;
  return store.GetDomainInfo(info, entry.DomainID) && info.PortNo == entry.Port && info.IP == entry.IP;
}

void RFTPSManager::Refresh(RManSockStr& e, const RDomainInfo& info, const RDomainSettings& s) {
  const bool online = e.switches->online;
  *e.switches = ReadDomainSwitches(info, s);
  e.switches->online = online;
}

void RFTPSManager::UpdateListeners() {
  RManagerStore* store = Store();
  if (store == nullptr) return;
  std::vector<int> ids;
  store->GetDomainIds(ids);
  bool passiveChanged = false;
  // A domain reports itself online while a listener of it is: one that
  // opens, moves or fails here changes what it reports, and the
  // administration sessions hear of it as of the online switch.
  std::map<int, bool> wasOnline;
  for (int id : ids) wasOnline[id] = IsDomainOnline(id);

  // Removal pass; entries are erased afterwards so the walk stays valid.
  std::vector<ListenerMap::iterator> removal;
  auto remove = [&removal](ListenerMap::iterator it) {
    if (std::find(removal.begin(), removal.end(), it) == removal.end()) removal.push_back(it);
  };
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    RManSockStr& entry = it->second;
    if (KeepListener(entry, ids, *store)) continue;
    if (entry.OwnsSocket) {
      delete entry.Socket;
      const auto [from, to] = listeners_.equal_range(it->first);
      for (auto rider = from; rider != to; ++rider) {
        rider->second.Socket = nullptr;
        if (rider->second.OwnsSocket || entry.IP != kAnyAddress) continue;
        const std::string line = Text(2070, rider->second.Port, rider->second.IP.c_str());
        Log(kLogKindStartUp, line, -1);
        Log(kLogKindSystem, line, rider->second.DomainID);
        remove(rider);
      }
    }
    remove(it);
    if (entry.Passive) {
      passiveChanged = true;
      Log(kLogKindStartUp, Text(2081, entry.Port), -1);
    } else {
      const std::string line = Text(2070, entry.Port, entry.IP.c_str());
      Log(kLogKindSystem, line, entry.DomainID);
      Log(kLogKindStartUp, line, -1);
    }
  }
  for (auto it : removal) listeners_.erase(it);

  // Refresh what stays; queue the domains without a listener.
  std::deque<RDomainInfo> queue;
  for (int id : ids) {
    auto found = std::find_if(listeners_.begin(), listeners_.end(),
                              [id](const auto& e) { return e.second.DomainID == id; });
    RDomainInfo info;
    if (!store->GetDomainInfo(info, id)) continue;
    if (found != listeners_.end()) {
      RDomainSettings settings;
      if (store->LoadDomainSettings(settings, id)) Refresh(found->second, info, settings);
    } else if (info.IP == kAnyAddress) {
      queue.push_front(info);
    } else {
      queue.push_back(info);
    }
  }

  // Passive ports without a listener; a domain's port is left out.
  const std::set<std::int32_t> domainPorts = DomainPorts(ids, *store);
  for (std::int32_t i = 0; passive_.lowestPort() > 0 && i < passive_.slotCount(); ++i) {
    const std::int32_t port = passive_.lowestPort() + i;
    if (domainPorts.count(port) != 0) continue;
    const bool listening = std::any_of(listeners_.begin(), listeners_.end(), [port](const auto& e) {
      return e.second.Passive && e.second.Port == port;
    });
    if (listening) continue;
    passiveChanged = true;
    RDomainInfo record;
    record.IP = kAnyAddress;
    record.PortNo = port;
    record.DomainID = kPassiveRecordId;
    queue.push_front(record);
  }

  std::string addressText;
  if (!queue.empty()) {
    std::vector<std::string> addresses;
    GetLocalAddressList(addresses);
    for (std::size_t i = 0; i < addresses.size() && i < kAddressesShown; ++i)
      addressText += (i == 0 ? "" : ", ") + addresses[i];
    if (addresses.size() > kAddressesShown) addressText += "...";
  }

  SortOpenQueue(queue);
  OpenQueued(queue, *store, addressText, passiveChanged);
  if (passiveChanged) RenumberPassiveSlots();
  // A service with a domain port taken or refused keeps running (a port
  // may come free), but its status line must not say all is well.
  plat::SetServiceRunningText(NotListeningText(ids, *store));
  for (const auto& [id, online] : wasOnline)
    if (id > 0 && IsDomainOnline(id) != online) store->BroadcastDomainStatus(id);
}

void RFTPSManager::OpenQueued(std::deque<RDomainInfo>& queue, RManagerStore& store,
                              const std::string& addressText, bool& passiveChanged) {
  // "0.0.0.0" points opened in this rebuild: two domains on one such point
  // would otherwise take the port from each other without end.
  std::set<std::int32_t> anyPortsOpened;
  while (!queue.empty()) {
    const RDomainInfo record = queue.front();
    queue.pop_front();
    const bool passive = record.DomainID < 0;
    const bool any = record.IP == kAnyAddress;
    RDomainSettings settings;
    if (!passive && !store.LoadDomainSettings(settings, record.DomainID)) continue;
    if (any && anyPortsOpened.count(record.PortNo) != 0) continue;
    if (!IsPlainDottedAddress(record.IP)) {
      LogListenFailure(Text(2068, record.IP.c_str()), record);
      continue;
    }
    if (!IsListenPort(record.PortNo)) {
      LogListenFailure(Text(2066, record.IP.c_str(), static_cast<unsigned>(record.PortNo)), record);
      continue;
    }

    RWinSocket* socket = nullptr;
    bool owns = true;
    std::uint8_t result = 0;
    if (!any) {
      auto host = std::find_if(listeners_.begin(), listeners_.end(), [&](const auto& e) {
        return e.second.DomainID >= 0 && e.second.Port == record.PortNo && e.second.IP == kAnyAddress;
      });
      if (host != listeners_.end()) {
        socket = host->second.Socket;
        owns = false;
      }
    } else {
      for (auto it = listeners_.begin(); it != listeners_.end();) {
        RManSockStr& e = it->second;
        if (e.Port != record.PortNo) {
          ++it;
          continue;
        }
        if (e.OwnsSocket) delete e.Socket;
        const std::string line = Text(2070, e.Port, e.IP.c_str());
        Log(kLogKindStartUp, line, -1);
        Log(kLogKindSystem, line, e.DomainID);
        RDomainInfo moved;
        if (!e.Passive && store.GetDomainInfo(moved, e.DomainID)) queue.push_back(moved);
        if (e.Passive) passiveChanged = true;
        it = listeners_.erase(it);
      }
    }
    if (socket == nullptr)
      result = CreateListenSocket(socket, record.IP, static_cast<std::uint16_t>(record.PortNo), false,
                                  record.DomainID);
    if (result != 0 || socket == nullptr) {
      LogListenFailure(ListenFailureText(result, record), record);
      if (result == kSockAddressInUse) TellAdministrationPort(record, true);
      continue;
    }
    if (any) anyPortsOpened.insert(record.PortNo);
    TellAdministrationPort(record, false);

    RManSockStr entry;
    entry.Socket = socket;
    entry.Port = static_cast<std::uint16_t>(record.PortNo);
    entry.Passive = passive;
    entry.OwnsSocket = owns;
    entry.DomainID = record.DomainID;
    entry.IP = record.IP;
    if (!passive) {
      entry.switches = std::make_shared<RDomainSwitches>();
      entry.switches->online = store.IsDomainOnline(record.DomainID);
      Refresh(entry, record, settings);
    }
    listeners_.emplace(socket->id(), entry);  // after the entries of its key

    if (passive) {
      Log(kLogKindStartUp, Text(2080, entry.Port), -1);
      continue;
    }
    std::string line = Text(2063, entry.Port, any ? addressText.c_str() : record.IP.c_str());
    if (!owns) line += Text(2072);
    Log(kLogKindStartUp, line, -1);
    Log(kLogKindSystem, line, record.DomainID);
  }
}

std::string RFTPSManager::ListenFailureText(std::uint8_t result, const RDomainInfo& record) const {
  const bool any = record.IP == kAnyAddress;
  if (result == kSockAddressInUse)
    return any ? Text(2022, record.PortNo) : Text(2064, record.IP.c_str(), record.PortNo);
  if (result == kSockAddressNotAvailable && !any) return Text(2068, record.IP.c_str());
  if (result == kSockAccessDenied) {
    // Said as it is: "network down?" would send the administrator astray.
    return "SERVER IS NOT LISTENING: the system refused this account port number " + std::to_string(record.PortNo) +
           (record.PortNo < 1024 ? " (ports below 1024 need root or the capability CAP_NET_BIND_SERVICE)" : "");
  }
  return Text(2023);
}

void RFTPSManager::TellAdministrationPort(const RDomainInfo& record, bool held) {
  if (record.DomainID != 0 || record.IP != kLocalSetupAddress || !options_.administrationPortHeld) return;
  if (options_.administrationPortHeld(record.PortNo, held)) return;
  const int error = errno;
  Log(kLogKindStartUp,
      "The administration port's state could not be kept beside the server's lock (VeltoAdmin then waits for the "
      "server's answer): " + std::string(error == EPERM ? "no folder there is this account's alone"
                                                         : std::strerror(error)), -1);
}

void RFTPSManager::LogListenFailure(const std::string& line, const RDomainInfo& record) {
  Log(kLogKindStartUp, line, -1);
  Log(kLogKindSystem, line, record.DomainID);
}

void RFTPSManager::RenumberPassiveSlots() {
  // Every waiting passive request is forgotten with the old numbering.
  passive_.ResetSlots();
  for (auto& [id, entry] : listeners_) {
    if (!entry.Passive) continue;
    entry.DomainID = ~passive_.slotCount();
    passive_.AddSlot(entry.Port);
  }
}

std::uint8_t RFTPSManager::CreateListenSocket(RWinSocket*& slot, const std::string& address, std::uint16_t port,
                                              bool reuseAddress, std::int32_t ownerValue) {
  const char* where = address == kAnyAddress ? nullptr : address.c_str();
  // One attempt: a wait for a busy port to come free would hold the server
  // thread (and a stop request) for every busy port of the passive range.
  // A port an earlier listener closed is free at once here; one that
  // another program holds is tried again by the next rebuild.
  auto socket = std::make_unique<RWinSocket>(owner_, kMsgListen, RWinSocket::kTcp,
                                             static_cast<std::uint32_t>(ownerValue));
  slot = nullptr;
  RSockStatus status;
  socket->GetStatus(&status);
  if (status.module_started == 0) return kSockNotStarted;
  const std::uint8_t result = socket->Listen(port, reuseAddress, where);
  if (result == kSockOk) slot = socket.release();
  return result;
}

void RFTPSManager::GetLocalAddressList(std::vector<std::string>& list) {
  std::vector<std::string> found;
  if (options_.localAddresses) {
    found = options_.localAddresses();
  } else {
    RWinSocket probe(0, 0, RWinSocket::kTcp, 0);
    probe.GetLocalAddresses(&found);
  }
  list.insert(list.end(), found.begin(), found.end());
  // The interfaces name loopback themselves when it is up; it ends the list
  // once either way.
  if (std::find(found.begin(), found.end(), "127.0.0.1") == found.end()) list.push_back("127.0.0.1");
}
