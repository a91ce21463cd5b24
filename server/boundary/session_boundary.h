// RSessionHost, RManagedSession, RSessionFactory, RSecurityService, XferStruc: what the
// connection manager, the FTP session and the security layer ask of one
// another.
//
// The connection manager (server/manager) implements RSessionHost and owns
// every session through RManagedSession, keyed by the ID of the session's
// control socket; it makes them through an RSessionFactory, which the FTP
// session's folder (server/session) implements. The security layer
// (server/manager) answers every session's questions as the
// RSecurityService. Neither folder includes the other: the daemon's
// composition root (server/daemon) joins them.
//
// Server thread only. A session never deletes itself: it posts message 1025
// with its control socket ID and the manager deletes it afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window.h"
#include "server/settings/domain_switches.h"

class RWinSocket;
struct RSecRequestStr;
enum class RPathTaken : std::uint8_t;

// One finished transfer, as the session records it for the administrators'
// spy view.
struct XferStruc {
  std::string path;           // real path of the file
  std::uint64_t bytes = 0;    // file bytes moved (uncompressed)
  std::uint32_t duration = 0; // ms from the transfer command to its end, plus 5
  std::uint8_t direction = 0; // 1 upload, 0 download
};

// ---- What a session asks of the connection manager -------------------------

// The manager passes itself to every session it creates; tests pass a fake.
// The host outlives its sessions.
class RSessionHost {
 public:
  virtual ~RSessionHost() = default;

  // Sessions of the domain logged in under userName, letter case ignored;
  // with an empty name every session of the domain, logged in or not. A
  // negative domain ID counts every domain.
  virtual int CountUserSessions(std::string_view userName, int domainId) const = 0;
  // Sessions of exactly that domain logged in under userName from exactly
  // that address.
  virtual int CountUserSessionsFromIP(std::string_view userName, std::string_view clientIp,
                                      int domainId) const = 0;
  // Refuses connections from ip for minutes (nothing for an empty address
  // or minutes of 0 or less).
  virtual void BlockIP(const std::string& ip, std::int32_t minutes) = 0;
  // Drops ip from the block and failed-connection lists.
  virtual void UnblockIP(const std::string& ip) = 0;
  // The lowest port of the passive range the host listens on; 0 while it
  // listens on none, and a session then opens a listener of its own.
  virtual std::int32_t passiveLowestPort() const = 0;
  // Reserves a port of that range for the session whose control socket is
  // controlSocketId; false when every port already holds a reservation of
  // clientIp (logged) or no range is in use.
  virtual bool AllocatePasvPort(std::uint32_t controlSocketId, const std::string& clientIp, int domainId,
                                std::uint32_t& requestNumber, std::uint32_t& slot, std::uint16_t& port) = 0;
  // Gives a reservation back; nothing when it is gone.
  virtual void ReleasePasvPort(std::uint32_t requestNumber, std::uint32_t slot) = 0;
  // The TLS libraries, certificate and key are loaded.
  virtual bool TlsAvailable() const = 0;
};

// ---- What the connection manager asks of a session -------------------------

// Transfer states the manager reads.
inline constexpr std::uint8_t kXferDownload = 5;
inline constexpr std::uint8_t kXferUpload = 6;
inline constexpr std::uint8_t kXferListing = 7;
inline constexpr std::uint8_t kMaintenanceState = 4;

// The session values the manager reads, filled by the session on request.
struct RSessionView {
  std::uint32_t SessionNumber = 0;
  std::int32_t DomainID = 0;
  std::uint32_t LocalPort = 0;
  std::int64_t ConnectTime = 0;  // seconds since 1970
  std::string LastCommand;       // at most 349 characters
  std::string ClientIP;
  std::string LocalIP;
  bool LoggedIn = false;
  std::string UserName;
  bool Maintenance = false;
  std::uint8_t TransferState = 0;
  std::string TransferFile;
  std::string ClientSoftware;
  std::string CurrentRealPath;   // the real path of the current folder
  std::int64_t BytesUploaded = 0;
  std::int64_t BytesDownloaded = 0;
  std::uint32_t UploadMs = 0;
  std::uint32_t DownloadMs = 0;
  std::int32_t BlockBytes = 0;      // of the running block
  std::int64_t TransferBytes = 0;   // of the running transfer
  std::int64_t FileSize = 0;        // of the running download
  std::int64_t ResumeOffset = 0;
  std::uint32_t FilesUploaded = 0;
  std::uint32_t FilesDownloaded = 0;
  std::uint32_t CurrentSpeed = 0;
  // The connection whose TLS state the administrator sees: the data socket
  // while a transfer runs (null when there is none), else the control one.
  const RWinSocket* ControlSocket = nullptr;
  const RWinSocket* DataSocket = nullptr;
};

