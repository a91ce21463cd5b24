// Users and groups by storage kind, the account lists and the account
// reload.
#include <cinttypes>
#include <cstdio>

#include "server/settings/hub_log.h"
#include "server/settings/ini_accounts.h"
#include "server/settings/ini_server_options.h"
#include "server/settings/ini_values.h"
#include "server/settings/setup_manager.h"

namespace {

const char* RatioWord(RatioType type) {
  switch (type) {
    case RatioType::FilesPerSession: return "FilesPerSession";
    case RatioType::BytesPerSession: return "BytesPerSession";
    case RatioType::FilesOverall: return "FilesOverall";
    case RatioType::BytesOverall: return "BytesOverall";
    default: return "None";
  }
}

bool IsStoreKind(StorageKind kind) {
  return kind == StorageKind::IniFile || kind == StorageKind::Registry || kind == StorageKind::Odbc;
}

}  // namespace

RDomainInfo* RSetupManager::AccountDomain(int domainId) {
  auto it = FindDomainById(list(), domainId);
  return it == list().end() ? nullptr : &*it;
}

void RSetupManager::AddToCount(int domainId, int users, int groups) {
  plat::CriticalSectionLock hold(shared_->lock);
  if (RDomainInfo* d = AccountDomain(domainId)) {
    d->NoUsers += users;
    d->NoGroups += groups;
  }
}

// ---- Users

void RSetupManager::InitUserRecord(RUserSettings& user) {
  const std::int64_t stamp = user.CacheStamp;
  user = RUserSettings{};
  user.Password = kPasswordPlaceholder;
  user.TimeOut = 600;
  user.SessionTimeOut = 0;
  user.RatioUp = 1;
  user.RatioDown = 1;
  user.CacheStamp = stamp;
}

bool RSetupManager::LoadUser(RUserSettings& user, std::string_view name, int domainId) {
  user.Access.clear();
  user.IPAccess.clear();
  user.Group.clear();
  user.Note.clear();
  if (domainId == 0) {
    if (!ini_values::EqualsNoCase(name, kLocalAdministrator)) return false;
    const std::int64_t stamp = user.CacheStamp;
    user = RUserSettings{};
    user.Name = std::string(kLocalAdministrator) + "|0";
    serverOptions_->IniReadLocalSetupPassword(user.Password);
    user.HomeDir = "/";
    user.AlwaysAllowLogin = true;
    user.MaxUsersLoginPerIP = -1;
    user.MaxNrUsers = -1;
    user.TimeOut = 6000;
    user.SessionTimeOut = -1;
    user.RatioUp = 0;
    user.RatioDown = 0;
    user.Maintenance = MaintenanceLevel::System;
    user.CacheStamp = stamp;
    return true;
  }
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  if (domain->Kind != StorageKind::IniFile) {
    if (IsStoreKind(domain->Kind)) LogNoStore(*domain, "load a user");
    return false;
  }
  if (!iniAccounts_->IniUserExists(name, domainId)) return false;
  iniAccounts_->IniReadUser(user, name, domainId);

  if (HasExpired(user, Now())) {
    HubLog(kLogSecurity, "User " + std::string(name) + " has expired and is deleted", domainId);
    DeleteUser(name, domainId);
    return false;
  }
  return true;
}

bool RSetupManager::ExistUser(StorageKind kind, std::string_view name, int domainId) const {
  return kind == StorageKind::IniFile && iniAccounts_->IniUserExists(name, domainId);
}

bool RSetupManager::SaveUser(const RUserSettings& user, std::string_view previousName, int domainId) {
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr || !IsStoreKind(domain->Kind)) return false;
  if (domain->Kind != StorageKind::IniFile) {
    LogNoStore(*domain, "save user " + user.Name);
    return false;
  }
  const StorageKind kind = domain->Kind;
  const bool isNew = previousName.empty();
  if (!isNew) {
    if (!ExistUser(kind, previousName, domainId)) return false;
    if (user.Name != previousName && !ini_values::EqualsNoCase(user.Name, previousName) &&
        ExistUser(kind, user.Name, domainId)) {
      return false;
    }
  } else if (ExistUser(kind, user.Name, domainId)) {
    return false;
  }

  RUserSettings copy = user;
  copy.HomeDir = NormalizedPath(copy.HomeDir);
  for (std::string& entry : copy.Access) {
    const std::size_t bar = entry.find('|');
    if (bar != std::string::npos) entry = NormalizedPath(entry.substr(0, bar)) + entry.substr(bar);
  }
  // A saved account always starts without one-time-password state.
  copy.SKEYValues.clear();
  const bool written = iniAccounts_->IniWriteUser(copy, previousName, isNew, domainId);
  if (written && isNew) AddToCount(domainId, 1, 0);

  FlushListingCache();
  InvalidateAccount(copy.Name, domainId);
  if (!isNew && !ini_values::EqualsNoCase(previousName, copy.Name)) InvalidateAccount(previousName, domainId);
  FlushSecurityCache();
  return written;
}

