/*
 * Loads and saves a domain's settings through shared tables that pair a registry value name with a
 * record member, so one loop serves each kind of setting. A save checks the lengths first, then
 * writes or deletes value by value, leaving defaults unstored; a load supplies those defaults
 * again. Reply texts are split: the code comes from the catalogue and only the rest is stored.
 * Both directions must therefore agree on names, defaults and buffer sizes.
 */
#include "server/settings/reg_domain_settings.h"

#include <algorithm>

#include "server/settings/domain_setting_keys.h"
#include "server/settings/ini_values.h"
#include "server/settings/ip_rule_list.h"
#include "server/settings/reg_key.h"
#include "server/settings/stored_paths.h"

namespace {

using namespace domain_keys;

// Smaller by the code's length, so that the code and the stored rest together stay within one
// value's size.
constexpr std::size_t kReplyValueSize = kRegValueSize - kReplyCodeSize;

// Strictly less, because the read buffer also has to hold the terminating zero: a size of 2048
// takes 2047 characters.
bool Fits(const std::string& text, std::size_t size) { return text.size() < size; }

// Everything the writer would store that the reader could not read back whole.
bool WritableAsStored(const RDomainSettings& in) {
  for (const TextKey& t : kTexts) {
    if (!Fits(in.*t.field, kRegValueSize)) return false;
  }
  // Measures the converted list, since that is the text to be stored.
  if (!Fits(StoredDontLogList(in.LogIPDontLog), kRegValueSize)) return false;
  for (const ReplyKey& r : kReplies) {
    const std::string& text = in.*r.field;
    // A text no longer than the code is not stored at all, so it needs no check.
    if (text.size() > kReplyCodeSize && !Fits(text.substr(kReplyCodeSize), kReplyValueSize)) return false;
  }
  for (const ListKey& l : kLists) {
    for (const std::string& entry : in.*l.field) {
      if (!Fits(entry, kRegValueSize)) return false;
    }
  }
  return true;
}

std::string SettingsPath(const RDomainInfo& domain) { return RegDomainPath(domain.DomainID, "DomainSettings"); }

}  // namespace

// Reader and writer both take the catalogue text through this cut. Without it in the writer's
// comparison, an unchanged long reply would look like an override and be stored.
std::string RRegDomainSettings::Catalogue(int number) const {
  return catalogue_(number).substr(0, kReplyCatalogueLength);
}

bool RRegDomainSettings::RegHoldsSetting(const RDomainInfo& domain, std::string_view key) const {
  return RRegKey::Open(SettingsPath(domain)).HasString(key);
}

void RRegDomainSettings::RegReadDomainSettings(RDomainSettings& out, const RDomainInfo& domain) const {
  const RRegKey key = RRegKey::Open(SettingsPath(domain));
  out.IP = domain.IP;
  out.IPPassive = domain.IPPassive;
  for (const SwitchKey& s : kSwitches) out.*s.field = key.ReadSwitch(s.key, s.def);
  for (const TextKey& t : kTexts) out.*t.field = key.Read(t.key, "");
  out.LogIPDontLog = key.Read(kLogIPDontLog.key, "");
  for (const ReplyKey& r : kReplies) {
    std::string catalogue = Catalogue(r.number);
    std::string code = catalogue.substr(0, kReplyCodeSize);
    // The size check keeps substr from throwing when a catalogue text is shorter than the code.
    std::string rest = catalogue.size() > kReplyCodeSize ? catalogue.substr(kReplyCodeSize) : "";
    out.*r.field = code + key.Read(r.key, rest, kReplyValueSize);
  }

  out.LogFileRotation = ReadRotation(key.Read("LogFileRotation", "None"));
  std::optional<std::int32_t> maxUsers = ini_values::LeadingInt(key.Read("MaxNrUsers", "-1"));
  // Zero is kept as a number of its own; only a negative or non-numeric text becomes -1.
  out.MaxNrUsers = maxUsers && *maxUsers >= 0 ? *maxUsers : -1;
  std::optional<std::int32_t> ttl = ini_values::LeadingInt(key.Read("CacheTTL", "36000"));
  // The default replaces bad text before the minimum is applied: "5" gives 15, while "-7" gives
  // 36000.
  out.CacheTTL = std::max(ttl && *ttl >= 0 ? *ttl : kRegDefaultCacheTTL, kMinCacheTTL);

  for (const ListKey& l : kLists) out.*l.field = key.ReadList(l.name);
  out.IPAccess = AcceptedIPRules(out.IPAccess);
  SpellStoredPaths(out);
}

bool RRegDomainSettings::RegWriteDomainSettings(const RDomainSettings& in, const RDomainInfo& domain) const {
  if (!WritableAsStored(in)) return false;
  const RRegKey key = RRegKey::Create(SettingsPath(domain));
  if (!key.IsOpen()) return false;
  bool ok = true;
  auto writeText = [&](const char* name, const std::string& text) {
    // The write stands left of ok, so one failure does not keep the remaining settings from being
    // tried. The loops below follow the same order.
    ok = key.WriteOrDelete(name, text, !text.empty()) && ok;
  };

  for (const SwitchKey& s : kSwitches) ok = key.WriteSwitch(s.key, in.*s.field, s.def) && ok;
  for (const TextKey& t : kTexts) writeText(t.key, in.*t.field);
  writeText(kLogIPDontLog.key, StoredDontLogList(in.LogIPDontLog));
  for (const ReplyKey& r : kReplies) {
    const std::string& text = in.*r.field;
    // A reply that is only a code, or equals the catalogue text, deletes the override, and the
    // next read gives the catalogue text.
    bool keep = text.size() > kReplyCodeSize && text != Catalogue(r.number);
    ok = key.WriteOrDelete(r.key, keep ? text.substr(kReplyCodeSize) : "", keep) && ok;
  }

  const std::string rotation = RotationText(in.LogFileRotation);
  ok = key.WriteOrDelete("LogFileRotation", rotation, !rotation.empty()) && ok;
  ok = key.WriteOrDelete("MaxNrUsers", std::to_string(in.MaxNrUsers), in.MaxNrUsers >= 0) && ok;
  // Zero, negative and default lifetimes are deleted; others are raised to the minimum, so 7 is
  // stored as "15".
  ok = key.WriteOrDelete("CacheTTL", std::to_string(std::max(in.CacheTTL, kMinCacheTTL)),
                         in.CacheTTL > 0 && in.CacheTTL != kRegDefaultCacheTTL) && ok;

  for (const ListKey& l : kLists) {
    const std::vector<std::string>& entries = in.*l.field;
    // The access rules are the one list converted before storing, so they are picked out by
    // comparing member pointers.
    ok = key.RewriteList(l.name, l.field == &RDomainSettings::IPAccess ? StoredIPRules(entries) : entries) && ok;
  }
  return ok;
}
