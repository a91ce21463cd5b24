// Moving a domain's whole store (list entry, settings, users, groups)
// between the settings file and the registry store.
//
// A move copies into the new store, reads the copy back and compares it
// with what was read from the old store, and only then removes the old
// store. A copy that fails or does not read back alike is removed again, so
// the domain stays whole where it was.
#include "server/runtime/log_kinds.h"
#include "server/settings/account_store.h"
#include "server/settings/ini_domain_list.h"
#include "server/settings/ini_domain_settings.h"
#include "server/settings/reg_domain_list.h"
#include "server/settings/reg_domain_settings.h"
#include "server/settings/setup_manager.h"

namespace {

const char* StoreName(StorageKind kind) {
  return kind == StorageKind::Registry ? "the registry store" : "the settings file";
}

// The accounts of one domain as one store holds them: records with their
// plain names, in list order.
struct DomainAccounts {
  std::vector<RUserSettings> users;
  std::vector<RGroupSettings> groups;
  bool operator==(const DomainAccounts&) const = default;
};

// Every record starts fresh: a reader fills only what its store holds.
DomainAccounts ReadAccounts(const RAccountStore& store, int domainId) {
  DomainAccounts out;
  std::vector<std::string> names;
  std::vector<bool> enabled;
  store.ReadUserList(names, enabled, domainId);
  for (const std::string& name : names) {
    RUserSettings user;
    store.ReadUser(user, name, domainId);
    user.Name = name;
    out.users.push_back(std::move(user));
  }
  store.ReadGroupList(names, domainId);
  for (const std::string& name : names) {
    RGroupSettings group;
    store.ReadGroup(group, name, domainId);
    group.Name = name;
    out.groups.push_back(std::move(group));
  }
  return out;
}

bool WriteAccounts(const RAccountStore& store, const DomainAccounts& accounts, int domainId) {
  for (const RUserSettings& user : accounts.users) {
    if (!store.WriteUser(user, "", true, domainId)) return false;
    // A saved account starts without one-time-password state; a moved one
    // keeps its own.
    if (!user.SKEYValues.empty() &&
        !store.SetUserValue(RAccountStore::UserValue::SKEYState, user.SKEYValues, user.Name, domainId)) {
      return false;
    }
  }
  for (const RGroupSettings& group : accounts.groups) {
    if (!store.WriteGroup(group, "", true, domainId)) return false;
  }
  return true;
}

bool SameEntry(const RDomainInfo& a, const RDomainInfo& b) {
  return a.IP == b.IP && a.IPPassive == b.IPPassive && a.PortNo == b.PortNo && a.Name == b.Name &&
         a.SSLOption == b.SSLOption && a.Kind == b.Kind;
}

}  // namespace

bool RSetupManager::WriteDomainEntry(RDomainInfo& entry) {
  return entry.Kind == StorageKind::Registry ? regDomains_->RegWriteDomainEntry(entry)
                                             : iniDomains_->IniWriteDomainEntry(entry, list());
}

bool RSetupManager::DomainEntryStored(const RDomainInfo& entry) const {
  DomainList stored;
  if (entry.Kind == StorageKind::Registry) regDomains_->RegReadDomainList(stored);
  else iniDomains_->IniReadDomainList(stored);
  int matches = 0;
  for (const RDomainInfo& d : stored) {
    if (d.DomainID != entry.DomainID) continue;
    if (!SameEntry(d, entry)) return false;
    ++matches;
  }
  return matches == 1;
}

void RSetupManager::ReadStoredSettings(RDomainSettings& out, const RDomainInfo& domain) const {
  if (domain.Kind == StorageKind::Registry) regDomainSettings_->RegReadDomainSettings(out, domain);
  else iniDomainSettings_->IniReadDomainSettings(out, domain);
}

bool RSetupManager::WriteStoredSettings(const RDomainSettings& in, const RDomainInfo& domain) const {
  return domain.Kind == StorageKind::Registry ? regDomainSettings_->RegWriteDomainSettings(in, domain)
                                              : iniDomainSettings_->IniWriteDomainSettings(in, domain);
}

bool RSetupManager::RemoveDomainStore(const RDomainInfo& domain) {
  return domain.Kind == StorageKind::Registry ? regDomains_->RegDeleteDomain(domain)
                                              : iniDomains_->IniRemoveDomain(domain, list());
}

bool RSetupManager::MoveDomainStorage(RDomainInfo& entry, StorageKind target) {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  const RAccountStore* from = StoreOf(entry.Kind);
  const RAccountStore* to = StoreOf(target);
  if (from == nullptr || to == nullptr || target == entry.Kind) {
    LogNoStore(entry, "move the domain to another store");
    return false;
  }
  const int id = entry.DomainID;
  const std::string where = std::string(StoreName(entry.Kind)) + " to " + StoreName(target);

  RDomainSettings settings;
  ReadStoredSettings(settings, entry);
  // Reading the lists deletes expired accounts from the old store; they are
  // not moved.
  const DomainAccounts accounts = ReadAccounts(*from, id);

  RDomainInfo copy = entry;
  copy.Kind = target;
  // Back in the settings file the domain takes the next free number.
  if (target == StorageKind::IniFile) copy.ListNumber = 0;
  bool copied = WriteDomainEntry(copy) && WriteStoredSettings(settings, copy) && WriteAccounts(*to, accounts, id);
  if (copied) {
    RDomainSettings back;
    ReadStoredSettings(back, copy);
    copied = DomainEntryStored(copy) && back == settings && ReadAccounts(*to, id) == accounts;
  }
  if (!copied) {
    if (!RemoveDomainStore(copy)) {
      Log(kLogKindSystem, "The partial copy of domain " + entry.Name + " could not be removed from " +
                              StoreName(target), id);
    }
    Log(kLogKindSystem, "Domain " + entry.Name + " could not be moved from " + where + "; it stays in " +
                            StoreName(entry.Kind), id);
    return false;
  }

  const RDomainInfo old = entry;
  entry.Kind = target;
  // A registry domain has no [DOMAINS] number; keeping the old one could
  // overwrite another domain's line once the others are renumbered.
  entry.ListNumber = copy.ListNumber;
  if (!RemoveDomainStore(old)) {
    // The new copy is whole and verified; the domain is served from it.
    Log(kLogKindSystem, "Domain " + entry.Name + " was moved from " + where +
                            ", but its old copy could not be removed from " + StoreName(old.Kind), id);
    return false;
  }
  return true;
}
