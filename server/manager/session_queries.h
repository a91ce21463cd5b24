// The records the administrator sees of sessions: one line of the session
// list (RClientStr) and one session in detail (RClientInfoStr), filled
// from what a session reports of itself.
//
// Plain functions; server thread (they read live sessions and sockets).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "server/boundary/session_boundary.h"

struct RClientStr {
  std::uint32_t SocketID = 0;
  std::uint32_t SessionNumber = 0;
  std::int32_t DomainID = 0;
  std::uint32_t LocalPort = 0;
  std::string LocalIP;
  std::string UserName;  // empty before login
  bool Maintenance = false;
};

struct RClientInfoStr {
  std::uint32_t SessionNumber = 0;
  std::int32_t DomainID = 0;
  std::uint32_t LocalPort = 0;
  std::string LocalIP;
  std::string UserName;
  std::string ClientIP;
  std::string ClientName;
  std::string LastCommand;  // a password in it masked
  std::string CurrentDir;
  std::string TransferFile;
  std::string Cipher;
  std::string ClientSoftware;
  std::uint8_t State = 0;
  std::int64_t BytesUploaded = 0;
  std::int64_t BytesDownloaded = 0;
  std::int64_t TransferBytes = 0;
  std::int32_t ConnectTime = 0;
  std::int32_t ConnectedSeconds = 0;
  std::int32_t Idle = 0;
  std::uint32_t CurrentSpeed = 0;
  std::int32_t UploadSpeed = 0;
  std::int32_t DownloadSpeed = 0;
  std::int32_t PercentDone = 0;
  std::uint32_t FilesUploaded = 0;
  std::uint32_t FilesDownloaded = 0;
  float RatioCredit = 0;
  float QuotaUsed = 0;
  float QuotaMax = 0;
  std::int32_t RatioKind = 0;
  std::int32_t CipherBits = 0;
  bool QuotaOn = false;
  bool TLS = false;
  bool TLSReused = false;
};

// The administration sessions' client software text.
inline constexpr char kAdministratorSoftware[] = "Velto Administrator";

// PASS (not for Anonymous) and SITE PSWD keep their command word, typed as
// it was, and lose their arguments.
std::string MaskLastCommand(std::string_view command, std::string_view userName);

void FillClientStr(std::uint32_t socketId, const RSessionView& view, RClientStr& out);
// now: seconds since 1970.
void FillClientInfo(RManagedSession& session, std::int64_t now, RClientInfoStr& out);
