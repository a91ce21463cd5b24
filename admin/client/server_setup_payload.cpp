/*
 * Translates between setup reply lines and RServerSetupPayload through tables that pair a wire
 * name with a member. ParseServerSetup and ServerSetupLines share kFields, so a field added there
 * is both read and sent, and its place in the table is its place among the lines sent. Both
 * directions are pure: the caller gives the parsed payload its name and expiry and submits the
 * lines.
 */
#include "admin/client/server_setup_payload.h"

#include <array>

#include "admin/client/admin_codecs.h"
#include "admin/client/payload_fields.h"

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

// The payload carries the type kNodeServerSettings and an empty name. RSetupCache compares that
// type with the node's before it stores the payload, then fills in the node's name.
std::unique_ptr<RServerSetupPayload> ParseServerSetup(const FTPCommandBlock& reply) {
  if (reply.Code != 200) return nullptr;
  auto payload = std::make_unique<P>(kNodeServerSettings, std::string());
  for (const std::string& line : reply.Lines) {
    const std::vector<std::string> f = SplitKeyFields(line);
    // A line without a value is skipped, so its member keeps the default from the class; the same
    // holds for a setting the reply leaves out.
    if (f.size() < 2) continue;
    if (TakeField(kFields, *payload, f[0], f[1])) {
      // Reached only for a name found in kFields. "CertCity" is cut to "Cert" and matches,
      // whatever its value, so a certificate with empty subject fields still counts.
      if (SameNoCase(f[0].substr(0, 4), "Cert")) payload->certificate = true;
    } else {
      (void)TakeField(kReadOnly, *payload, f[0], f[1]);
    }
  }
  return payload;
}

// Each CacheEntry line adds one entry in reply order, while a repeated CacheHitRatio overwrites
// the one before. Other keys are ignored, and a 200 reply without either gives ratio 0 and no
// entries.
std::optional<RDirCacheInfo> ParseDirCacheInfo(const FTPCommandBlock& reply) {
  if (reply.Code != 200) return std::nullopt;
  RDirCacheInfo info;
  for (const std::string& line : reply.Lines) {
    const std::vector<std::string> kv = SplitKeyValue(line);
    if (kv.size() < 2) continue;
    if (SameNoCase(kv[0], "CacheHitRatio")) info.hitRate = ReadDecimal(kv[1]);
    else if (SameNoCase(kv[0], "CacheEntry")) info.entries.push_back(kv[1]);
  }
  return info;
}

// Walks kFields alone, which keeps DirCacheHitRate out of what is sent.
std::vector<std::string> ServerSetupLines(const RServerSetupPayload& payload) {
  std::vector<std::string> lines;
  AppendFields(kFields, payload, lines);
  return lines;
}
