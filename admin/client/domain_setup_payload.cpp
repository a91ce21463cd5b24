/*
 * Reads a domain's settings from a reply and writes them back as lines, with one set of tables
 * serving both directions. kFields pairs a wire key with a text, switch or number member, kLists
 * does so for the members that hold several entries, and kRotations turns the log rotation into a
 * word and back. A new plain setting therefore needs a member and a table row, and its place in
 * the table decides where it is sent. SpreadEncryptPasswords stands apart and copies one switch
 * into the account payloads of the same domain.
 */
#include "admin/client/domain_setup_payload.h"

#include <array>

#include "admin/client/admin_codecs.h"
#include "admin/client/payload_fields.h"
#include "admin/client/user_setup_payload.h"

namespace {

using P = RDomainSetupPayload;

// In the order SETDOMAINSETUP sends them.
constexpr auto kFields = std::to_array<RPayloadField<P>>({
    TextField("ReplyHello", &P::ReplyHello),
    TextField("ReplyHelp", &P::ReplyHelp),
    TextField("ReplyNoAnon", &P::ReplyNoAnon),
    TextField("ReplyNoCredit", &P::ReplyNoCredit),
    TextField("ReplySYST", &P::ReplySYST),
    TextField("ReplyTooMany", &P::ReplyTooMany),
    TextField("ReplyDown", &P::ReplyDown),
    TextField("ReplyOffline", &P::ReplyOffline),
    FlagField("NLSTListDirs", &P::NLSTListDirs),
    FlagField("AutoHomedir", &P::AutoHomedir),
    FlagField("EncryptPasswords", &P::EncryptPasswords),
    FlagField("URLDecode", &P::URLDecode),
    FlagField("MDTMCanChange", &P::MDTMCanChange),
    FlagField("MDTMPastOnly", &P::MDTMPastOnly),
    FlagField("EnablePassive", &P::EnablePassive),
    FlagField("Logging", &P::Logging),
    FlagField("LogSystemMes", &P::LogSystemMes),
    FlagField("LogSecurityMes", &P::LogSecurityMes),
    FlagField("LogGETs", &P::LogGETs),
    FlagField("LogPUTs", &P::LogPUTs),
    FlagField("LogIPNames", &P::LogIPNames),
    FlagField("LogFTPCommands", &P::LogFTPCommands),
    FlagField("LogFTPReplies", &P::LogFTPReplies),
    FlagField("LogWinSock", &P::LogWinSock),
    FlagField("LogAccessDLL", &P::LogAccessDLL),
    FlagField("LogMaintenance", &P::LogMaintenance),
    FlagField("LogODBC", &P::LogODBC),
    FlagField("LogFileSystemMes", &P::LogFileSystemMes),
    FlagField("LogFileSecurityMes", &P::LogFileSecurityMes),
    FlagField("LogFileGETs", &P::LogFileGETs),
    FlagField("LogFilePUTs", &P::LogFilePUTs),
    FlagField("LogFileIPNames", &P::LogFileIPNames),
    FlagField("LogFileFTPCommands", &P::LogFileFTPCommands),
    FlagField("LogFileFTPReplies", &P::LogFileFTPReplies),
    FlagField("LogFileWinSock", &P::LogFileWinSock),
    FlagField("LogFileAccessDLL", &P::LogFileAccessDLL),
    FlagField("LogFileMaintenance", &P::LogFileMaintenance),
    FlagField("LogFileODBC", &P::LogFileODBC),
    NumberField("MaxNrUsers", &P::MaxNrUsers),
    NumberField("CacheTTL", &P::CacheTTL),
    TextField("IPPassive", &P::IPPassive),
    TextField("SignOnFile", &P::SignOnFile),
    TextField("SignOffFile", &P::SignOffFile),
    TextField("DirChangeMesFile", &P::DirChangeMesFile),
    TextField("DirChangeMesFile2", &P::DirChangeMesFile2),
    TextField("Logfile", &P::Logfile),
    TextField("LogIPDontLog", &P::LogIPDontLog),
});

// Ties a wire key to a list member through a pointer to member, so reader and writer can loop over
// the lists without naming them.
struct ListKey {
  const char* key;
  std::vector<std::string> P::*list;
};
constexpr auto kLists = std::to_array<ListKey>({
    {"RatioFree", &P::RatioFree}, {"IPAccess", &P::IPAccess}, {"VirPath", &P::VirPath}, {"Link", &P::Link}});

// The index is the value kept in rotation, so the order must stay. The spelling is what gets
// compared and sent, so changing "Dayly" would change the wire text.
constexpr auto kRotations = std::to_array<const char*>({"None", "Dayly", "Weekly", "Monthly", "Yearly"});

}  // namespace

std::unique_ptr<RDomainSetupPayload> ParseDomainSetup(const FTPCommandBlock& reply) {
  if (reply.Code != 200) return nullptr;
  // Starts from the member defaults, so a setting the reply leaves out keeps its default.
  auto payload = std::make_unique<P>(kNodeDomainSettings, std::string());
  P& p = *payload;
  for (const std::string& line : reply.Lines) {
    const std::vector<std::string> kv = SplitKeyValue(line);
    // A line that does not split into key and value is skipped, which also makes kv[0] and kv[1]
    // valid below.
    if (kv.size() < 2) continue;
    // The plain fields are tried first; a line taken here goes no further.
    if (TakeField(kFields, p, kv[0], kv[1])) continue;
    bool listed = false;
    for (const ListKey& l : kLists) {
      // A list key may come on many lines; each one adds an entry, kept in reply order with
      // duplicates.
      if (!SameNoCase(kv[0], l.key)) continue;
      (p.*l.list).push_back(kv[1]);
      listed = true;
      break;
    }
    // What is left can only matter if it is the rotation; unknown keys are dropped without failing
    // the reply.
    if (listed || !SameNoCase(kv[0], "LogFileRotation")) continue;
    // "Weekly" is at index 2, so rotation becomes 2; a word not in the table leaves rotation
    // unchanged.
    for (std::size_t i = 0; i < kRotations.size(); ++i)
      if (SameNoCase(kv[1], kRotations[i])) p.rotation = static_cast<std::int32_t>(i);
  }
  return payload;
}

std::vector<std::string> DomainSetupLines(const RDomainSetupPayload& p) {
  std::vector<std::string> lines;
  AppendFields(kFields, p, lines);
  for (const ListKey& l : kLists) AppendList(l.key, p.*l.list, lines);
  // Guards the table index below: a rotation of -1 or 5 is sent as "None" instead of reading
  // outside the array.
  const bool known = p.rotation >= 0 && p.rotation < static_cast<std::int32_t>(kRotations.size());
  std::string rotation = "LogFileRotation=";
  rotation += kRotations[known ? p.rotation : 0];
  lines.push_back(std::move(rotation));
  return lines;
}

void SpreadEncryptPasswords(RNodeTree& tree, std::int32_t settingsNode, bool encrypt) {
  // The settings node and the users node share a parent, so the way to the accounts goes up one
  // level and down again.
  const std::int32_t users = tree.FirstChildOfType(tree.GetParent(settingsNode), kNodeUsers);
  NamedIds children;
  tree.GetChildren(users, &children);
  // An account for which PayloadAs gives null is passed over. The switch is changed in the payload
  // in memory; nothing is sent from here.
  for (const auto& [name, id] : children)
    if (auto* user = tree.PayloadAs<RUserSetupPayload>(id, kNodeUser)) user->EncryptPasswords = encrypt;
}
