/*
 * Moves one domain's settings between an RDomainSettings record and its [Domain<ID>] section.
 * Reading goes through the key tables, puts a default in place of a missing or unusable value and
 * then normalises the lists. Writing first tests the whole record, then gathers the changes in one
 * RIniChanges and applies them together, so a refused record changes nothing. Both directions use
 * the same tables and defaults, which lets the writer delete a value equal to its default and the
 * reader restore it.
 */
#include "server/settings/ini_domain_settings.h"

#include <algorithm>
#include <vector>

#include "server/runtime/scrambled_value.h"
#include "server/settings/domain_setting_keys.h"
#include "server/settings/ini_domain_list.h"
#include "server/settings/ini_values.h"
#include "server/settings/ip_rule_list.h"
#include "server/settings/stored_paths.h"

namespace {

using namespace domain_keys;
using ini_values::LeadingInt;
using ini_values::SplitBar;

// Reader and writer both take the default from here: a lifetime of 60 is left out of the file for
// an ODBC domain but stored for a settings-file one.
std::int32_t DefaultCacheTTL(StorageKind kind) { return kind == StorageKind::Odbc ? 60 : 36000; }

// A text of exactly kLongValue characters is refused, as the read buffer also needs room for the
// terminator. A line break would end the value early and turn the rest into a line of its own.
bool FitsLongValue(const std::string& text) { return text.size() < kLongValue && !ini_values::HasLineBreak(text); }

bool AnyHoldsBar(const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(),
                     [](const std::string& t) { return t.find('|') != std::string::npos; });
}

// Everything the writer would store that the reader could not read back whole.
bool WritableAsStored(const RDomainSettings& in, bool odbc) {
  for (const TextKey& t : kTexts) {
    if (!FitsLongValue(in.*t.field)) return false;
  }
  if (!FitsLongValue(StoredDontLogList(in.*kLogIPDontLog.field))) return false;
  for (const ReplyKey& r : kReplies) {
    const std::string& text = in.*r.field;
    if (ini_values::HasLineBreak(text)) return false;
    // Only the part after the code is stored, so only that part has to fit. The first test keeps
    // the unsigned subtraction from wrapping on a text shorter than the code.
    if (text.size() > kReplyCodeSize && text.size() - kReplyCodeSize >= kLongValue - kReplyCodeSize) return false;
  }
  for (const ListKey& l : kLists) {
    for (const std::string& entry : in.*l.field) {
      if (!FitsLongValue(entry)) return false;
    }
  }
  // Checked for both kinds of domain, because the writer stores changed templates for both.
  for (const SqlKey& s : kSqlTemplates) {
    if (!FitsLongValue(in.ODBC.Couple.*s.field)) return false;
  }
  if (!odbc) return true;
  const RCoupleStr& c = in.ODBC.Couple;
  std::vector<std::string> tables = OdbcTableFields(c);
  std::vector<std::string> columns = OdbcColumnFields(c);
  // A bar inside a field would shift the fields after it on reading. The length limit applies to
  // each joined line, so fields that are short on their own can still be refused together.
  return !AnyHoldsBar({in.ODBC.ODBCSource, in.ODBC.ODBCAccount}) && !AnyHoldsBar(tables) &&
         !AnyHoldsBar(columns) && FitsLongValue(in.ODBC.ODBCSource + "|" + in.ODBC.ODBCAccount + "|" + ScrambleValue(in.ODBC.ODBCPassword)) &&
         FitsLongValue(ini_values::JoinBar(tables)) && FitsLongValue(ini_values::JoinBar(columns));
}

}  // namespace

std::string BuiltInReplyText(int number) {
  switch (number) {
    case kReplyHello: return "220 Velto FTP Server v5.2 for WinSock ready...";
    case kReplyHelp: return "214 Direct comments or bugs to postmaster@localhost.";
    case kReplyNoAnon: return "530 Sorry, no ANONYMOUS access allowed.";
    case kReplyNoCredit: return "550 Sorry, insufficient credit for download - upload first.";
    case kReplySYST: return "215 UNIX Type: L8";
    case kReplyTooMany: return "421 Too many users - please try again later.";
    case kReplyDown: return "421 Server is going down - please try again later.";
    case kReplyOffline: return "421 Server is temporarily unavailable - please try again later.";
    default: return "";
  }
}

