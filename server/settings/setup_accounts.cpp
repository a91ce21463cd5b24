// Users and groups by storage kind, the account lists and the account
// reload.
#include <cinttypes>
#include <cstdio>
#include <optional>

#include "platform/drive_table.h"
#include "platform/service.h"
#include "server/runtime/log_kinds.h"
#include "server/settings/account_path_forms.h"
#include "server/settings/account_store.h"
#include "server/settings/ini_accounts.h"
#include "server/settings/ini_server_options.h"
#include "server/settings/ini_values.h"
#include "server/settings/account_roster.h"
#include "server/settings/setup_manager.h"
#include "server/settings/stored_paths.h"

namespace {

// Gives the first field of the ratio value that SetUserRatioCredit writes; a type without a word
// of its own is written as None.
const char* RatioWord(RatioType type) {
  switch (type) {
    case RatioType::FilesPerSession: return "FilesPerSession";
    case RatioType::BytesPerSession: return "BytesPerSession";
    case RatioType::FilesOverall: return "FilesOverall";
    case RatioType::BytesOverall: return "BytesOverall";
    default: return "None";
  }
}

}  // namespace

// The pointer leads into the live domain list and is null for an unknown ID. No lock is taken
// here: AddToCount and ReloadAccounts hold listLock_ around both the lookup and the change of the
// counts.
RDomainInfo* RSetupManager::AccountDomain(int domainId) {
  auto it = FindDomainById(list(), domainId);
  return it == list().end() ? nullptr : &*it;
}

// The figures are differences, not totals: a new user is (1, 0), a deleted group (0, -1). An
// unknown domain is passed over.
void RSetupManager::AddToCount(int domainId, int users, int groups) {
  std::lock_guard<std::recursive_mutex> hold(listLock_);
  if (RDomainInfo* d = AccountDomain(domainId)) {
    d->NoUsers += users;
    d->NoGroups += groups;
  }
}

// The answer has three states: nothing when the domain has no ODBC store, so that the caller goes
// on to the other stores, else whether the write succeeded. Callers must test for a value first,
// since a failed write also holds one.
std::optional<bool> RSetupManager::OdbcUserWrite(std::string_view name, int domainId,
                                                 const std::function<bool(RODBCStore&)>& write) {
  const RDomainInfo* domain = AccountDomain(domainId);
  RODBCStore* odbc = domain != nullptr ? OdbcStoreOf(*domain) : nullptr;
  if (odbc == nullptr) return std::nullopt;
  const bool written = write(*odbc);
  // The cached account is dropped after a failed write too, so the next lookup reads what the
  // store really holds.
  InvalidateAccount(name, domainId);
  return written;
}

// ---- Users

void RSetupManager::InitUserRecord(RUserSettings& user) {
  // The stamp belongs to the caller's cache, not to the account's settings, so it is carried over
  // the reset.
  const std::int64_t stamp = user.CacheStamp;
  user = RUserSettings{};
  user.Password = kPasswordPlaceholder;
  user.TimeOut = 600;
  user.SessionTimeOut = 0;
  user.RatioUp = 1;
  user.RatioDown = 1;
  user.CacheStamp = stamp;
}

