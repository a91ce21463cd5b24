/*
 * Turns the server-wide settings and the certificate subject into reply lines and back, using
 * tables that tie each key to a pointer to its member. Reading walks the tables from top to
 * bottom, so a row's place is its place in the reply. Writing lets TakePair edit a copy pair by
 * pair, checks the port range across keys, and only then hands the subject and the settings to the
 * hub. A bad value leaves by exception before either hub call.
 */
#include "server/admin/server_setup_commands.h"

#include <array>
#include <limits>
#include <string>

#include "common/net/certificate_files.h"
#include "server/admin/admin_error.h"
#include "server/admin/admin_reply.h"
#include "server/admin/admin_request.h"
#include "server/admin/manager_client.h"
#include "server/runtime/text_utils.h"
#include "server/settings/server_settings.h"
#include "server/settings/setup_manager.h"

namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kLastPort = 65535;

struct SwitchKey {
  const char* key;
  bool RServerSettings::*field;
};

constexpr auto kSwitches = std::to_array<SwitchKey>({
    {"Security", &RServerSettings::Security},
    {"AntiHammer", &RServerSettings::AntiHammer},
    {"CheckAnonPass", &RServerSettings::CheckAnonPass},
    {"DeletePartialUploads", &RServerSettings::DeletePartialUploads},
    {"LowerCaseFileDir", &RServerSettings::LowerCaseFileDir},
    {"BlockAntiTimeOut", &RServerSettings::BlockAntiTimeOut},
    {"BlockFTPBounceAttack", &RServerSettings::BlockFTPBounceAttack},
    {"DirCacheEnable", &RServerSettings::DirCacheEnable},
    {"PacketTimeOutDynamic", &RServerSettings::PacketTimeOutDynamic},
    {"SocketInlineOOB", &RServerSettings::SocketInlineOOB},
    {"SocketKeepAlive", &RServerSettings::SocketKeepAlive},
    {"SocketNoNagle", &RServerSettings::SocketNoNagle},
    {"UseAllCiphers", &RServerSettings::UseAllCiphers},
});

// A number and the values it may take: low to high, and -1 where it means
// "none" or "the system's own".
struct NumberKey {
  const char* key;
  std::int32_t RServerSettings::*field;
  std::int32_t low;
  std::int32_t high;
  bool minusOneMeansNone;

  // Each low in the table is 0 or 1, so -1 can pass only through the flag: MaxNrUsers takes -1 and
  // refuses -2, while PASVPortStart refuses both.
  bool Allows(std::int32_t v) const { return (v >= low && v <= high) || (minusOneMeansNone && v == -1); }
};

// A low of 1 also refuses text without a number, which reads as 0: AntiHammerBlock=abc is an
// error, PASVPortStart=abc stores 0.
constexpr auto kNumbers = std::to_array<NumberKey>({
    {"PASVPortStart", &RServerSettings::PASVPortStart, 0, kLastPort, false},
    {"PASVPortRange", &RServerSettings::PASVPortRange, 0, kLastPort, false},
    {"MaxNrUsers", &RServerSettings::MaxNrUsers, 0, kMax, true},
    // The settings file holds at most 250 cached listings.
    {"DirCacheSize", &RServerSettings::DirCacheSize, 1, 250, false},
    {"DirCacheTime", &RServerSettings::DirCacheTime, 1, kMax, false},
    {"OpenFilesUploadMode", &RServerSettings::OpenFilesUploadMode, 0, 2, false},
    {"OpenFilesDownloadMode", &RServerSettings::OpenFilesDownloadMode, 0, 1, false},
    {"AntiHammerWindow", &RServerSettings::AntiHammerWindow, 1, kMax, false},
    {"AntiHammerTries", &RServerSettings::AntiHammerTries, 1, kMax, false},
    {"AntiHammerBlock", &RServerSettings::AntiHammerBlock, 1, kMax, false},
    {"SocketRcvBuffer", &RServerSettings::SocketRcvBuffer, 1, kMax, true},
    {"SocketSndBuffer", &RServerSettings::SocketSndBuffer, 1, kMax, true},
    {"PacketTimeOut", &RServerSettings::PacketTimeOut, 1, kMax, false},
    {"SpeedLimitUp", &RServerSettings::SpeedLimitUp, 0, kMax, true},
    {"SpeedLimitDown", &RServerSettings::SpeedLimitDown, 0, kMax, true},
});

constexpr const char* kMaskKey = "DirListMask";

struct CertKey {
  const char* key;
  std::string RCertStruc::*field;
};

constexpr auto kCertKeys = std::to_array<CertKey>({
    {"CertCommon", &RCertStruc::commonName},
    {"CertEmail", &RCertStruc::email},
    {"CertCity", &RCertStruc::locality},
    {"CertState", &RCertStruc::state},
    {"CertCountry", &RCertStruc::country},
    {"CertOrganization", &RCertStruc::organisation},
    {"CertOrgUnit", &RCertStruc::organisationalUnit},
});

