// RFTPSManager: the connection manager. It owns every FTP session (keyed
// by the ID of its control socket), every listening socket of every domain
// and of the passive port range, the passive requests and the anti-hammer
// and block lists. It routes the daemon window's socket messages to the
// sessions, applies the server settings on its 1-second tick after the
// store flagged a change, and answers the administrator's session queries.
//
// Exactly one exists while the server runs: created by the daemon's
// composition root after the settings hub and before the security layer,
// deleted after the security layer. It is the host of every session it
// creates. Its static operations reach it through Instance() and do
// nothing (answer false, append nothing) while none exists. Server thread
// only; nothing is locked.
//
//   RFTPSManager::Options options;          // store, clock, session factory
//   RFTPSManager manager(window, std::move(options));
//   ... first tick: settings applied, every listener opened ...
//   window proc: case 1032: manager.OnListenSocketEvent(wParam, lParam);
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/net/timer.h"
#include "platform/window.h"
#include "server/boundary/session_boundary.h"
#include "server/manager/hammer_guard.h"
#include "server/settings/manager_store.h"
#include "server/manager/passive_ports.h"
#include "server/manager/session_queries.h"
#include "server/settings/domain_switches.h"
#include "server/texts/message.h"

class RWinSocket;

// One listener entry; several share one socket when domains on specific
// addresses ride on a "0.0.0.0" socket of their port.
struct RManSockStr {
  RWinSocket* Socket = nullptr;  // owned by the entry whose OwnsSocket is set
  std::uint16_t Port = 0;
  bool Passive = false;
  bool OwnsSocket = true;
  // The domain; for a passive listener the one's complement of its slot.
  std::int32_t DomainID = 0;
  std::string IP;
  // What every session this listener accepts starts with; null for a
  // passive listener, which starts no session (thousands of them idle).
  std::shared_ptr<RDomainSwitches> switches;
};

class RFTPSManager : public RTimer, public RSessionHost {
 public:
  static constexpr std::int32_t kPeriodMs = 1000;
  static constexpr std::int32_t kBlockSweepTicks = 11;
  static constexpr std::int32_t kPassiveSweepTicks = 183;
  // Listener-map owner message and the session messages.
  static constexpr plat::UINT kMsgControl = 1024;
  static constexpr plat::UINT kMsgListen = 1032;

  struct Options {
    // The store, or null while none exists; asked at every use.
    std::function<RManagerStore*()> store;
    // Seconds since 1970; the system clock when empty.
    std::function<std::int64_t()> now;
    // Makes the sessions and runs their data-socket events; outlives the
    // manager. Without one every control connection is closed at once.
    RSessionFactory* sessions = nullptr;
    // The sessions' share of the server settings, at every application.
    std::function<void(const RServerSettings& settings)> applySessionOptions;
    // The listing layer's settings; skipped when empty.
    std::function<void(std::string_view mask)> setListPermissions;
    std::function<void()> flushListingCache;
    // LogMessage when empty.
    std::function<void(int kind, const std::string& text, int domainId)> log;
    // The machine's addresses, for log lines; the socket layer's when empty.
    std::function<std::vector<std::string>()> localAddresses;
    // Once the settings are applied at a tick (the first: every listener
    // that can open is open); skipped when empty.
    std::function<void()> listenersOpened;
    // Told whether another program holds the administration listener's
    // port (held) or that listener opened (not held), so that VeltoAdmin
    // learns it from the server; false, errno set, when that could not be
    // kept. Skipped when empty.
    std::function<bool(int port, bool held)> administrationPortHeld;
  };

  RFTPSManager(plat::HWND owner, Options options);
  ~RFTPSManager() override;
  RFTPSManager(const RFTPSManager&) = delete;
  RFTPSManager& operator=(const RFTPSManager&) = delete;

  static RFTPSManager* Instance();

  void OnTimer() override;

