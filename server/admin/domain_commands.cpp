#include "server/admin/domain_commands.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "server/admin/admin_error.h"
#include "server/admin/admin_reply.h"
#include "server/admin/admin_request.h"
#include "server/admin/domain_addressing.h"
#include "server/admin/manager_client.h"
#include "server/admin/server_control.h"
#include "server/settings/domain_list.h"
#include "server/settings/domain_setting_keys.h"
#include "server/settings/ini_values.h"
#include "server/settings/setup_manager.h"

namespace {

using domain_keys::kSqlTemplates;
using domain_keys::SqlKey;

// What GETUSERSETUP already sends in place of a stored password.
constexpr const char* kEncryptedPlaceholder = "<<Encrypted>>";
constexpr std::int32_t kFallbackPort = 21;
constexpr std::size_t kRecordFields = 5;  // the SSL mode may be left out
constexpr std::size_t kOdbcSourceFields = 3;

// Storage kinds 1 to 3 and SSL modes 0 to 2 as the record names them.
constexpr std::array<const char*, 3> kStoreWords = {"StoreIni", "StoreRegistry", "StoreODBC"};
constexpr std::array<const char*, 3> kSslWords = {"SSLNone", "SSLExplicit", "SSLImplicit"};

const char* StoreWord(StorageKind kind) {
  const auto n = static_cast<std::size_t>(kind);
  return n >= 1 && n <= kStoreWords.size() ? kStoreWords[n - 1] : "";
}

const char* SslWord(std::uint8_t mode) { return mode < kSslWords.size() ? kSslWords[mode] : ""; }

bool IsStorageKind(std::int32_t kind) {
  return kind >= static_cast<std::int32_t>(StorageKind::IniFile) && kind <= static_cast<std::int32_t>(StorageKind::Odbc);
}

std::vector<RAdminField> FreeTextFields(const std::vector<std::string>& texts) {
  std::vector<RAdminField> fields;
  fields.reserve(texts.size());
  for (const std::string& t : texts) fields.push_back(FreeText(t));
  return fields;
}

std::optional<RDomainInfo> DomainNamed(RSetupManager& hub, const std::string& name) {
  for (const RDomainInfo& d : hub.DomainListCopy()) {
    if (ini_values::EqualsNoCase(d.Name, name)) return d;
  }
  return std::nullopt;
}

std::optional<RDomainInfo> DomainWithId(RSetupManager& hub, std::int32_t id) {
  RDomainInfo d;
  if (!hub.GetDomainInfo(d, id)) return std::nullopt;
  return d;
}

void AddOdbcRecord(const RODBCDomainVal& odbc, bool showPassword, RAdminReply& reply) {
  RAdminField password = FreeText(odbc.ODBCPassword);
  if (!showPassword && !odbc.ODBCPassword.empty()) password = Field(kEncryptedPlaceholder);
  reply.AddFields(domain_keys::kOdbcSourceKey, {FreeText(odbc.ODBCSource), FreeText(odbc.ODBCAccount), password});
  reply.AddFields(domain_keys::kOdbcTablesKey, FreeTextFields(domain_keys::OdbcTableFields(odbc.Couple)));
  reply.AddFields(domain_keys::kOdbcColumnsKey, FreeTextFields(domain_keys::OdbcColumnFields(odbc.Couple)));
  for (const SqlKey& s : kSqlTemplates) reply.Add(s.key, odbc.Couple.*s.field);
}

// ---- SETDOMAIN

// The keys of a SETDOMAIN request; the later of two equal keys wins.
struct DomainRecordRequest {
  std::string record;  // the Domain value
  bool dynDnsEnable = false;
  std::string dynIpName;
  // A domain moved into a shared database wants a short account-cache
  // lifetime; without one it keeps what it had.
  std::optional<std::int32_t> cacheTtl;
  std::vector<std::string> source;
  std::vector<std::string> tables;
  std::vector<std::string> columns;
  std::array<std::string, std::size(kSqlTemplates)> templates;
};

DomainRecordRequest ReadRecordRequest(const RAdminRequest& request) {
  DomainRecordRequest in;
  for (const RAdminPair& p : request.pairs()) {
    if (KeyIs(p.key, "Domain")) in.record = p.value;
    else if (KeyIs(p.key, "DynDNSEnable")) in.dynDnsEnable = p.value == "1";
    else if (KeyIs(p.key, "DynIPName")) in.dynIpName = p.value;
    else if (KeyIs(p.key, "CacheTTL")) in.cacheTtl = AdminInt32(p.value);
    else if (KeyIs(p.key, domain_keys::kOdbcSourceKey)) in.source = ini_values::SplitBar(p.value);
    else if (KeyIs(p.key, domain_keys::kOdbcTablesKey)) in.tables = ini_values::SplitBar(p.value);
    else if (KeyIs(p.key, domain_keys::kOdbcColumnsKey)) in.columns = ini_values::SplitBar(p.value);
    for (std::size_t i = 0; i < in.templates.size(); ++i) {
      if (KeyIs(p.key, kSqlTemplates[i].key)) in.templates[i] = p.value;
    }
  }
  return in;
}

// The record's fields, checked; the domain ID decides between a new
// domain (negative) and an existing one.
struct DomainRecord {
  std::string name;
  std::string ip;
  std::int32_t port = 0;
  std::int32_t id = 0;
  StorageKind kind = StorageKind::IniFile;
  std::uint8_t ssl = 0;
};

DomainRecord ParseRecord(const std::vector<std::string>& fields) {
  DomainRecord r;
  r.name = fields[0];
  r.ip = fields[1];
  r.port = AdminInt32(fields[2]);
  if (r.port < 1 || r.port > 65535) r.port = kFallbackPort;
  r.id = AdminInt32(fields[3]);
  if (r.id == 0) throw RFTPException(kAdminLocalDomain);
  const std::int32_t kind = AdminInt32(fields[4]);
  if (!IsStorageKind(kind)) throw RFTPException(kAdminSyntaxError);
  r.kind = static_cast<StorageKind>(kind);
  const std::int32_t ssl = fields.size() > kRecordFields ? AdminInt32(fields[kRecordFields]) : 0;
  if (ssl < 0 || ssl >= static_cast<std::int32_t>(kSslWords.size())) throw RFTPException(kAdminSyntaxError);
  r.ssl = static_cast<std::uint8_t>(ssl);
  return r;
}

// The list entry to store: a new domain, or the existing one with the
// request's values over it. Refuses an address and port that another
// domain holds and an ID no domain carries.
RDomainInfo WorkRecord(RSetupManager& hub, const DomainRecord& r, const DomainRecordRequest& in) {
  const std::optional<RDomainInfo> atAddress = DomainAt(hub, r.ip, r.port);
  RDomainInfo work;
  if (r.id < 0) {
    // Taken also when it is the local administration domain's.
    if (atAddress) throw RFTPException(kAdminDomainInUse);
    work.DomainID = -1;
    work.Kind = r.kind;
  } else {
    if (atAddress && atAddress->DomainID != r.id) throw RFTPException(kAdminDomainInUse);
    // Not at that address and port: the domain moves there.
    const std::optional<RDomainInfo> existing = atAddress ? atAddress : DomainWithId(hub, r.id);
    if (!existing) throw RFTPException(kAdminDomainIdNotFound);
    work = *existing;
    work.DynDNSEnable = in.dynDnsEnable;
    work.DynIPName = in.dynIpName;
    work.Kind = r.kind;
  }
  work.Name = r.name;
  work.IP = r.ip;
  work.PortNo = r.port;
  work.SSLOption = r.ssl;
  return work;
}

// The request's data source and coupling over odbc: too few source fields
// keep what odbc holds; an empty template is its default.
void TakeRequestedOdbc(RODBCDomainVal& odbc, const DomainRecordRequest& in) {
  if (in.source.size() >= kOdbcSourceFields) {
    odbc.ODBCSource = in.source[0];
    odbc.ODBCAccount = in.source[1];
    odbc.ODBCPassword = in.source[2];
  }
  domain_keys::TakeOdbcTableFields(odbc.Couple, in.tables);
  domain_keys::TakeOdbcColumnFields(odbc.Couple, in.columns);
  for (std::size_t i = 0; i < in.templates.size(); ++i) {
    const SqlKey& s = kSqlTemplates[i];
    odbc.Couple.*s.field = in.templates[i].empty() ? s.def : in.templates[i];
  }
}

// Stores the entry; a store that fails is a failure line naming what is
// left, never success. A domain that moves into ODBC storage moves into
// the data source the request names.
void StoreRecord(RSetupManager& hub, RDomainInfo& work, const DomainRecordRequest& in) {
  const bool isNew = work.DomainID < 0;
  const StorageKind requested = work.Kind;
  const std::optional<RDomainInfo> before = isNew ? std::nullopt : DomainWithId(hub, work.DomainID);
  std::optional<RODBCDomainVal> odbc;
  RDomainSettings current;
  if (before && before->Kind != StorageKind::Odbc && requested == StorageKind::Odbc &&
      hub.LoadDomainSettings(current, work.DomainID)) {
    odbc = current.ODBC;
    TakeRequestedOdbc(*odbc, in);
  }
  if (hub.StoreDomain(work, odbc ? &*odbc : nullptr)) return;
  if (isNew) throw RFTPException(kAdminUnknownError, "550 Domain could not be stored");
  if (before && before->Kind != requested) {
    const std::optional<RDomainInfo> after = DomainWithId(hub, work.DomainID);
    if (after && after->Kind == requested) {
      throw RFTPException(kAdminUnknownError, "550 Domain moved, but its old store could not be removed");
    }
    throw RFTPException(kAdminUnknownError, "550 Domain could not be moved to the new store; nothing was changed");
  }
  throw RFTPException(kAdminUnknownError, "550 Domain could not be stored");
}

// The record's part of the domain's settings: dynamic DNS, the account
// cache's lifetime when given, ODBC coupling and templates.
void StoreRecordSettings(RSetupManager& hub, const RDomainInfo& work, const DomainRecordRequest& in) {
  RDomainSettings settings;
  // The entry is stored; with no settings to read there is nothing of
  // them to change.
  if (!hub.ReadDomainSettings(settings, work.IP, work.PortNo)) return;
  settings.DynDNSEnable = in.dynDnsEnable;
  settings.DynIPName = in.dynIpName;
  if (in.cacheTtl) settings.CacheTTL = *in.cacheTtl;
  TakeRequestedOdbc(settings.ODBC, in);
  if (!hub.SaveDomainSettings(settings, work.IP, work.PortNo)) {
    throw RFTPException(kAdminUnknownError, "550 Domain " + std::to_string(work.DomainID) +
                                                " stored, but its settings could not be saved");
  }
}

}  // namespace

