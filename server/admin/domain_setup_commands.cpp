#include "server/admin/domain_setup_commands.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/admin/admin_error.h"
#include "server/admin/admin_reply.h"
#include "server/admin/admin_request.h"
#include "server/admin/domain_addressing.h"
#include "server/admin/delegation_check.h"
#include "server/admin/link_destination.h"
#include "server/admin/manager_client.h"
#include "server/runtime/log_file.h"
#include "server/settings/domain_setting_keys.h"
#include "server/settings/ini_values.h"
#include "server/settings/setup_manager.h"

namespace {

using namespace domain_keys;

// How a value names a host path that a Domain administrator must keep in
// the domain's reach.
enum class PathRule : std::uint8_t {
  kNone,
  kFile,         // a file: a path with a drive or share
  kLogTemplate,  // a file, named after the logger expands its placeholders
  kNameOrFile,   // a name taken in the folder a user enters, or a file
  kVirPathFolder,  // the physical folder, the first of three fields
  kLinkTarget,   // the destination, the third of three fields; may be relative
};

enum class Form : std::uint8_t { kReply, kText, kSwitch, kNumber, kRotation, kList };

// One key of the domain-settings key set: its wire name, how its value
// reads and shows, and the field of the settings record it carries.
struct WireKey {
  std::string_view key;
  Form form;
  PathRule path = PathRule::kNone;
  std::string RDomainSettings::*text = nullptr;
  bool RDomainSettings::*flag = nullptr;
  std::int32_t RDomainSettings::*number = nullptr;
  std::vector<std::string> RDomainSettings::*list = nullptr;
};

constexpr WireKey Reply(const ReplyKey& r) { return {r.key, Form::kReply, PathRule::kNone, r.field}; }
constexpr WireKey Text(std::string_view key, std::string RDomainSettings::*field, PathRule path = PathRule::kNone) {
  return {key, Form::kText, path, field};
}
constexpr WireKey Switch(const SwitchKey& s) { return {s.key, Form::kSwitch, PathRule::kNone, nullptr, s.field}; }
constexpr WireKey Number(std::string_view key, std::int32_t RDomainSettings::*field) {
  return {key, Form::kNumber, PathRule::kNone, nullptr, nullptr, field};
}
constexpr WireKey List(const ListKey& l) {
  const std::string_view name = l.name;
  const PathRule path = name == "VirPath" ? PathRule::kVirPathFolder
                        : name == "Link"  ? PathRule::kLinkTarget
                                          : PathRule::kNone;
  return {name, Form::kList, path, nullptr, nullptr, nullptr, l.field};
}
// The settings file's SignOn and SignOff go by other names on the wire.
constexpr WireKey MessageFile(const TextKey& t) {
  const std::string_view key = t.key;
  if (key == "SignOn") return Text("SignOnFile", t.field, PathRule::kFile);
  if (key == "SignOff") return Text("SignOffFile", t.field, PathRule::kFile);
  return Text(key, t.field, PathRule::kNameOrFile);
}

template <typename Row, std::size_t N, typename Make>
constexpr std::array<WireKey, N> Rows(const Row (&rows)[N], Make make) {
  std::array<WireKey, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = make(rows[i]);
  return out;
}
template <typename Row, std::size_t N, typename Make>
constexpr std::array<WireKey, N> Rows(const std::array<Row, N>& rows, Make make) {
  std::array<WireKey, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = make(rows[i]);
  return out;
}

// The wire sends the domain's own switches in an order of its own.
constexpr auto kSessionSwitchWireOrder = std::to_array<std::string_view>(
    {"URLDecode", "MDTMCanChange", "MDTMPastOnly", "EnablePassive", "NLSTListDirs", "AutoHomedir",
     "EncryptPasswords"});
static_assert(kSessionSwitchWireOrder.size() == kSessionSwitches.size());

constexpr WireKey SessionSwitch(std::string_view key) {
  for (const SwitchKey& s : kSessionSwitches) {
    if (key == s.key) return Switch(s);
  }
  throw "not a session switch";  // stops the compilation
}

constexpr WireKey kRotation = {"LogFileRotation", Form::kRotation};

// The 52 keys in the order GETDOMAINSETUP sends them; the lists last.
constexpr auto kWireKeys =
    Joined(Rows(kReplies, Reply), std::array{Text("IPPassive", &RDomainSettings::IPPassive)},
           Rows(kMessageFiles, MessageFile),
           std::array{Text(kLogIPDontLog.key, kLogIPDontLog.field), Text(kLogfile.key, kLogfile.field, PathRule::kLogTemplate)},
           Rows(kLogSwitches, Switch),
           std::array{Number("MaxNrUsers", &RDomainSettings::MaxNrUsers), Number("CacheTTL", &RDomainSettings::CacheTTL)},
           Rows(kSessionSwitchWireOrder, SessionSwitch), std::array{kRotation}, Rows(kLists, List));
static_assert(kWireKeys.size() == 52);

const WireKey* FindWireKey(std::string_view key) {
  for (const WireKey& k : kWireKeys) {
    if (KeyIs(key, k.key)) return &k;
  }
  return nullptr;
}

// A reply text is held behind its code and blank; the wire carries the rest.
std::string_view ReplyRest(const std::string& text) {
  return std::string_view(text).substr(std::min(text.size(), kReplyCodeSize));
}

std::string_view RotationWord(std::uint8_t code) {
  return code < kRotationWords.size() ? kRotationWords[code] : kRotationWords[0];
}

void AddSetting(const WireKey& k, const RDomainSettings& s, RAdminReply& reply) {
  switch (k.form) {
    case Form::kReply: reply.Add(k.key, ReplyRest(s.*k.text)); break;
    case Form::kText: reply.Add(k.key, s.*k.text); break;
    case Form::kSwitch: reply.Add(k.key, s.*k.flag); break;
    case Form::kNumber: reply.Add(k.key, s.*k.number); break;
    case Form::kRotation: reply.Add(k.key, RotationWord(s.LogFileRotation)); break;
    case Form::kList:
      for (const std::string& entry : s.*k.list) reply.Add(k.key, entry);
      break;
  }
}

void TakeSetting(const WireKey& k, const std::string& value, RDomainSettings& s) {
  switch (k.form) {
    case Form::kReply: {
      // The code stays; only the text after it changes.
      std::string& text = s.*k.text;
      text.resize(std::min(text.size(), kReplyCodeSize));
      text += value;
      break;
    }
    case Form::kText: s.*k.text = value; break;
    case Form::kSwitch: s.*k.flag = value == "1"; break;
    case Form::kNumber: s.*k.number = AdminInt32(value); break;
    case Form::kRotation: s.LogFileRotation = ReadRotation(value); break;
    case Form::kList: (s.*k.list).push_back(value); break;
  }
}

// The values of one key, one per list entry.
std::vector<std::string> Values(const WireKey& k, const RDomainSettings& s) {
  if (k.form == Form::kList) return s.*k.list;
  return {s.*k.text};
}

bool NamesNoFolder(std::string_view value) { return value.find_first_of("\\/:") == std::string_view::npos; }

// The paths of value the administrator must hold; none when it
// names none that could lead out.
std::vector<std::string> PathsToConfine(PathRule rule, const std::string& value, const RDomainInfo& domain) {
  if (value.empty()) return {};
  switch (rule) {
    case PathRule::kNone: return {};
    case PathRule::kFile: return {value};
    case PathRule::kLogTemplate:
      // The description (%s) is free text; the date places only digits and
      // month names, so any one date shows the folders of every file.
      return {ExpandLogFileTemplate(value, std::tm{}, domain.DomainID, domain.Name)};
    case PathRule::kNameOrFile:
      if (NamesNoFolder(value)) return {};
      return {value};
    case PathRule::kVirPathFolder:
    case PathRule::kLinkTarget: {
      // Fewer than three fields make no entry; further fields are ignored.
      const std::vector<std::string> fields = ini_values::SplitBar(value);
      if (fields.size() < 3) return {};
      if (rule == PathRule::kVirPathFolder) return {fields[0]};
      return LinkDestinations(fields[0], fields[2]);
    }
  }
  return {};
}

// What the server does with the file a value names: a message is read, a
// log written; the other paths lead sessions, and lie where the
// administrator may list.
RPlaceUse UseOf(PathRule rule) {
  switch (rule) {
    case PathRule::kFile:
    case PathRule::kNameOrFile: return RPlaceUse::kRead;
    case PathRule::kLogTemplate: return RPlaceUse::kWrite;
    default: return RPlaceUse::kList;
  }
}

// A Domain administrator's new paths lie where it may itself do what the
// server will do there, or the request is refused. Values kept from the
// stored settings are not tested again: a System administrator set them,
// or they passed this test.
void RequireHeldDomainPaths(RSetupManager& hub, const RAdminCaller& caller, const RDomainInfo& domain,
                            const RDomainSettings& stored, const RDomainSettings& changed) {
  std::vector<RPlacedPath> paths;
  for (const WireKey& k : kWireKeys) {
    if (k.path == PathRule::kNone) continue;
    const std::vector<std::string> before = Values(k, stored);
    for (const std::string& value : Values(k, changed)) {
      if (std::find(before.begin(), before.end(), value) != before.end()) continue;
      for (std::string& path : PathsToConfine(k.path, value, domain)) {
        paths.push_back({k.key, std::move(path), UseOf(k.path)});
      }
    }
  }
  RequireHeldPaths(hub, caller, domain.DomainID, paths);
}

constexpr RDomainAccess kReadSettings{{MaintenanceLevel::System, MaintenanceLevel::ReadOnly},
                                      {MaintenanceLevel::Domain}};
constexpr RDomainAccess kChangeSettings{{MaintenanceLevel::System}, {MaintenanceLevel::Domain}};

// The domain a settings command names, with the caller's right to it, and
// its stored settings.
struct RAddressedSettings {
  RDomainInfo domain;
  RDomainSettings settings;
};

RAddressedSettings AddressedSettings(RSetupManager& hub, const RAdminRequest& request, const RAdminCaller& caller,
                                     const RDomainAccess& access) {
  const RDomainAddress address = ReadDomainAddress(request);
  RequireAddress(request, address);
  RefuseLocalSetupAddress(hub, address);
  RAddressedSettings out{FindAddressedDomain(hub, address), {}};
  // Its settings are fixed, and its reply texts have no code to keep.
  RefuseLocalSetupDomain(out.domain);
  RequireDomainAccess(caller, out.domain, access);
  if (!hub.ReadDomainSettings(out.settings, out.domain.IP, out.domain.PortNo)) {
    throw RFTPException(kAdminDomainNotFound);
  }
  return out;
}

}  // namespace

