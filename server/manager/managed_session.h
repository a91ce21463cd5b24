// What the connection manager needs of an FTP session: the values it
// copies into the administrator's session records, the operations it
// forwards, and how a new session is made. The FTP session implements this
// interface; the manager owns every session through it, keyed by the ID of
// the session's control socket.
//
// Server thread only. A session never deletes itself: it posts message
// 1025 with its control socket ID and the manager deletes it afterwards.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/window.h"

class RFTPSManager;
class RWinSocket;
struct XferStruc;  // one finished transfer, as the session records it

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
  virtual void GetSpyLog(std::vector<std::string>& lines) = 0;
  virtual void GetTransferList(std::vector<XferStruc>& transfers) = 0;
  // Empty while the reverse lookup runs; the first call starts it.
  virtual std::string GetClientName() = 0;
  virtual std::uint32_t GetIdleCount() = 0;
  virtual int GetRatioMode() = 0;
  virtual bool HasQuota() = 0;
  virtual double GetRatioCredit() = 0;
  virtual double GetQuotaUsedMB() = 0;
  virtual double GetQuotaMaxMB() = 0;
};

// The values a listener hands to every new session, in the session
// constructor's order after the control socket and the manager.
struct RSessionArgs {
  bool Online = true;
  std::int32_t DomainID = 0;
  std::string DirChangeMesFile;
  std::string DirChangeMesFile2;
  std::string PassiveIP;
  std::int32_t MaxUsers = -1;
  bool ResolveNames = false;
  bool PassiveEnabled = true;
  bool MDTMCanChange = true;
  bool MDTMFutureAllowed = true;  // the negation of MDTMPastOnly
  bool URLDecode = false;
  bool NLSTListDirs = false;
  bool AutoHomedir = true;
  std::uint8_t SSLOption = 0;
};

// Makes a session that owns the control socket from then on and greets
// the client itself.
using SessionFactory = std::unique_ptr<RManagedSession> (*)(std::unique_ptr<RWinSocket> control,
                                                            RFTPSManager& manager,
                                                            const RSessionArgs& args);
// Runs an event of a data socket on the session that owns it; nothing for
// an unknown socket.
using DataSocketDispatch = void (*)(std::uint32_t socketId, std::uint8_t event, std::uint8_t code);
