// The server-wide options: [GLOBAL] keys and the client-event library list.
//
// A plain value record. The settings hub keeps one instance, replaced on the
// server thread only; other code copies it whole. Defaults are what an empty
// settings file reads as (the socket buffers are probed at read time).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RServerSettings {
  bool Security = true;
  bool AntiHammer = false;
  bool CheckAnonPass = false;
  bool DeletePartialUploads = false;
  bool LowerCaseFileDir = false;
  bool BlockAntiTimeOut = false;
  // On by default: a data connection to a third host is refused unless the
  // administrator allows site-to-site transfers.
  bool BlockFTPBounceAttack = true;
  bool DirCacheEnable = true;
  bool PacketTimeOutDynamic = true;
  bool SocketInlineOOB = false;
  bool SocketKeepAlive = false;
  bool SocketNoNagle = false;
  bool UseAllCiphers = false;
  std::int32_t PASVPortStart = 0;   // 0 = any port
  std::int32_t PASVPortRange = 0;   // 0 = no range
  std::int32_t MaxNrUsers = -1;     // -1 = no limit
  std::int32_t DirCacheSize = 25;   // 1 to 250
  std::int32_t DirCacheTime = 600;  // seconds
  std::int32_t OpenFilesUploadMode = 0;    // 0 Any, 1 Exclusive, 2 Shared
  std::int32_t OpenFilesDownloadMode = 0;  // 0 Shared, 1 Exclusive
  std::int32_t AntiHammerWindow = 30;
  std::int32_t AntiHammerTries = 4;
  std::int32_t AntiHammerBlock = 300;
  std::int32_t SocketRcvBuffer = -1;  // -1 = no value
  std::int32_t SocketSndBuffer = -1;
  std::int32_t PacketTimeOut = 300;
  std::int32_t SpeedLimitUp = -1;    // bytes per second; -1 = none
  std::int32_t SpeedLimitDown = -1;
  std::int32_t IPLogMinutes = -1;    // 1 to 999; -1 = off
  std::string IPLogFile;
  std::string DirListMask = "rw-rw-rw-";
  std::vector<std::string> ClientCheckDLLs;

  bool operator==(const RServerSettings&) const = default;
};
