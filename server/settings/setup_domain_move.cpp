// Moving a domain's whole store (list entry, settings, users, groups)
// between the settings file, the registry store and an ODBC data source.
//
// A move copies into the new store, reads the copy back and compares it
// with what was read from the old store, and only then removes the old
// store. A copy that fails or does not read back alike is removed again, so
// the domain stays whole where it was.
#include "server/runtime/log_kinds.h"
#include "server/settings/account_store.h"
#include "server/settings/ini_domain_list.h"
#include "server/settings/ini_domain_settings.h"
#include "server/settings/ini_values.h"
#include "server/settings/reg_domain_list.h"
#include "server/settings/reg_domain_settings.h"
#include "server/settings/setup_manager.h"

namespace {

const char* StoreName(StorageKind kind) {
  switch (kind) {
    case StorageKind::Registry: return "the registry store";
    case StorageKind::Odbc: return "its ODBC data source";
    default: return "the settings file";
  }
}

// The accounts of one domain as one store holds them: records with their
// plain names, in list order.
struct DomainAccounts {
  std::vector<RUserSettings> users;
  std::vector<RGroupSettings> groups;
  bool empty() const { return users.empty() && groups.empty(); }
};

// Whether a copy reads back as what was copied. The home folder and the
// login message file compare without regard to case, as paths do.
bool ReadsBackAlike(const DomainAccounts& copy, const DomainAccounts& original) {
  auto folded = [](const std::vector<RUserSettings>& users) {
    std::vector<RUserSettings> out = users;
    for (RUserSettings& u : out) {
      u.HomeDir = ini_values::Lower(u.HomeDir);
      u.LoginMesFile = ini_values::Lower(u.LoginMesFile);
    }
    return out;
  };
  return copy.groups == original.groups && folded(copy.users) == folded(original.users);
}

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

// Every account and group of the list that the store holds, each tried
// even after a failure.
bool DeleteAccounts(const RAccountStore& store, const DomainAccounts& accounts, int domainId) {
  bool all = true;
  for (const RUserSettings& user : accounts.users) {
    if (store.UserExists(user.Name, domainId)) all = store.DeleteUser(user.Name, domainId) && all;
  }
  for (const RGroupSettings& group : accounts.groups) {
    if (store.GroupExists(group.Name, domainId)) all = store.DeleteGroup(group.Name, domainId) && all;
  }
  return all;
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

bool RSetupManager::MoveDomainStorage(RDomainInfo& entry, StorageKind target, const RODBCDomainVal* odbc) {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  const RAccountStore* from = MoveStoreOf(entry.Kind);
  const RAccountStore* to = MoveStoreOf(target);
  if (from == nullptr || to == nullptr || target == entry.Kind) {
    LogNoStore(entry, "move the domain to another store");
    return false;
  }
  const int id = entry.DomainID;
  const std::string where = std::string(StoreName(entry.Kind)) + " to " + StoreName(target);
  auto refuse = [&](const std::string& why) {
    Log(kLogKindSystem, "Domain " + entry.Name + " could not be moved from " + where + " (" + why +
                            "); it stays in " + StoreName(entry.Kind), id);
    return false;
  };

  RDomainSettings settings;
  ReadStoredSettings(settings, entry);
  const RDomainSettings oldSettings = settings;
  // Only an ODBC domain's settings name a data source.
  if (target != StorageKind::Odbc) settings.ODBC = RODBCDomainVal{};
  if (target == StorageKind::Odbc) {
    if (odbc != nullptr) settings.ODBC = *odbc;
    if (!odbc_->ConnectDomain(settings, id)) return refuse("its data source cannot be connected");
  }
  if (entry.Kind == StorageKind::Odbc && !IsDomainOnline(id)) return refuse("its data source is not connected");
  auto dropConnection = [&] {
    if (target == StorageKind::Odbc) odbc_->RemoveDomain(entry);
  };
  // The copy is verified against all the new store holds; a data source
  // that other servers fill already is not taken over.
  to->TakeReadFailure();
  if (!ReadAccounts(*to, id).empty() || to->TakeReadFailure()) {
    dropConnection();
    return refuse(std::string(StoreName(target)) + " already holds accounts or cannot be read");
  }

  // Reading the lists deletes expired accounts from the old store; they are
  // not moved. What cannot be read is not taken for missing.
  from->TakeReadFailure();
  const DomainAccounts accounts = ReadAccounts(*from, id);
  if (from->TakeReadFailure()) {
    dropConnection();
    return refuse(std::string(StoreName(entry.Kind)) + " could not be read whole");
  }
  RDomainInfo copy = entry;
  copy.Kind = target;
  // An ODBC domain keeps its entry and settings in the settings file: a
  // move between the two only changes the entry's kind.
  const bool sameEntry = ListedInSettingsFile(entry.Kind) && ListedInSettingsFile(target);
  // Into the settings file the domain takes the next free number.
  if (!sameEntry && ListedInSettingsFile(target)) copy.ListNumber = 0;
  bool entryWritten = false;
  auto copyEntry = [&] {
    entryWritten = true;
    if (!WriteDomainEntry(copy) || !WriteStoredSettings(settings, copy)) return false;
    RDomainSettings back;
    ReadStoredSettings(back, copy);
    return DomainEntryStored(copy) && back == settings;
  };
  auto copyAccounts = [&] {
    return WriteAccounts(*to, accounts, id) && ReadsBackAlike(ReadAccounts(*to, id), accounts) &&
           !to->TakeReadFailure();
  };
  // A data source's accounts do not hang on the entry: they go first, so
  // that a copy that fails there leaves the files untouched.
  const bool accountsFirst = sameEntry || target == StorageKind::Odbc;
  // The old store goes only once the copy is on disk, not merely readable:
  // the settings file is written in the background.
  const bool copied =
      (accountsFirst ? copyAccounts() && copyEntry() : copyEntry() && copyAccounts()) && FlushSettings();
  if (!copied) {
    bool undone = DeleteAccounts(*to, accounts, id);
    if (entryWritten && sameEntry) {
      RDomainInfo old = entry;
      undone = WriteDomainEntry(old) && WriteStoredSettings(oldSettings, old) && undone;
    } else if (entryWritten) {
      undone = RemoveDomainStore(copy) && undone;
    }
    dropConnection();
    if (!undone) {
      Log(kLogKindSystem, "The partial copy of domain " + entry.Name + " could not be removed from " +
                              StoreName(target), id);
    }
    return refuse("the copy failed or did not read back alike");
  }

  const RDomainInfo old = entry;
  entry.Kind = target;
  // A registry domain has no [DOMAINS] number; keeping the old one could
  // overwrite another domain's line once the others are renumbered.
  entry.ListNumber = copy.ListNumber;
  // A data source keeps its accounts apart from the entry; so do the
  // settings-file accounts of a domain whose entry stays.
  bool removed = true;
  if (sameEntry || old.Kind == StorageKind::Odbc) removed = DeleteAccounts(*from, accounts, id);
  if (!sameEntry) removed = RemoveDomainStore(old) && removed;
  if (old.Kind == StorageKind::Odbc) odbc_->RemoveDomain(old);
  // Connected, or kept in a file: served either way.
  SetDomainOnline(id, true);
  // What was cached from the old store goes: the new one answers now.
  accountCache_.DropDomain(id, Now());
  if (!removed) {
    // The new copy is whole and verified; the domain is served from it.
    Log(kLogKindSystem, "Domain " + entry.Name + " was moved from " + where +
                            ", but its old copy could not be removed from " + StoreName(old.Kind), id);
    return false;
  }
  return true;
}