// The code comes from the catalogue and the file holds just the words after it: ReplyHello=Welcome
// reads as "220 Welcome". Without a key the catalogue's own words are the default, which gives
// back its whole line.
std::string RIniDomainSettings::ReadReply(const std::string& section, const char* key, int number) const {
  std::string catalogue = catalogue_(number).substr(0, kReplyCatalogueLength);
  std::string code = catalogue.substr(0, kReplyCodeSize);
  std::string rest = catalogue.size() > kReplyCodeSize ? catalogue.substr(kReplyCodeSize) : "";
  return code + file_.Read(section, key, rest, kLongValue - kReplyCodeSize);
}

void RIniDomainSettings::WriteReply(RIniChanges& changes, const std::string& section, const char* key,
                                    int number, const std::string& text) const {
  std::string catalogue = catalogue_(number).substr(0, kReplyCatalogueLength);
  // A text no longer than the code has no words to store, and one equal to the catalogue needs
  // none; both delete the key. "230 Hi" is stored as "Hi" and reads back as "220 Hi", since the
  // record's own code is not kept.
  bool keep = text.size() > kReplyCodeSize && text != catalogue;
  changes.WriteOrDelete(section, key, keep ? text.substr(kReplyCodeSize) : "", keep);
}

bool RIniDomainSettings::IniHoldsSetting(const RDomainInfo& domain, std::string_view key) const {
  return file_.Has(DomainSection(domain.DomainID), key);
}

void RIniDomainSettings::IniReadDomainSettings(RDomainSettings& out, const RDomainInfo& domain) const {
  const std::string section = DomainSection(domain.DomainID);
  auto readSwitch = [&](const SwitchKey& s) { out.*s.field = file_.ReadSwitch(section, s.key, s.def); };
  auto readText = [&](const TextKey& t) { out.*t.field = file_.Read(section, t.key, "", kLongValue); };

  out.IP = domain.IP;
  out.IPPassive = domain.IPPassive;
  for (const SwitchKey& s : kSessionSwitches) readSwitch(s);
  for (const TextKey& t : kMessageFiles) readText(t);
  for (const ReplyKey& r : kReplies) out.*r.field = ReadReply(section, r.key, r.number);
  readText(kLogIPDontLog);
  readText(kLogfile);
  for (const SwitchKey& s : kLogSwitches) readSwitch(s);

  out.LogFileRotation = ReadRotation(file_.Read(section, "LogFileRotation", "None", kShortValue));
  std::optional<std::int32_t> maxUsers = LeadingInt(file_.Read(section, "MaxNrUsers", "-1", kShortValue));
  out.MaxNrUsers = maxUsers && *maxUsers >= 0 ? *maxUsers : -1;
  std::optional<std::int32_t> ttl = LeadingInt(file_.Read(section, "CacheTTL", "-1", kShortValue));
  // The default replaces a negative or unreadable value before the minimum is applied, so 5
  // becomes 15, and abc in a settings-file domain becomes 36000.
  out.CacheTTL = std::max<std::int32_t>(ttl && *ttl >= 0 ? *ttl : DefaultCacheTTL(domain.Kind), kMinCacheTTL);

  for (const ListKey& l : kLists) out.*l.field = file_.ReadList(section, l.name, kLongValue);
  out.IPAccess = AcceptedIPRules(out.IPAccess);
  SpellStoredPaths(out);

  readSwitch(kDynDNSSwitch);
  readText(kDynIPName);
  if (domain.Kind == StorageKind::Odbc) ReadOdbc(out.ODBC, section);
}

