// Storing, deleting and reading domains and their settings.
#include <algorithm>

#include "server/runtime/log_kinds.h"
#include "server/settings/ini_domain_list.h"
#include "server/settings/ini_domain_settings.h"
#include "server/settings/reg_domain_list.h"
#include "server/settings/account_roster.h"
#include "server/settings/reg_domain_settings.h"
#include "server/settings/setup_manager.h"

namespace {

// The texts whose change makes an ODBC domain connect and couple again.
bool IsStoredKind(StorageKind kind) { return ListedInSettingsFile(kind) || kind == StorageKind::Registry; }

bool OdbcConnectionChanged(const RODBCDomainVal& a, const RODBCDomainVal& b) {
  return a.ODBCSource != b.ODBCSource || a.ODBCAccount != b.ODBCAccount ||
         a.ODBCPassword != b.ODBCPassword || a.Couple.Tables != b.Couple.Tables ||
         a.Couple.Columns != b.Couple.Columns;
}

}  // namespace

bool RSetupManager::StoreDomain(RDomainInfo& record, const RODBCDomainVal* odbc) {
  DomainList& domains = list();
  auto found = FindDomainAt(domains, record.IP, record.PortNo);
  const bool isNew = record.DomainID < 0;
  if (found != domains.end() && (found->DomainID == 0 || isNew)) return false;
  // Another domain's address and port: storing would overwrite it.
  if (found != domains.end() && found->DomainID != record.DomainID) return false;
  if (found == domains.end() && !isNew) {
    found = FindDomainById(domains, record.DomainID);
    if (found == domains.end() || found->DomainID == 0) return false;
  }

  bool stored = true;
  {
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    StorageKind requested = record.Kind;
    if (isNew) {
      if (!IsStoredKind(requested)) {
        LogNoStore(record, "store a new domain");
        return false;
      }
      record.ListNumber = 0;
      record.DomainID = SmallestFreeDomainId(domains);
    } else {
      const StorageKind current = found->Kind;
      if (requested != current && !IsStoredKind(requested)) return false;
      record.Kind = current;
      record.ListNumber = found->ListNumber;
    }

    if (!isNew && requested != record.Kind) {
      // The move writes the entry, with its new fields, to the new store
      // only: a failed move leaves the old store as it was.
      RDomainInfo moved = record;
      stored = MoveDomainStorage(moved, requested, odbc);
      // Its accounts are those of the store it is in now.
      roster_->Forget(record.DomainID);
      if (!stored && moved.Kind == record.Kind) return false;
      // The move waited for the disk: the list is looked up anew rather
      // than trusted to be where it was.
      found = FindDomainById(domains, record.DomainID);
      if (found == domains.end()) return false;
      found->ListNumber = record.ListNumber = moved.ListNumber;
    } else if (!WriteDomainEntry(record)) {
      Log(kLogKindSystem, "Cannot store domain " + record.Name, -1);
      return false;
    }

    if (isNew) {
      record.Online = record.Kind != StorageKind::Odbc;  // until the ODBC store connects it
      domains.push_back(record);
    } else {
      found->IP = record.IP;
      found->IPPassive = record.IPPassive;
      found->Name = record.Name;
      found->PortNo = record.PortNo;
      found->DynIPName = record.DynIPName;
      found->DynDNSEnable = record.DynDNSEnable;
      found->SSLOption = record.SSLOption;
      found->Kind = requested;
    }
    SortDomains(domains);
  }

  PulseResolver();
  if (isNew && record.Kind == StorageKind::Odbc && odbc_) ReloadAccounts();
  if (!isNew) domainSettings_.erase(record.DomainID);
  ReloadLogSettings();
  NotifySettingsChanged();
  RebuildMappingsAndLinks();
  return stored;
}

