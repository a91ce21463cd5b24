// Building the per-domain security records from the store.
#include "server/manager/domain_rules.h"

#include "server/settings/security_store.h"
#include "server/runtime/text_utils.h"

RDomSecInfo MakeDomSecInfo(const RDomainInfo& entry, const RDomainSettings& settings) {
  RDomSecInfo info;
  info.Kind = entry.Kind;
  info.IP = entry.IP;
  info.PortNo = entry.PortNo;
  info.SignOn = settings.SignOn;
  info.SignOff = settings.SignOff;
  // Either trace setting is enough: with LogAccessDLL off and LogFileAccessDLL on, the record
  // still says true.
  info.LogClientEvents = settings.LogAccessDLL || settings.LogFileAccessDLL;
  info.EncryptPasswords = settings.EncryptPasswords;
  info.IPRules = settings.IPAccess;
  SplitBarList(settings.LogIPDontLog, info.UnloggedAddresses);
  info.RatioFree = settings.RatioFree;
  return info;
}

void BuildDomainRules(SecurityStore& store, DomainRules& rules) {
  // Cleared before reading, so a domain that has left the store, or can no longer be read, keeps
  // no old record.
  rules.clear();
  std::vector<int> ids;
  store.GetDomainIds(ids);
  for (int id : ids) {
    RDomainInfo entry;
    if (!store.GetDomainInfo(entry, id)) continue;
    // Fresh for each domain, so nothing carries over from the one before.
    RDomainSettings settings;
    if (!store.LoadDomainSettings(settings, id)) continue;
    rules[id] = MakeDomSecInfo(entry, settings);
  }
}
