// The process-wide options every FTP session reads: written only by the
// connection manager when it applies the server settings, read by the
// session constructor, the data-connection code and the command handlers.
//
// Server thread only; plain values without a lock.
#pragma once

#include <cstdint>

#include "platform/window.h"

struct RSessionOptions {
  // Where sessions post their deletion request (1025) and which owns
  // their data sockets.
  plat::HWND NotifyWindow = 0;
  std::int32_t MaxUsers = -1;  // logged-in users of the server; negative: no limit
  bool SecurityOff = false;    // requests are preset to yes and left so
  bool BounceAttackBlock = true;  // data peers must be the control peer
  std::int32_t UploadShareMode = 0;    // 0 Any, 1 Exclusive, 2 Shared
  std::int32_t DownloadShareMode = 0;  // 0 Shared, 1 Exclusive
  bool AntiTimeOut = false;
  bool DeletePartialUploads = false;
  std::int32_t SocketRcvBuffer = -1;  // negative: the system's default
  std::int32_t SocketSndBuffer = -1;
  bool SocketInlineOOB = false;
  bool SocketKeepAlive = false;
  bool SocketNoNagle = false;
  std::int32_t PacketTimeOut = 300;  // seconds, at least 5
  bool PacketTimeOutDynamic = true;
};

extern RSessionOptions SessionOptions;
// Set by EnableSSL once the TLS libraries, the certificate and the key are
// loaded; sessions offer TLS only while it is set.
extern bool TlsAvailable;

// The server-wide limit of logged-in users that the login check reads.
void SetMaxUsers(std::int32_t limit);