void GetDomainList(RManagerClient& client, const RAdminRequest&, const RAdminCaller& caller, RAdminReply& reply) {
  for (const RDomainInfo& d : client.hub().DomainListCopy()) {
    if (d.DomainID == 0 || !MayAccessDomain(caller, d.DomainID, kReadAnyDomain)) continue;
    const bool online = client.server().IsDomainOnline(d.DomainID);
    reply.AddFields("Domain", {FreeText(d.Name), FreeText(d.IP), Field(d.PortNo), Field(d.DomainID), Field(d.NoUsers),
                               Field(d.NoGroups), Field(static_cast<std::int64_t>(d.Kind)),
                               Field(static_cast<std::int64_t>(d.SSLOption)), Field(online ? 1 : 0)});
  }
  if (reply.empty()) reply.End(400, "No domains specified");
}

void GetDomain(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
               RAdminReply& reply) {
  const RDomainAddress address = ReadDomainAddress(request);
  std::string name;
  for (const RAdminPair& p : request.pairs()) {
    if (KeyIs(p.key, "Domain")) name = p.value;
  }
  if ((address.ip.empty() || address.port == 0) && name.empty()) throw RFTPException(kAdminSyntaxError);

  RSetupManager& hub = client.hub();
  // An address, when given, names the domain; the name only without one.
  const std::optional<RDomainInfo> found =
      address.ip.empty() ? DomainNamed(hub, name) : DomainAt(hub, address.ip, address.port);
  if (!found) throw RFTPException(kAdminDomainNotFound);
  const RDomainInfo& d = *found;
  RefuseLocalSetupDomain(d);
  RequireDomainAccess(caller, d, kReadAnyDomain);
  RDomainSettings settings;
  if (!hub.LoadDomainSettings(settings, d.DomainID)) throw RFTPException(kAdminDomainNotFound);

  reply.Add("Domain", d.Name);
  reply.Add("IP", d.IP);
  reply.Add("PortNo", d.PortNo);
  reply.Add("DomainID", d.DomainID);
  reply.Add("NoUsers", d.NoUsers);
  reply.Add("NoGroups", d.NoGroups);
  reply.Add("DynDNSEnable", d.DynDNSEnable);
  reply.Add("DynIPAddress", d.DynIPAddress);
  reply.Add("DynIPName", d.DynIPName);
  reply.Add("Online", client.server().IsDomainOnline(d.DomainID));
  if (d.Kind == StorageKind::Odbc) AddOdbcRecord(settings.ODBC, kSystemOnly.Allows(caller.level), reply);
  reply.Add("Store", StoreWord(d.Kind));
  reply.Add("SSLOption", SslWord(d.SSLOption));
}

