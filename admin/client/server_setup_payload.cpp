#include "admin/client/server_setup_payload.h"

#include <array>

#include "admin/client/admin_codecs.h"
#include "admin/client/payload_fields.h"
#include "admin/client/setup_cache.h"

namespace {

using P = RServerSetupPayload;

// In the order SETSERVERSETUP sends them.
constexpr auto kFields = std::to_array<RPayloadField<P>>({
    NumberField("SpeedLimitUp", &P::SpeedLimitUp),
    NumberField("SpeedLimitDown", &P::SpeedLimitDown),
    NumberField("MaxNrUsers", &P::MaxNrUsers),
    NumberField("AntiHammerTries", &P::AntiHammerTries),
    NumberField("AntiHammerWindow", &P::AntiHammerWindow),
    NumberField("AntiHammerBlock", &P::AntiHammerBlock),
    FlagField("AntiHammer", &P::AntiHammer),
    FlagField("CheckAnonPass", &P::CheckAnonPass),
    FlagField("DeletePartialUploads", &P::DeletePartialUploads),
    FlagField("LowerCaseFileDir", &P::LowerCaseFileDir),
    FlagField("BlockAntiTimeOut", &P::BlockAntiTimeOut),
    FlagField("BlockFTPBounceAttack", &P::BlockFTPBounceAttack),
    FlagField("DirCacheEnable", &P::DirCacheEnable),
    NumberField("DirCacheSize", &P::DirCacheSize),
    NumberField("DirCacheTime", &P::DirCacheTime),
    NumberField("OpenFilesUploadMode", &P::OpenFilesUploadMode),
    NumberField("OpenFilesDownloadMode", &P::OpenFilesDownloadMode),
    NumberField("SocketRcvBuffer", &P::SocketRcvBuffer),
    NumberField("SocketSndBuffer", &P::SocketSndBuffer),
    NumberField("PacketTimeOut", &P::PacketTimeOut),
    FlagField("Security", &P::Security),
    FlagField("PacketTimeOutDynamic", &P::PacketTimeOutDynamic),
    FlagField("SocketInlineOOB", &P::SocketInlineOOB),
    FlagField("SocketKeepAlive", &P::SocketKeepAlive),
    FlagField("SocketNoNagle", &P::SocketNoNagle),
    FlagField("UseAllCiphers", &P::UseAllCiphers),
    TextField("DirListMask", &P::DirListMask),
    NumberField("PASVPortStart", &P::PASVPortStart),
    NumberField("PASVPortRange", &P::PASVPortRange),
    TextField("CertCommon", &P::CertCommon),
    TextField("CertEmail", &P::CertEmail),
    TextField("CertCity", &P::CertCity),
    TextField("CertState", &P::CertState),
    TextField("CertCountry", &P::CertCountry),
    TextField("CertOrganization", &P::CertOrganization),
    TextField("CertOrgUnit", &P::CertOrgUnit),
});

// Read, never sent.
constexpr auto kReadOnly = std::to_array<RPayloadField<P>>({NumberField("DirCacheHitRate", &P::DirCacheHitRate)});

}  // namespace

void ParseServerSetup(RSetupCache& cache, const FTPCommandBlock& block) {
  P* found = cache.NewReplyPayload<P>(block, kNodeServerSettings);
  if (found == nullptr) return;
  P& p = *found;
  for (const std::string& line : block.Lines) {
    const std::vector<std::string> f = SplitKeyFields(line);
    if (f.size() < 2) continue;
    if (!TakeField(kFields, p, f[0], f[1])) (void)TakeField(kReadOnly, p, f[0], f[1]);
  }
  cache.Post(kMsgPayloadReady, 0, block.NodeID);
}

void ParseDirCacheInfo(RSetupCache& cache, const FTPCommandBlock& block) {
  auto* p = cache.tree().PayloadAs<P>(block.NodeID, kNodeServerSettings);
  if (p == nullptr || block.Code != 200) return;
  p->cacheEntries.clear();
  p->DirCacheHitRate = 0;
  for (const std::string& line : block.Lines) {
    const std::vector<std::string> kv = SplitKeyValue(line);
    if (kv.size() < 2) continue;
    if (SameNoCase(kv[0], "CacheHitRatio")) p->DirCacheHitRate = ReadDecimal(kv[1]);
    else if (SameNoCase(kv[0], "CacheEntry")) p->cacheEntries.push_back(kv[1]);
  }
  cache.Post(kMsgPayloadReady, 1, block.NodeID);
}

std::vector<std::string> ServerSetupLines(const RServerSetupPayload& payload) {
  std::vector<std::string> lines;
  AppendFields(kFields, payload, lines);
  return lines;
}