bool RSetupManager::DeleteDomain(std::string_view address, int port) {
  DomainList& domains = list();
  auto it = FindDomainAt(domains, address, port);
  if (it == domains.end() || it->DomainID == 0) return false;

  std::lock_guard<std::recursive_mutex> hold(listLock_);
  const RDomainInfo gone = *it;
  if (!RemoveDomainStore(gone)) {
    Log(kLogKindSystem, "Cannot remove domain " + gone.Name + " from its store", -1);
    return false;
  }
  domains.erase(FindDomainById(domains, gone.DomainID));

  // Its ID may be given to the next new domain, which must not inherit
  // sessions of this one.
  if (hooks_.EndDomainSessions) hooks_.EndDomainSessions(gone.DomainID);
  domainSettings_.erase(gone.DomainID);
  marks_.erase(gone.DomainID);
  roster_->Forget(gone.DomainID);
  ReloadLogSettings();
  NotifySettingsChanged();
  RebuildMappingsAndLinks();
  if (gone.Kind == StorageKind::Odbc) ReloadAccounts();
  ClearAccountCache();
  return true;
}

bool RSetupManager::ReadDomainSettings(RDomainSettings& settings, std::string_view address, int port) {
  DomainList& domains = list();
  auto it = FindDomainAt(domains, address, port);
  if (it == domains.end()) return false;
  const std::int32_t id = it->DomainID;
  settings.DomainID = id;

  auto cached = domainSettings_.find(id);
  if (cached != domainSettings_.end()) {
    settings = cached->second;
    return true;
  }
  if (id == 0) {
    settings = LocalSetupDomainSettings();
  } else if (IsStoredKind(it->Kind)) {
    RDomainSettings fresh;  // a whole record: nothing of the caller's survives
    ReadStoredSettings(fresh, *it);
    settings = std::move(fresh);
  } else {
    return false;
  }
  settings.DomainID = id;
  domainSettings_[id] = settings;
  MarkNamedFolders(settings, false);
  return true;
}

bool RSetupManager::LoadDomainSettings(RDomainSettings& settings, int domainId) {
  auto it = FindDomainById(list(), domainId);
  if (it == list().end()) return false;
  const std::string ip = it->IP;
  return ReadDomainSettings(settings, ip, it->PortNo);
}

bool RSetupManager::SaveDomainSettings(const RDomainSettings& settings, std::string_view address, int port) {
  RDomainInfo entry;
  {
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    auto it = FindDomainAt(list(), address, port);
    if (it == list().end() || it->DomainID == 0) return false;
    entry = *it;
  }
  entry.IPPassive = settings.IPPassive;
  entry.DynIPName = settings.DynIPName;
  entry.DynDNSEnable = settings.DynDNSEnable;
  // The passive address lives in the entry: unstored, nothing is saved and
  // the running server keeps what the stores hold. StoreDomain takes a copy:
  // it re-sorts the list.
  RDomainInfo record = entry;
  if (!StoreDomain(record)) return false;
  {
    // The resolver copies entries under the same lock.
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    auto it = FindDomainById(list(), entry.DomainID);
    if (it != list().end()) {
      const std::int32_t ttl = std::max<std::int32_t>(settings.CacheTTL, 15);
      // Accounts cached under the old lifetime follow the new one at once.
      accountCache_.Retime(it->DomainID, it->CacheTTL, ttl, Now());
      it->CacheTTL = ttl;
    }
  }

  RDomainSettings old;
  const bool haveOld = LoadDomainSettings(old, entry.DomainID);
  if (!IsStoredKind(entry.Kind)) return false;
  const bool written = WriteStoredSettings(settings, entry);
  if (!written) Log(kLogKindSystem, "Cannot write the settings of domain " + entry.Name, -1);
  domainSettings_.erase(entry.DomainID);
  if (written) {
    // Accepted now: each file named is marked where it lies now.
    RDomainSettings saved = settings;
    saved.DomainID = entry.DomainID;
    MarkNamedFolders(saved, true);
  }

  if (entry.Kind == StorageKind::Odbc && haveOld && OdbcConnectionChanged(settings.ODBC, old.ODBC)) {
    ReloadAccounts();
  }
  ReloadLogSettings();
  NotifySettingsChanged();
  RebuildMappingsAndLinks();
  return written;
}