void SetDomain(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
               RAdminReply& reply) {
  if (request.pairs().empty()) throw RFTPException(kAdminSyntaxError);
  const DomainRecordRequest in = ReadRecordRequest(request);
  if (in.record.empty()) throw RFTPException(kAdminSyntaxError);
  const std::vector<std::string> fields = ini_values::SplitBar(in.record);
  if (fields.size() < kRecordFields) throw RFTPException(kAdminSyntaxError);
  if (!kSystemOnly.Allows(caller.level)) throw RFTPException(kAdminAccessDenied);
  const DomainRecord record = ParseRecord(fields);
  RequireOneLineValues(request);

  RSetupManager& hub = client.hub();
  RDomainInfo work = WorkRecord(hub, record, in);
  StoreRecord(hub, work, in);
  if (record.id < 0) reply.Add("DomainID", work.DomainID);
  StoreRecordSettings(hub, work, in);
  reply.End(220, "Domain settings saved");
}

void DeleteDomain(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                  RAdminReply& reply) {
  const RDomainAddress address = ReadDomainAddress(request);
  RequireAddress(request, address);
  RSetupManager& hub = client.hub();
  RefuseLocalSetupAddress(hub, address);
  // Before the search: no other level learns whether the domain exists.
  if (!kSystemOnly.Allows(caller.level)) throw RFTPException(kAdminAccessDenied);
  const std::optional<RDomainInfo> domain = DomainAt(hub, address.ip, address.port);
  if (!domain || domain->DomainID == 0) throw RFTPException(kAdminDomainNotFound);
  // The hub ends the domain's sessions and closes its listener.
  if (!hub.DeleteDomain(address.ip, address.port)) {
    throw RFTPException(kAdminUnknownError, "550 Domain could not be deleted");
  }
  reply.End(220, "Domain deleted");
}