// The FTP session implements this directly; the manager's tests use a
// stand-in.
class RManagedSession {
 public:
  virtual ~RManagedSession() = default;

  virtual void Describe(RSessionView& out) const = 0;
  virtual void SetSpy(bool on) = 0;

  virtual void OnControlEvent(std::uint32_t socketId, std::uint8_t event, std::uint8_t code) = 0;
  // Takes ownership of a data connection accepted on a passive port.
  virtual void AcceptPassive(std::unique_ptr<RWinSocket> socket) = 0;
  virtual void ContinueAfterHook(std::uint32_t sessionNumber, plat::LPARAM answer) = 0;
  virtual void AbortTransfer(int errorCode, bool byAdministrator) = 0;
  virtual void Kick(const std::string& note) = 0;
  virtual void SendSysOpMessage(const std::string& text) = 0;
  virtual void GetSpyLog(std::vector<std::string>& lines) const = 0;
  virtual void GetTransferList(std::vector<XferStruc>& transfers) const = 0;
  // Empty while the reverse lookup runs; the first call starts it.
  virtual std::string GetClientName() = 0;
  virtual std::uint32_t GetIdleCount() const = 0;
  virtual int GetRatioMode() = 0;
  virtual bool HasQuota() = 0;
  virtual double GetRatioCredit() = 0;
  virtual double GetQuotaUsedMB() = 0;
  virtual double GetQuotaMaxMB() = 0;
};

// Makes the sessions the manager owns, and routes the events of their data
// connections. The composition root owns the factory; it outlives the
// manager and every session.
class RSessionFactory {
 public:
  virtual ~RSessionFactory() = default;

  // A session that owns the control socket from then on and greets the
  // client itself; host (the manager) outlives it. domain is the accepting
  // listener's record, with the passive address the manager resolved.
  virtual std::unique_ptr<RManagedSession> Create(std::unique_ptr<RWinSocket> control, RSessionHost& host,
                                                  const RDomainSwitches& domain) = 0;
  // Runs an event of a data socket (message 1033) on the session that owns
  // the socket; nothing for an unknown socket.
  virtual void DispatchDataEvent(std::uint32_t socketId, std::uint8_t event, std::uint8_t code) = 0;
};

// ---- What a session asks of the security layer -----------------------------

// The security layer registers itself as the live service while it exists
// (it is built after the connection manager and deleted before it, so a
// session may find none); sessions, their quota and ratio accounts and the
// listing's list right ask through Instance().
class RSecurityService {
 public:
  // The live service, or null.
  static RSecurityService* Instance();

  // Answers the request in place (RSecRequestStr: the caller presets the
  // answer that stands while security is switched off).
  virtual void HandleRequest(RSecRequestStr& request) = 0;
  // A path question (kPathRightTypes) answered with its path taken as
  // taken says; HandleRequest takes it as the host has it. The default
  // answers as HandleRequest does.
  virtual void HandlePathRequest(RSecRequestStr& request, RPathTaken taken);
  // Whether an IP rule names host names; new connections then resolve the
  // client's name before they are checked.
  virtual bool HostNameRulesSeen() const = 0;

  // The test of a Windows path against an account's access rules as they
  // stand now (its own, then its groups'; the first rule that applies
  // decides), as a session's request for the rights in rightTypes (bits
  // 1 << request type): true when the rules grant all of them, or any one
  // when anyOne; on a refusal refusing (when given) names the rule that
  // refused (empty: none applied). It holds a copy of the rules: any
  // thread may call it, several at once. Null when rules decide nothing
  // (security is off); the default.
  using PathRuleTest = std::function<bool(std::string_view windowsPath, std::string* refusing)>;
  virtual PathRuleTest RuleTest(std::string_view userName, int domainId, std::uint32_t rightTypes, bool anyOne);

 protected:
  // Registers this object as the live service; the last one made wins.
  RSecurityService();
  // Unregisters it, when it is still the live one.
  virtual ~RSecurityService();
  RSecurityService(const RSecurityService&) = delete;
  RSecurityService& operator=(const RSecurityService&) = delete;
};