void GetDomainSetup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                    RAdminReply& reply) {
  const RAddressedSettings read = AddressedSettings(client.hub(), request, caller, kReadSettings);
  for (const WireKey& k : kWireKeys) AddSetting(k, read.settings, reply);
}

void SetDomainSetup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                    RAdminReply& reply) {
  RSetupManager& hub = client.hub();
  const auto [domain, stored] = AddressedSettings(hub, request, caller, kChangeSettings);
  RequireOneLineValues(request);
  RDomainSettings settings = stored;
  // A list is what the request carries: the administration program sends
  // every entry, and no line for an empty list.
  for (const ListKey& l : kLists) (settings.*l.field).clear();
  for (const RAdminPair& pair : request.pairs()) {
    if (const WireKey* k = FindWireKey(pair.key)) TakeSetting(*k, pair.value, settings);
  }
  // The passive address is a field of the domain's entry in the stores'
  // '|'-joined domain lists.
  if (settings.IPPassive.find('|') != std::string::npos) {
    throw RFTPException(kAdminSyntaxError, "501 Bad value for IPPassive");
  }
  if (!kSystemOnly.Allows(caller.level)) RequireHeldDomainPaths(hub, caller, domain, stored, settings);

  if (!hub.SaveDomainSettings(settings, domain.IP, domain.PortNo)) {
    throw RFTPException(kAdminUnknownError, "550 Domain settings could not be saved");
  }
  reply.End(220, "Domain settings saved");
}
