// RServerSetupPayload: a server's server-wide options and certificate
// fields, with its GETSERVERSETUP reader and SETSERVERSETUP writer, and the
// listing-cache report of GETDIRCACHEINFO.
// Owner: the server settings node. Thread rule: the user-interface thread;
// the readers and the writer are pure and run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/client/command_block.h"
#include "admin/client/node_tree.h"

class RServerSetupPayload : public RPayload {
 public:
  using RPayload::RPayload;
  bool local = false;
  std::int32_t PASVPortStart = 0, PASVPortRange = 0, SpeedLimitUp = -1, SpeedLimitDown = -1, MaxNrUsers = -1,
               DirCacheSize = 25, DirCacheTime = 600, DirCacheHitRate = 0, OpenFilesUploadMode = 0,
               OpenFilesDownloadMode = 0, SocketRcvBuffer = 8192, SocketSndBuffer = 8192, PacketTimeOut = 300,
               AntiHammerTries = 4, AntiHammerWindow = 30, AntiHammerBlock = 5;
  bool AntiHammer = false, CheckAnonPass = false, DeletePartialUploads = false, LowerCaseFileDir = false,
       BlockAntiTimeOut = false, BlockFTPBounceAttack = false, DirCacheEnable = true, Security = true,
       PacketTimeOutDynamic = true, SocketInlineOOB = true, SocketKeepAlive = true, SocketNoNagle = false,
       UseAllCiphers = false;
  std::string DirListMask = "rwxrwxrwx";
  std::vector<std::string> cacheEntries;
  std::string CertCommon, CertEmail, CertCity, CertState, CertCountry, CertOrganization, CertOrgUnit;
  // The reply held the certificate's subject. The server leaves it out
  // when it has no certificate whose subject it can read, and then takes
  // no subject either: it only gives a certificate it has a new subject.
  bool certificate = false;
};

// The listing cache's report: its hit ratio and one entry per listing.
struct RDirCacheInfo {
  std::int32_t hitRate = 0;
  std::vector<std::string> entries;
};

// The payload a 200 reply to GETSERVERSETUP describes; null for another
// code.
std::unique_ptr<RServerSetupPayload> ParseServerSetup(const FTPCommandBlock& reply);
// A 200 reply to GETDIRCACHEINFO; nothing for another code.
std::optional<RDirCacheInfo> ParseDirCacheInfo(const FTPCommandBlock& reply);
// The 36 lines of SETSERVERSETUP.
std::vector<std::string> ServerSetupLines(const RServerSetupPayload& payload);