// Fills the record from the store of the domain's kind. Domain 0 has a single built-in user, put
// together here and not read from an account store. An expired account is deleted on the way and
// reported as missing, so a load can change the store, the counts and the caches.
bool RSetupManager::LoadUser(RUserSettings& user, std::string_view name, int domainId) {
  // Cleared before the first check, so that a load refused early does not leave the rules, group
  // or note of an earlier account in the record.
  user.Access.clear();
  user.IPAccess.clear();
  user.Group.clear();
  user.Note.clear();
  if (domainId == 0) {
    if (!ini_values::EqualsNoCase(name, kLocalAdministrator)) return false;
    const std::int64_t stamp = user.CacheStamp;
    user = RUserSettings{};
    user.Name = std::string(kLocalAdministrator) + "|0";
    // Without a stored password the account stays, and no password logs
    // it in.
    (void)serverOptions_->IniReadLocalSetupPassword(user.Password);
    user.HomeDir = "/";
    user.AlwaysAllowLogin = true;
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
  if (RODBCStore* odbc = OdbcStoreOf(*domain)) {
    if (!odbc->LoadUserSettings(user, name, domainId)) return false;
  } else {
    const RAccountStore* store = StoreOf(domain->Kind);
    if (store == nullptr) {
      LogNoStore(*domain, "load a user");
      return false;
    }
    // ReadUser gives no answer that is looked at here, so a missing user has to be found before
    // it; the ODBC load reports this itself.
    if (!store->UserExists(name, domainId)) return false;
    store->ReadUser(user, name, domainId);
  }

  // Reached by both kinds of store, but not by the built-in administrator, who has returned above
  // and so cannot expire.
  if (HasExpired(user, Now())) {
    Log(kLogKindSecurity, "User " + std::string(name) + " has expired and is deleted", domainId);
    // The result is not needed: the login is refused even when the delete fails, and a later load
    // finds the account expired again and retries.
    DeleteUser(name, domainId);
    return false;
  }
  return true;
}

// Takes the kind rather than looking up the domain, and answers false without a log entry when
// that kind has no store.
bool RSetupManager::ExistUser(StorageKind kind, std::string_view name, int domainId) const {
  if (kind == StorageKind::Odbc) return odbc_ && odbc_->ExistUser(name, domainId);
  const RAccountStore* store = StoreOf(kind);
  return store != nullptr && store->UserExists(name, domainId);
}

// Creates a user when previousName is empty, else changes or renames the one of that name. The
// names are checked before anything is written; after the write, count and roster follow only on
// success, while the caches are dropped either way.
bool RSetupManager::SaveUser(const RUserSettings& user, std::string_view previousName, int domainId) {
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  const RAccountStore* store = StoreOf(domain->Kind);
  RODBCStore* odbc = OdbcStoreOf(*domain);
  // Exactly one of the two has to be there for the write below. A Local domain is logged here as
  // well, while the deletes refuse it silently.
  if (store == nullptr && odbc == nullptr) {
    LogNoStore(*domain, "save user " + user.Name);
    return false;
  }
  const StorageKind kind = domain->Kind;
  const bool isNew = previousName.empty();
  if (!isNew) {
    // Renaming bob to eve needs a stored bob and no eve; bob to Bob passes, though a lookup of the
    // new name may find bob himself.
    if (!ExistUser(kind, previousName, domainId)) return false;
    // A rename that changes only letter case keeps its own name.
    if (!ini_values::EqualsNoCase(user.Name, previousName) && ExistUser(kind, user.Name, domainId)) return false;
  } else if (ExistUser(kind, user.Name, domainId)) {
    return false;
  }

  // Stored as every store's load hands it out, so that the reach the save
  // updates reads the rules the sessions will.
  RUserSettings copy = user;
  SpellStoredPaths(copy);
  // A saved account always starts without one-time-password state.
  copy.SKEYValues.clear();
  // The store gets the old name and isNew along with the record, so that it can tell a rename from
  // a new account.
  const bool written = odbc != nullptr ? odbc->SaveUserSettings(copy, previousName, isNew, domainId)
                                      : store->WriteUser(copy, previousName, isNew, domainId);
  if (!written) Log(kLogKindSystem, "Cannot store user " + copy.Name, domainId);
  // A change or rename leaves the number of users as it was, so only a new account is counted.
  if (written && isNew) AddToCount(domainId, 1, 0);
  // The roster is given the copy, with its paths as stored, and the old name, under which it may
  // know the account.
  if (written) roster_->UserSaved(domainId, previousName, copy);

  InvalidateAccount(copy.Name, domainId);
  // After a rename the record cached under the old name must go too, or a lookup of that name
  // could still find it.
  if (!isNew && !ini_values::EqualsNoCase(previousName, copy.Name)) InvalidateAccount(previousName, domainId);
  AccountRulesChanged();
  return written;
}

// Replaces one stored value of a user in a store other than ODBC; the setters below try
// OdbcUserWrite first. The int carries a RAccountStore::UserValue and is cast back here, so other
// numbers must not be passed. The last argument is used just for the log line.
bool RSetupManager::SetUserValue(int which, std::string_view value, std::string_view name, int domainId,
                                 std::string_view what) {
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  bool ok = false;
  if (const RAccountStore* store = StoreOf(domain->Kind)) {
    // A Local domain has no store by design: it fails without a log entry, any other kind without
    // a store is logged.
    ok = store->SetUserValue(static_cast<RAccountStore::UserValue>(which), value, name, domainId);
  } else if (domain->Kind != StorageKind::Local) {
    LogNoStore(*domain, what);
  }
  InvalidateAccount(name, domainId);
  return ok;
}

bool RSetupManager::SetUserPassword(std::string_view password, std::string_view name, int domainId) {
  // The condition tests whether the ODBC store took the call, not whether it succeeded: a failed
  // ODBC write is returned as false and not tried on another store.
  if (auto written = OdbcUserWrite(name, domainId, [&](RODBCStore& odbc) {
        return odbc.SetUserPassword(password, name, domainId);
      })) {
    return *written;
  }
  // The session's reply waits for the disk (SettingsChangeMark), not the
  // server thread.
  return SetUserValue(static_cast<int>(RAccountStore::UserValue::Password), password, name, domainId,
                      "set a password");
}

bool RSetupManager::SetUserSKEYState(std::string_view state, std::string_view name, int domainId) {
  if (auto written = OdbcUserWrite(name, domainId, [&](RODBCStore& odbc) {
        return odbc.SetUserSKEYState(state, name, domainId);
      })) {
    return *written;
  }
  return SetUserValue(static_cast<int>(RAccountStore::UserValue::SKEYState), state, name, domainId,
                      "store a one-time-password state");
}

SecurityStore::StateWrite RSetupManager::ReplaceUserSKEYState(std::string_view state, std::string_view expected,
                                                              std::string_view name, int domainId,
                                                              std::string& current) {
  bool replaced = false;
  if (auto written = OdbcUserWrite(name, domainId, [&](RODBCStore& odbc) {
        // The store answers through two variables besides its result: replaced tells whether the
        // state was exchanged, current receives the state found.
        return odbc.ReplaceUserSKEYState(state, expected, name, domainId, replaced, current);
      })) {
    // A failed write comes first, because replaced is also false then and would be taken for a
    // state moved on by another server.
    if (!*written) return StateWrite::kFailed;
    return replaced ? StateWrite::kStored : StateWrite::kChanged;
  }
  current = state;
  // The login goes on once the one-time password is spent on disk (a crash
  // must not let it be used again): the session waits for that, not the
  // server thread.
  return SetUserSKEYState(state, name, domainId) ? StateWrite::kStored : StateWrite::kFailed;
}

// Stores the ratio credit, as a change in an ODBC store and as a total elsewhere. The account is
// looked up first because the other stores keep type, both ratios and credit in one value, which
// has to be written whole.
std::optional<float> RSetupManager::SetUserRatioCredit(float change, float total, std::string_view name,
                                                       int domainId) {
  RUserSettings user;
  if (!LookupAccount(&user, nullptr, name, domainId)) return std::nullopt;
  if (user.Ratio == RatioType::None) return std::nullopt;  // no ratio is kept for the account
  std::optional<float> stored;
  if (auto written = OdbcUserWrite(name, domainId, [&](RODBCStore& odbc) {
        return odbc.SetUserRatioCredit(change, name, domainId, stored);
      })) {
    if (!*written) return std::nullopt;
    // A successful write that brought back no figure is answered with the caller's own total.
    return stored ? stored : total;
  }
  // The longest text is 15 characters for the word, 11 for each ratio, 47 for the largest float
  // and 3 bars: 87, or 88 with the zero.
  char value[128];
  // BytesOverall with ratios 1 and 3 and a credit of 2048 becomes "BytesOverall|1|3|2048.000000".
  std::snprintf(value, sizeof value, "%s|%" PRId32 "|%" PRId32 "|%f", RatioWord(user.Ratio), user.RatioUp,
                user.RatioDown, static_cast<double>(total));
  if (!SetUserValue(static_cast<int>(RAccountStore::UserValue::Ratios), value, name, domainId,
                    "store a ratio credit")) {
    return std::nullopt;
  }
  return total;
}

// Works as SetUserRatioCredit does: the account is looked up for its quota maximum, since the used
// figure shares one stored value with it outside ODBC.
std::optional<std::int64_t> RSetupManager::SetUserQuotaUsed(std::int64_t change, std::int64_t total,
                                                            std::string_view name, int domainId) {
  RUserSettings user;
  if (!LookupAccount(&user, nullptr, name, domainId)) return std::nullopt;
  if (!user.QuotaOn) return std::nullopt;  // no quota is kept for the account
  std::optional<std::int64_t> stored;
  if (auto written = OdbcUserWrite(name, domainId, [&](RODBCStore& odbc) {
        return odbc.SetUserQuotaUsed(change, name, domainId, stored);
      })) {
    if (!*written) return std::nullopt;
    return stored ? stored : total;
  }
  char value[64];
  // A maximum of 1000 with 250 used becomes "1|1000|250". The leading 1 is fixed, as accounts
  // without QuotaOn have returned above. Two 64-bit numbers of up to 20 characters make 43 in all,
  // which fits.
  std::snprintf(value, sizeof value, "1|%" PRId64 "|%" PRId64, user.QuotaMaximum, total);
  if (!SetUserValue(static_cast<int>(RAccountStore::UserValue::DiskQuota), value, name, domainId,
                    "store the used disk quota")) {
    return std::nullopt;
  }
  return total;
}

// Asks the ODBC store first and the store of the domain's kind second. Cache and rules are
// refreshed even when the write fails, which costs a reload but leaves no outdated state in use.
bool RSetupManager::SetUserEnable(bool enable, std::string_view name, int domainId) {
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  bool ok = false;
  if (RODBCStore* odbc = OdbcStoreOf(*domain)) ok = odbc->SetUserEnable(enable, name, domainId);
  else if (const RAccountStore* store = StoreOf(domain->Kind)) ok = store->SetUserEnable(enable, name, domainId);
  else if (domain->Kind != StorageKind::Local) LogNoStore(*domain, "enable or disable a user");
  InvalidateAccount(name, domainId);
  AccountRulesChanged();
  return ok;
}

bool RSetupManager::SetUserBlockIP(std::string_view address, std::string_view name, int domainId) {
  // An empty address is refused before a store is touched or a cache dropped.
  if (address.empty()) return false;
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  bool ok = false;
  if (RODBCStore* odbc = OdbcStoreOf(*domain)) ok = odbc->SetUserBlockIP(address, name, domainId);
  else if (const RAccountStore* store = StoreOf(domain->Kind)) ok = store->SetUserBlockIP(address, name, domainId);
  else if (domain->Kind != StorageKind::Local) LogNoStore(*domain, "block an address for a user");
  InvalidateAccount(name, domainId);
  // The security layer's cache is flushed besides the account's own entry, so that the block is
  // seen by checks that had already read the account.
  FlushSecurityCache();
  return ok;
}

// Removes the user, then brings count, roster and caches into line. Every refusal returns before
// those steps, so a failed delete leaves them untouched. LoadUser calls this for expired accounts,
// so it must not load the user itself.
bool RSetupManager::DeleteUser(std::string_view name, int domainId) {
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  const RAccountStore* store = StoreOf(domain->Kind);
  RODBCStore* odbc = OdbcStoreOf(*domain);
  if (store == nullptr && odbc == nullptr) {
    if (domain->Kind != StorageKind::Local) LogNoStore(*domain, "delete a user");
    return false;
  }
  // Without this check, a store that reports success for a missing user would let the count drop
  // by one too many.
  if (!ExistUser(domain->Kind, name, domainId)) return false;
  if (!(odbc != nullptr ? odbc->DeleteUser(name, domainId) : store->DeleteUser(name, domainId))) {
    Log(kLogKindSystem, "Cannot delete user " + std::string(name), domainId);
    return false;
  }
  AddToCount(domainId, -1, 0);
  roster_->UserDeleted(domainId, name);
  InvalidateAccount(name, domainId);
  AccountRulesChanged();
  return true;
}

// ---- Groups

bool RSetupManager::ExistGroup(StorageKind kind, std::string_view name, int domainId) const {
  if (kind == StorageKind::Odbc) return odbc_ && odbc_->ExistGroup(name, domainId);
  const RAccountStore* store = StoreOf(kind);
  return store != nullptr && store->GroupExists(name, domainId);
}

// Follows LoadUser without the expiry check. Domain 0 has no groups, so it is refused before the
// record is touched.
bool RSetupManager::LoadGroup(RGroupSettings& group, std::string_view name, int domainId) {
  if (domainId == 0) return false;
  group.Access.clear();
  group.IPAccess.clear();
  group.Note.clear();
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  if (RODBCStore* odbc = OdbcStoreOf(*domain)) return odbc->LoadGroupSettings(group, name, domainId);
  const RAccountStore* store = StoreOf(domain->Kind);
  if (store == nullptr) {
    LogNoStore(*domain, "load a group");
    return false;
  }
  if (!store->GroupExists(name, domainId)) return false;
  store->ReadGroup(group, name, domainId);
  return true;
}

// Keeps the same name rules and order of steps as SaveUser: an empty previousName means a new
// group, and a new or changed name must be free.
bool RSetupManager::SaveGroup(const RGroupSettings& group, std::string_view previousName, int domainId) {
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  const RAccountStore* store = StoreOf(domain->Kind);
  RODBCStore* odbc = OdbcStoreOf(*domain);
  if (store == nullptr && odbc == nullptr) {
    LogNoStore(*domain, "save group " + group.Name);
    return false;
  }
  const StorageKind kind = domain->Kind;
  const bool isNew = previousName.empty();
  if (!isNew) {
    if (!ExistGroup(kind, previousName, domainId)) return false;
    if (!ini_values::EqualsNoCase(group.Name, previousName) && ExistGroup(kind, group.Name, domainId)) {
      return false;
    }
  } else if (ExistGroup(kind, group.Name, domainId)) {
    return false;
  }

  // The caller's group stays as it is; the store and the roster both get the copy with respelled
  // paths.
  RGroupSettings copy = group;
  SpellStoredPaths(copy);
  const bool written = odbc != nullptr ? odbc->SaveGroupSettings(copy, previousName, isNew, domainId)
                                      : store->WriteGroup(copy, previousName, isNew, domainId);
  if (!written) Log(kLogKindSystem, "Cannot store group " + copy.Name, domainId);
  if (written && isNew) AddToCount(domainId, 0, 1);
  if (written) roster_->GroupSaved(domainId, previousName, copy);

  InvalidateAccount(copy.Name, domainId);
  if (!isNew && !ini_values::EqualsNoCase(previousName, copy.Name)) InvalidateAccount(previousName, domainId);
  // Called after a failed write too, as in SaveUser.
  AccountRulesChanged();
  return written;
}

// As DeleteUser: the group must exist, and count, roster and caches are changed only after the
// store has deleted it.
bool RSetupManager::DeleteGroup(std::string_view name, int domainId) {
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return false;
  const RAccountStore* store = StoreOf(domain->Kind);
  RODBCStore* odbc = OdbcStoreOf(*domain);
  if (store == nullptr && odbc == nullptr) {
    if (domain->Kind != StorageKind::Local) LogNoStore(*domain, "delete a group");
    return false;
  }
  if (!ExistGroup(domain->Kind, name, domainId)) return false;
  if (!(odbc != nullptr ? odbc->DeleteGroup(name, domainId) : store->DeleteGroup(name, domainId))) {
    Log(kLogKindSystem, "Cannot delete group " + std::string(name), domainId);
    return false;
  }
  AddToCount(domainId, 0, -1);
  roster_->GroupDeleted(domainId, name);
  InvalidateAccount(name, domainId);
  AccountRulesChanged();
  return true;
}

// ---- Lists and reload

void RSetupManager::GetGroupList(std::vector<std::string>& names, int domainId) {
  names.clear();
  if (domainId == 0) return;
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return;
  if (RODBCStore* odbc = OdbcStoreOf(*domain)) odbc->LoadGroupList(names, domainId);
  else if (const RAccountStore* store = StoreOf(domain->Kind)) store->ReadGroupList(names, domainId);
}

// The two lists run in parallel: enabled[i] belongs to names[i], so an entry must be added to
// both.
void RSetupManager::GetUserList(std::vector<std::string>& names, std::vector<bool>& enabled, int domainId) {
  names.clear();
  enabled.clear();
  if (domainId == 0) {
    names.push_back(kLocalAdministrator);
    enabled.push_back(true);
    return;
  }
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return;
  if (RODBCStore* odbc = OdbcStoreOf(*domain)) odbc->LoadUserList(names, enabled, domainId);
  else if (const RAccountStore* store = StoreOf(domain->Kind)) store->ReadUserList(names, enabled, domainId);
}

void RSetupManager::GetUserGroups(std::vector<std::string>& names, int domainId, std::string_view userName) {
  names.clear();
  if (domainId == 0) return;
  const RDomainInfo* domain = AccountDomain(domainId);
  if (domain == nullptr) return;
  if (RODBCStore* odbc = OdbcStoreOf(*domain)) odbc->GetUserGroupList(names, domainId, userName);
  else if (const RAccountStore* store = StoreOf(domain->Kind)) store->ReadUserGroups(names, domainId, userName);
}

void RSetupManager::LogUnreachableAccountPaths() {
  std::vector<int> ids;
  {
    // The lock covers just the gathering of the IDs; reading the accounts and writing the logs
    // happen without it.
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    for (const RDomainInfo& d : list()) {
      if (d.Kind == StorageKind::IniFile) ids.push_back(d.DomainID);
    }
  }
  // One table serves the whole run, so all paths are judged by the same drives, and the shared
  // pointer keeps it alive until the end.
  const std::shared_ptr<const plat::DriveTable> drives = plat::CurrentDriveTable();
  for (int id : ids) {
    iniAccounts_->ForEachAccountPath(id, [&](std::string_view account, std::string_view key, std::string_view path) {
      const std::optional<std::string> note = UnreachablePathNote(*drives, account, key, path);
      if (!note) return;
      Log(kLogKindSystem, *note, id);
      // A domain that logs nothing must not hide it: the start-up log and
      // standard error get it too (as a service, the start-up log's copy
      // is already its standard error).
      Log(kLogKindStartUp, *note, -1);
      if (!plat::IsServiceMode()) std::fprintf(stderr, "VeltoDaemon: %s\n", note->c_str());
    });
  }
}

// Reconnects the ODBC domains and sets their counts from the lists read afresh. The caches are
// cleared after that, so that nothing read over the earlier connections is still used.
void RSetupManager::ReloadAccounts() {
  // Every ODBC domain connects afresh, then is counted (without a store
  // none is connected: their lists are empty and so are their counts).
  if (odbc_) odbc_->LoadDomains(DomainListCopy());
  std::vector<int> ids;
  {
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    for (const RDomainInfo& d : list()) {
      if (d.Kind == StorageKind::Odbc) ids.push_back(d.DomainID);
    }
  }
  for (int id : ids) {
    std::vector<std::string> names;
    std::vector<bool> enabled;
    GetUserList(names, enabled, id);
    std::vector<std::string> groups;
    GetGroupList(groups, id);
    // Taken only after both lists are read, so the queries do not hold up other users of the
    // domain list.
    std::lock_guard<std::recursive_mutex> hold(listLock_);
    // The domain is looked up again by ID, since it may have left the list while no lock was held.
    if (RDomainInfo* d = AccountDomain(id)) {
      // Counts are set here, not adjusted as in AddToCount, so earlier differences from the
      // database do not carry on.
      d->NoUsers = static_cast<std::int32_t>(names.size());
      d->NoGroups = static_cast<std::int32_t>(groups.size());
    }
  }
  ClearAccountCache();
  AccountRulesChanged();
  // Every domain kept in a database connected afresh.
  for (int id : ids) roster_->Forget(id);
}