// Nine characters of r, w, x and -, as the listing engine takes them.
bool IsListMask(std::string_view mask) {
  if (mask.size() != 9) return false;
  for (char c : mask) {
    if (c != 'r' && c != 'w' && c != 'x' && c != '-') return false;
  }
  return true;
}

// Never returns, so callers use it as a guard without a return of their own. They pass the table's
// key, which gives the message the table's spelling whatever letter case the request used.
[[noreturn]] void BadValue(std::string_view key) {
  throw RFTPException(kAdminSyntaxError, "501 Bad value for " + std::string(key));
}

// Applies one pair to the copies; keys that are none of the 36 are skipped.
void TakePair(const RAdminPair& pair, bool mayChangeSecurity, RServerSettings& settings, RCertStruc& subject) {
  for (const SwitchKey& s : kSwitches) {
    if (!KeyIs(pair.key, s.key)) continue;
    // Leaves without an error so the rest of the request still counts: Security=0 with
    // AntiHammer=1 from domain 3 changes AntiHammer alone and is answered as saved.
    if (s.field == &RServerSettings::Security && !mayChangeSecurity) return;
    // Only the text 1 turns a switch on; TRUE or an empty value turns it off and is not refused.
    settings.*s.field = pair.value == "1";
    return;
  }
  for (const NumberKey& n : kNumbers) {
    if (!KeyIs(pair.key, n.key)) continue;
    // Numbers too large for 32 bits come back as the largest value, so 99999999999 passes where
    // high is kMax and fails for a port.
    const std::int32_t value = AdminInt32(pair.value);
    if (!n.Allows(value)) BadValue(n.key);
    settings.*n.field = value;
    return;
  }
  if (KeyIs(pair.key, kMaskKey)) {
    if (!IsListMask(pair.value)) BadValue(kMaskKey);
    settings.DirListMask = pair.value;
    return;
  }
  for (const CertKey& c : kCertKeys) {
    if (!KeyIs(pair.key, c.key)) continue;
    // Stored unchecked, since whether a subject will do can be judged only once all seven parts
    // are in.
    subject.*c.field = pair.value;
    return;
  }
}

}  // namespace

void GetServerSetup(RManagerClient& client, const RAdminRequest&, const RAdminCaller&, RAdminReply& reply) {
  const RServerSettings& settings = client.hub().serverSettings();
  for (const SwitchKey& s : kSwitches) reply.Add(s.key, settings.*s.field);
  for (const NumberKey& n : kNumbers) reply.Add(n.key, settings.*n.field);
  reply.Add(kMaskKey, settings.DirListMask);
  RCertStruc subject;
  // Without a certificate to read, the reply stops after DirListMask with 29 lines instead of 36.
  if (!client.hub().GetServerSetup(subject)) return;
  for (const CertKey& c : kCertKeys) reply.Add(c.key, subject.*c.field);
}

void SetServerSetup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                    RAdminReply& reply) {
  RSetupManager& hub = client.hub();
  // The request edits this copy, so a throw from any pair drops the earlier edits with it.
  RServerSettings settings = hub.serverSettings();
  // Starts empty rather than from the current certificate, so the seven subject keys have to come
  // together: CertCity alone leaves six parts blank and no certificate is made.
  RCertStruc subject;
  // Every value is read and checked before anything changes.
  for (const RAdminPair& pair : request.pairs()) TakePair(pair, caller.domainId == 0, settings, subject);
  // A range running past the last port would wrap to port 0 and up.
  if (settings.PASVPortStart > 0 && settings.PASVPortRange > kLastPort + 1 - settings.PASVPortStart) {
    // Tested after the loop because the two keys may come in either order, or one alone against
    // the stored other. Start 65000 leaves 65536 - 65000 = 536 ports, so a range of 537 is
    // refused.
    BadValue("PASVPortRange");
  }
  // Done before the hub compares the subject with the current one. At most two letters change, so
  // at becomes AT, while DEU keeps its third letter and is not taken as a country.
  for (std::size_t i = 0; i < 2 && i < subject.country.size(); ++i) subject.country[i] = FoldUpper(subject.country[i]);

  // The certificate rule is the hub's; a subject it does not take leaves
  // the certificate as it is. A new pair that could not be made or loaded
  // is told, not answered as saved.
  const RSetupManager::CertificateChange certificate = hub.SetServerSetup(subject);
  // Must come before the certificate result is looked at: the message below says the settings were
  // saved, which is true only once this write has succeeded. When it fails, the running server
  // already uses the new values.
  if (!hub.WriteServerSetup(settings)) {
    throw RFTPException(kAdminUnknownError, "550 Server settings applied but not saved");
  }
  if (certificate == RSetupManager::CertificateChange::kFailed) {
    throw RFTPException(kAdminUnknownError,
                        "550 Server settings saved, but the new certificate could not be made or loaded");
  }
  reply.End(220, "Server settings saved");
}