  // ---- Daemon-window messages (wParam: event << 8 | code, lParam: socket ID)
  void OnControlSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam);
  void DeleteSession(plat::LPARAM lParam);
  void OnEventHookAnswer(plat::WPARAM wParam, plat::LPARAM lParam);
  void OnListenSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam);
  void OnDataSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam);
  bool SwitchTls(bool on);

  // ---- Settings and listeners
  // The hub's change notification: the settings are applied on the next
  // tick, once however many changes came.
  void SettingsChanged() { settingsPending_ = true; }
  void ApplySettings();
  void UpdateListeners();
  // One attempt, without waiting; leaves slot null on failure and returns a
  // socket-layer result code.
  std::uint8_t CreateListenSocket(RWinSocket*& slot, const std::string& address, std::uint16_t port,
                                  bool reuseAddress, std::int32_t ownerValue);
  // Appends the machine's addresses, "127.0.0.1" last and once.
  void GetLocalAddressList(std::vector<std::string>& list);

  // ---- Session counts (names without regard to case; not logged in = "")
  int CountUserSessions(std::string_view userName, int domainId) const override;
  int CountUserSessionsFromIP(std::string_view userName, std::string_view clientIp, int domainId) const override;

  // ---- Domains
  static void SetDomainOnline(int domainId, bool online);
  static bool IsDomainOnline(int domainId);
  // The sessions of a deleted domain end and leave every count and list at
  // once, so that a domain given the same ID later inherits none.
  static void EndDomainSessions(int domainId);

  // ---- Passive ports (the session's control socket ID and client address)
  bool AllocatePasvPort(std::uint32_t controlSocketId, const std::string& clientIp, int domainId,
                        std::uint32_t& requestNumber, std::uint32_t& slot, std::uint16_t& port) override;
  void ReleasePasvPort(std::uint32_t requestNumber, std::uint32_t slot) override;
  // A configured range none of whose ports listens counts as none.
  std::int32_t passiveLowestPort() const override { return passive_.InUse() ? passive_.lowestPort() : 0; }

  // ---- Anti-hammer and blocked addresses
  bool CheckAntiHammer(const std::string& clientIp, const RManSockStr& entry);
  void BlockIP(const std::string& ip, std::int32_t minutes) override;
  void UnblockIP(const std::string& ip) override;
  static void ClearBlockedIPs();
  static void GetBanInfo(std::vector<BanInfoStr>& list);

  // ---- Session queries and administrator actions
  static void GetSessionList(std::vector<RClientStr>& list);
  static bool GetSessionInfo(std::uint32_t sessionNumber, RClientStr& out);
  static bool GetSessionDetails(std::uint32_t socketId, RClientInfoStr& out);
  static void KickSession(std::uint32_t sessionNumber, const std::string& note);
  static void SendMessageToSession(std::uint32_t sessionNumber, const std::string& text);
  static void AbortSessionTransfer(std::uint32_t sessionNumber);
  static void SetSessionSpy(std::uint32_t sessionNumber, bool on);
  static void GetSessionSpyLog(std::uint32_t sessionNumber, std::vector<std::string>& lines,
                               std::vector<XferStruc>& transfers);

  // ---- For tests and the administrator's status
  const std::multimap<std::uint32_t, RManSockStr>& listeners() const { return listeners_; }
  const RPassivePorts& passivePorts() const { return passive_; }
  const RHammerGuard& hammerGuard() const { return guard_; }
  std::size_t sessionCount() const { return sessions_.size(); }
  bool securityOff() const { return securityOff_; }
  plat::HWND owner() const { return owner_; }

  // ---- TLS, as the sessions see it
  bool TlsAvailable() const override;

 private:
  using SessionMap = std::map<std::uint32_t, std::unique_ptr<RManagedSession>>;
  using ListenerMap = std::multimap<std::uint32_t, RManSockStr>;

  RManagerStore* Store() const { return options_.store ? options_.store() : nullptr; }
  std::int64_t Now() const;
  void Log(int kind, const std::string& text, int domainId) const;
  // A numbered text filled printf-style.
  std::string Text(int number, ...) const;
  RManagedSession* FindByNumber(std::uint32_t sessionNumber) const;
  // The live manager's session with that number, or null.
  static RManagedSession* LiveSession(std::uint32_t sessionNumber);

  // Listener rebuild steps (listeners.cpp).
  bool KeepListener(const RManSockStr& entry, const std::vector<int>& ids, const RManagerStore& store) const;
  bool IsPassivePortWanted(std::int32_t port, const std::vector<int>& ids, const RManagerStore& store) const;
  // The service's status line for the domains without a listener (each
  // named with its address and port); empty when every one listens.
  std::string NotListeningText(const std::vector<int>& ids, const RManagerStore& store) const;
  static void Refresh(RManSockStr& entry, const RDomainInfo& info, const RDomainSettings& settings);
  void OpenQueued(std::deque<RDomainInfo>& queue, RManagerStore& store, const std::string& addressText,
                  bool& passiveChanged);
  std::string ListenFailureText(std::uint8_t result, const RDomainInfo& record) const;
  void TellAdministrationPort(const RDomainInfo& record, bool held);
  void LogListenFailure(const std::string& line, const RDomainInfo& record);
  void RenumberPassiveSlots();

  // Accepting (accept_connections.cpp).
  void AcceptControl(ListenerMap::iterator first, std::unique_ptr<RWinSocket> socket);
  void AcceptData(const RManSockStr& entry, std::unique_ptr<RWinSocket> socket);
  void RebuildListener(std::uint32_t socketId);
  std::string PassiveAddressFor(const RManSockStr& entry);

  Options options_;
  plat::HWND owner_;
  bool securityOff_ = false;
  // Applied by the first tick: no socket is opened in the constructor.
  bool settingsPending_ = true;
  // BlockFTPBounceAttack: a passive connection from another address than
  // the client's takes no request.
  bool blockBounceAttack_ = true;
  SessionMap sessions_;
  // Sessions of deleted domains, kept only until their close is done.
  SessionMap ending_;
  ListenerMap listeners_;
  RPassivePorts passive_;
  RHammerGuard guard_;
  std::int32_t blockSweepCountdown_ = kBlockSweepTicks;
  std::int32_t passiveSweepCountdown_ = kPassiveSweepTicks;
  RMessage texts_;
};

// The TLS switch that sessions read through the manager's TlsAvailable.
// Loads the TLS libraries, the certificate and the key on the first
// switch-on and logs the outcome to the start-up log. Returns the new
// state, or false when nothing changed.
bool EnableSSL(bool on);
