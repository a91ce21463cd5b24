// Users and groups of settings-file domains: the User<N> and Group<N> lists
// of [Domain<ID>] and one [USER=<name>|<ID>] or [GROUP=<name>|<ID>] section
// per account or group.
//
// Keeps no state of its own: every call reads the file again (the hub's
// account cache sits above it), names are found through the file's index
// of its current version, and every operation writes its changes in one
// rewrite. Created by the hub over its settings file as the account store
// of settings-file domains; server thread. Names are compared without
// regard to case everywhere.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "server/settings/account_store.h"
#include "server/settings/group_settings.h"
#include "server/settings/ini_file.h"
#include "server/settings/ini_name_index.h"
#include "server/settings/store_log.h"
#include "server/settings/user_settings.h"

// The buffer of User<N> and Group<N> entries.
inline constexpr std::size_t kListEntrySize = 300;

std::string UserSection(std::string_view name, int domainId);
std::string GroupSection(std::string_view name, int domainId);

class RIniAccounts final : public RAccountStore {
 public:
  // Seconds since 1970.
  using Clock = std::function<std::int64_t()>;
  // Deletes an expired account the way the hub deletes any account (counts,
  // cache, security layer); true when it is gone.
  using AccountDeleter = std::function<bool(const std::string& name, int domainId)>;

  // file outlives this object. Without a deleter, expired accounts are
  // removed with DeleteUser alone.
  RIniAccounts(const RIniFile& file, Clock now, StoreLog log, AccountDeleter deleteExpired = nullptr);

  // Fills names and their enabled flags in list order. Accounts whose list
  // entry has expired are left out, then deleted, each with a log line.
  void ReadUserList(std::vector<std::string>& names, std::vector<bool>& enabled, int domainId) const override;
  // Deletes the accounts whose list entry has expired, as ReadUserList
  // does, without copying the list: a save does it first.
  void RetireExpiredUsers(int domainId) const;
  void ReadGroupList(std::vector<std::string>& names, int domainId) const override;
  // Calls visit(account, key, path) for every user's home folder and the
  // path of every user's and group's access rule, from one version of the
  // file; account is "User bob" or "Group staff", key "HomeDir" or
  // "Access2". Reads only those keys: a load of many accounts pays little.
  using PathVisitor = std::function<void(std::string_view account, std::string_view key, std::string_view path)>;
  void ForEachAccountPath(int domainId, const PathVisitor& visit) const;
  bool UserExists(std::string_view name, int domainId) const override;
  bool GroupExists(std::string_view name, int domainId) const override;

  // Fills every stored field; out.Name becomes "<name>|<ID>".
  void ReadUser(RUserSettings& out, std::string_view name, int domainId) const override;
  void ReadUserGroups(std::vector<std::string>& names, int domainId, std::string_view name) const override;
  void ReadGroup(RGroupSettings& out, std::string_view name, int domainId) const override;

  // Writes the list entry and the whole section of in.Name (the plain name).
  // An existing account keeps the entry number of oldName; a rename that
  // changes only letter case is allowed. False, with nothing written, for a
  // name the store cannot hold, a new name already listed, or an existing
  // account whose oldName is not listed; false also when a write failed.
  [[nodiscard]] bool WriteUser(const RUserSettings& in, std::string_view oldName, bool isNew,
                               int domainId) const override;
  [[nodiscard]] bool WriteGroup(const RGroupSettings& in, std::string_view oldName, bool isNew,
                                int domainId) const override;
  // Removes the list entry (later entries move down one number) and the
  // section, the section also when the name is not listed.
  [[nodiscard]] bool DeleteUser(std::string_view name, int domainId) const override;
  [[nodiscard]] bool DeleteGroup(std::string_view name, int domainId) const override;

  // Single-key writes of a listed account; false when it is not listed.
  // A new password also drops the one-time-password state.
  [[nodiscard]] bool SetUserValue(UserValue which, std::string_view value, std::string_view name,
                                  int domainId) const override;
  [[nodiscard]] bool SetUserEnable(bool enabled, std::string_view name, int domainId) const override;
  // Puts a deny rule for address first among the account's IP rules.
  [[nodiscard]] bool SetUserBlockIP(std::string_view address, std::string_view name,
                                    int domainId) const override;

 private:
  // Adds the list entry's changes; false, with nothing added, when the
  // entry may not be written.
  [[nodiscard]] bool WriteListEntry(RIniChanges& changes, std::string_view listName, std::string_view entry,
                                    std::string_view name, std::string_view oldName, bool isNew,
                                    int domainId) const;
  void RemoveListEntry(RIniChanges& changes, std::string_view listName, std::string_view name,
                       int domainId) const;
  // The list scan behind ReadUserList and RetireExpiredUsers; names and
  // enabled (both or neither) receive the accounts that stay.
  void ScanUserList(std::vector<std::string>* names, std::vector<bool>* enabled, int domainId) const;
  // The names of the domain's list listName ("User" or "Group") in the
  // file's current version; valid until the next call.
  const RIniNameIndex& Names(std::string_view listName, int domainId) const;

  const RIniFile& file_;
  Clock now_;
  StoreLog log_;
  AccountDeleter deleteExpired_;
};