bool RSetupManager::SetUserPassword(std::string_view password, std::string_view name, int domainId) {
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  bool ok = false;
  if (domain->Kind == StorageKind::IniFile) ok = iniAccounts_->IniSetUserPassword(password, name, domainId);
  else if (IsStoreKind(domain->Kind)) LogNoStore(*domain, "set a password");
  InvalidateAccount(name, domainId);
  return ok;
}

bool RSetupManager::SetUserSKEYState(std::string_view state, std::string_view name, int domainId) {
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  bool ok = false;
  if (domain->Kind == StorageKind::IniFile) ok = iniAccounts_->IniSetUserSKEYState(state, name, domainId);
  else if (IsStoreKind(domain->Kind)) LogNoStore(*domain, "store a one-time-password state");
  InvalidateAccount(name, domainId);
  return ok;
}

bool RSetupManager::SetUserRatioCredit(float credit, std::string_view name, int domainId) {
  RUserSettings user;
  if (!LookupAccount(&user, nullptr, name, domainId)) return false;
  if (user.Ratio == RatioType::None) return true;  // no ratio is kept for the account
  char value[128];
  std::snprintf(value, sizeof value, "%s|%" PRId32 "|%" PRId32 "|%f", RatioWord(user.Ratio), user.RatioUp,
                user.RatioDown, static_cast<double>(credit));
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  bool ok = false;
  if (domain->Kind == StorageKind::IniFile) ok = iniAccounts_->IniSetUserRatios(value, name, domainId);
  else if (IsStoreKind(domain->Kind)) LogNoStore(*domain, "store a ratio credit");
  InvalidateAccount(name, domainId);
  return ok;
}

bool RSetupManager::SetUserQuotaUsed(std::int64_t used, std::string_view name, int domainId) {
  RUserSettings user;
  if (!LookupAccount(&user, nullptr, name, domainId)) return false;
  if (!user.QuotaOn) return true;  // no quota is kept for the account
  char value[64];
  std::snprintf(value, sizeof value, "1|%" PRId64 "|%" PRId64, user.QuotaMaximum, used);
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  bool ok = false;
  if (domain->Kind == StorageKind::IniFile) ok = iniAccounts_->IniSetUserDiskQuota(value, name, domainId);
  else if (IsStoreKind(domain->Kind)) LogNoStore(*domain, "store the used disk quota");
  InvalidateAccount(name, domainId);
  return ok;
}

bool RSetupManager::SetUserEnable(bool enable, std::string_view name, int domainId) {
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  bool ok = false;
  if (domain->Kind == StorageKind::IniFile) ok = iniAccounts_->IniSetUserEnable(enable, name, domainId);
  else if (IsStoreKind(domain->Kind)) LogNoStore(*domain, "enable or disable a user");
  InvalidateAccount(name, domainId);
  FlushSecurityCache();
  return ok;
}

bool RSetupManager::SetUserBlockIP(std::string_view address, std::string_view name, int domainId) {
  if (address.empty()) return false;
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  bool ok = false;
  if (domain->Kind == StorageKind::IniFile) ok = iniAccounts_->IniSetUserBlockIP(address, name, domainId);
  else if (IsStoreKind(domain->Kind)) LogNoStore(*domain, "block an address for a user");
  InvalidateAccount(name, domainId);
  FlushSecurityCache();
  return ok;
}

bool RSetupManager::DeleteUser(std::string_view name, int domainId) {
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  if (domain->Kind != StorageKind::IniFile) {
    if (IsStoreKind(domain->Kind)) LogNoStore(*domain, "delete a user");
    return false;
  }
  if (!iniAccounts_->IniUserExists(name, domainId)) return false;
  if (!iniAccounts_->IniDeleteUser(name, domainId)) {
    HubLog(kLogSystem, "Cannot delete user " + std::string(name) + " from the settings file", domainId);
    return false;
  }
  AddToCount(domainId, -1, 0);
  InvalidateAccount(name, domainId);
  FlushSecurityCache();
  return true;
}

// ---- Groups

bool RSetupManager::ExistGroup(StorageKind kind, std::string_view name, int domainId) const {
  return kind == StorageKind::IniFile && iniAccounts_->IniGroupExists(name, domainId);
}