void RIniDomainSettings::ReadOdbc(RODBCDomainVal& odbc, const std::string& section) const {
  std::vector<std::string> source = SplitBar(file_.Read(section, kOdbcSourceKey, "", kLongValue));
  // All or nothing: with fewer than three fields the record keeps its source, account and
  // password.
  if (source.size() >= 3) {
    odbc.ODBCSource = source[0];
    odbc.ODBCAccount = source[1];
    odbc.ODBCPassword = UnscrambleValue(source[2]);
  }
  RCoupleStr& c = odbc.Couple;
  TakeOdbcTableFields(c, SplitBar(file_.Read(section, kOdbcTablesKey, "", kLongValue)));
  TakeOdbcColumnFields(c, SplitBar(file_.Read(section, kOdbcColumnsKey, "", kLongValue)));
  for (const SqlKey& s : kSqlTemplates) {
    std::string text = file_.Read(section, s.key, "", kLongValue);
    // An empty value and a missing key look the same here; both give the default.
    c.*s.field = text.empty() ? s.def : text;
  }
}

bool RIniDomainSettings::IniWriteDomainSettings(const RDomainSettings& in, const RDomainInfo& domain) const {
  const bool odbc = domain.Kind == StorageKind::Odbc;
  if (!WritableAsStored(in, odbc)) return false;
  const std::string section = DomainSection(domain.DomainID);
  // The order of the calls below becomes the order of the keys in a new section.
  RIniChanges changes;
  auto writeSwitch = [&](const SwitchKey& s) { changes.WriteSwitch(section, s.key, in.*s.field, s.def); };
  auto writeText = [&](const char* key, const std::string& text) {
    changes.WriteOrDelete(section, key, text, !text.empty());
  };

  for (const SwitchKey& s : kSessionSwitches) writeSwitch(s);
  for (const TextKey& t : kMessageFiles) writeText(t.key, in.*t.field);
  for (const ReplyKey& r : kReplies) WriteReply(changes, section, r.key, r.number, in.*r.field);
  writeText(kLogfile.key, in.*kLogfile.field);
  writeText(kLogIPDontLog.key, StoredDontLogList(in.*kLogIPDontLog.field));
  for (const SwitchKey& s : kLogSwitches) writeSwitch(s);

  const std::string rotation = RotationText(in.LogFileRotation);
  changes.WriteOrDelete(section, "LogFileRotation", rotation, !rotation.empty());
  changes.WriteOrDelete(section, "MaxNrUsers", std::to_string(in.MaxNrUsers), in.MaxNrUsers >= 0);
  // Small positive values are raised first, so 10 is stored as 15. 0 and below delete the key, and
  // the default comes back on reading.
  std::int32_t ttl = in.CacheTTL > 0 && in.CacheTTL < kMinCacheTTL ? kMinCacheTTL : in.CacheTTL;
  changes.WriteOrDelete(section, "CacheTTL", std::to_string(ttl), ttl > 0 && ttl != DefaultCacheTTL(domain.Kind));

  for (const ListKey& l : kLists) {
    const std::vector<std::string>& entries = in.*l.field;
    const bool rules = l.field == &RDomainSettings::IPAccess;
    file_.RewriteList(changes, section, l.name, rules ? StoredIPRules(entries) : entries);
  }

  writeSwitch(kDynDNSSwitch);
  writeText(kDynIPName.key, in.*kDynIPName.field);
  if (odbc) WriteOdbc(changes, in.ODBC, section);
  for (const SqlKey& s : kSqlTemplates) {
    const std::string& text = in.ODBC.Couple.*s.field;
    // Compared with the default, not with empty, so an emptied template leaves a key with an empty
    // value.
    changes.WriteOrDelete(section, s.key, text, text != s.def);
  }
  return file_.Apply(changes);
}

void RIniDomainSettings::WriteOdbc(RIniChanges& changes, const RODBCDomainVal& odbc, const std::string& section) {
  const RCoupleStr& c = odbc.Couple;
  // Written without a default test, so even an empty mapping stores "||", the three fields that
  // ReadOdbc needs.
  changes.Write(section, kOdbcSourceKey, odbc.ODBCSource + "|" + odbc.ODBCAccount + "|" + ScrambleValue(odbc.ODBCPassword));
  changes.Write(section, kOdbcTablesKey, ini_values::JoinBar(OdbcTableFields(c)));
  changes.Write(section, kOdbcColumnsKey, ini_values::JoinBar(OdbcColumnFields(c)));
}