bool RSetupManager::LoadGroup(RGroupSettings& group, std::string_view name, int domainId) {
  if (domainId == 0) return false;
  group.Access.clear();
  group.IPAccess.clear();
  group.Note.clear();
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  if (domain->Kind != StorageKind::IniFile) {
    if (IsStoreKind(domain->Kind)) LogNoStore(*domain, "load a group");
    return false;
  }
  if (!iniAccounts_->IniGroupExists(name, domainId)) return false;
  iniAccounts_->IniReadGroup(group, name, domainId);
  return true;
}

bool RSetupManager::SaveGroup(const RGroupSettings& group, std::string_view previousName, int domainId) {
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr || !IsStoreKind(domain->Kind)) return false;
  if (domain->Kind != StorageKind::IniFile) {
    LogNoStore(*domain, "save group " + group.Name);
    return false;
  }
  const StorageKind kind = domain->Kind;
  const bool isNew = previousName.empty();
  if (!isNew) {
    if (!ExistGroup(kind, previousName, domainId)) return false;
    if (group.Name != previousName && !ini_values::EqualsNoCase(group.Name, previousName) &&
        ExistGroup(kind, group.Name, domainId)) {
      return false;
    }
  } else if (ExistGroup(kind, group.Name, domainId)) {
    return false;
  }

  RGroupSettings copy = group;
  for (std::string& entry : copy.Access) {
    const std::size_t bar = entry.find('|');
    if (bar != std::string::npos) entry = NormalizedPath(entry.substr(0, bar)) + entry.substr(bar);
  }
  const bool written = iniAccounts_->IniWriteGroup(copy, previousName, isNew, domainId);
  if (written && isNew) AddToCount(domainId, 0, 1);

  FlushListingCache();
  InvalidateAccount(copy.Name, domainId);
  if (!isNew && !ini_values::EqualsNoCase(previousName, copy.Name)) InvalidateAccount(previousName, domainId);
  FlushSecurityCache();
  return written;
}

bool RSetupManager::DeleteGroup(std::string_view name, int domainId) {
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  if (domain->Kind != StorageKind::IniFile) {
    if (IsStoreKind(domain->Kind)) LogNoStore(*domain, "delete a group");
    return false;
  }
  if (!iniAccounts_->IniGroupExists(name, domainId)) return false;
  if (!iniAccounts_->IniDeleteGroup(name, domainId)) {
    HubLog(kLogSystem, "Cannot delete group " + std::string(name) + " from the settings file", domainId);
    return false;
  }
  AddToCount(domainId, 0, -1);
  InvalidateAccount(name, domainId);
  FlushSecurityCache();
  return true;
}

// ---- Lists and reload

void RSetupManager::GetGroupList(std::vector<std::string>& names, int domainId) {
  names.clear();
  if (domainId == 0) return;
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain != nullptr && domain->Kind == StorageKind::IniFile) iniAccounts_->IniReadGroupList(names, domainId);
}

void RSetupManager::GetUserList(std::vector<std::string>& names, std::vector<bool>& enabled, int domainId) {
  names.clear();
  enabled.clear();
  if (domainId == 0) {
    names.push_back(kLocalAdministrator);
    enabled.push_back(true);
    return;
  }
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain != nullptr && domain->Kind == StorageKind::IniFile) {
    iniAccounts_->IniReadUserList(names, enabled, domainId);
  }
}

void RSetupManager::GetUserGroups(std::vector<std::string>& names, int domainId, std::string_view userName) {
  names.clear();
  if (domainId == 0) return;
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain != nullptr && domain->Kind == StorageKind::IniFile) {
    iniAccounts_->IniReadUserGroups(names, domainId, userName);
  }
}

void RSetupManager::ReloadAccounts() {
  // Without an ODBC store no ODBC domain is connected: their lists are
  // empty and so are their counts.
  std::vector<int> odbc;
  for (const RDomainInfo& d : list()) {
    if (d.Kind == StorageKind::Odbc) odbc.push_back(d.DomainID);
  }
  for (int id : odbc) {
    std::vector<std::string> names, groups;
    std::vector<bool> enabled;
    GetUserList(names, enabled, id);
    GetGroupList(groups, id);
    plat::CriticalSectionLock hold(shared_->lock);
    if (RDomainInfo* d = AccountDomain(id)) {
      d->NoUsers = static_cast<std::int32_t>(names.size());
      d->NoGroups = static_cast<std::int32_t>(groups.size());
    }
  }
  FlushListingCache();
  ClearAccountCache();
  FlushSecurityCache();
}
