// Users and groups of registry domains: below the domain's key, one value
// per account in "UserList" ("<enabled>|<expiry>") and "GroupList" (empty),
// and the settings of each in "UserSettings\<name>" or
// "GroupSettings\<name>".
//
// Keeps no state: every call opens the keys again (the hub's account cache
// sits above it). The hub's account store of registry domains; server
// thread. Names match without regard to case, as the registry's names do.
// A name the store cannot hold (one that would nest or escape a key, or
// make a key path too long) is never used in a path: it reads as absent
// and writing it fails.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/settings/account_store.h"
#include "server/settings/group_settings.h"
#include "server/settings/store_log.h"
#include "server/settings/user_settings.h"

// "<Domains key>\<ID>\UserSettings\<name>"; nothing for a name that cannot
// be a key of its own or would make the path too long.
std::optional<std::string> RegUserPath(int domainId, std::string_view name);
std::optional<std::string> RegGroupPath(int domainId, std::string_view name);

class RRegAccounts final : public RAccountStore {
 public:
  // Seconds since 1970.
  using Clock = std::function<std::int64_t()>;
  // Deletes an expired account the way the hub deletes any account (counts,
  // cache, security layer); true when it is gone.
  using AccountDeleter = std::function<bool(const std::string& name, int domainId)>;

  // Without a deleter, expired accounts are removed with DeleteUser alone.
  RRegAccounts(Clock now, StoreLog log, AccountDeleter deleteExpired = nullptr);

  // Fills names and their enabled flags in stored order. Accounts whose list
  // value has expired are left out, then deleted, each with a log line.
  void ReadUserList(std::vector<std::string>& names, std::vector<bool>& enabled, int domainId) const override;
  void ReadGroupList(std::vector<std::string>& names, int domainId) const override;
  // True when the list holds a text value of that name.
  bool UserExists(std::string_view name, int domainId) const override;
  bool GroupExists(std::string_view name, int domainId) const override;

  // Fill every stored field; the name field is left as the caller set it.
  void ReadUser(RUserSettings& out, std::string_view name, int domainId) const override;
  void ReadUserGroups(std::vector<std::string>& names, int domainId, std::string_view name) const override;
  void ReadGroup(RGroupSettings& out, std::string_view name, int domainId) const override;

  // Writes the list value and the settings key of in.Name (the plain name),
  // the key from nothing, so values equal to their defaults are simply
  // absent. An existing account named oldName may be renamed, also in letter
  // case only. False, with nothing written, for a name the store cannot hold,
  // a value too long to read back, a new name already listed, a rename onto
  // another listed name or an existing account whose oldName is not listed;
  // false also when a write failed.
  [[nodiscard]] bool WriteUser(const RUserSettings& in, std::string_view oldName, bool isNew,
                               int domainId) const override;
  [[nodiscard]] bool WriteGroup(const RGroupSettings& in, std::string_view oldName, bool isNew,
                                int domainId) const override;
  // Deletes the list value and the settings key; false when the list key
  // cannot be opened or a delete failed.
  [[nodiscard]] bool DeleteUser(std::string_view name, int domainId) const override;
  [[nodiscard]] bool DeleteGroup(std::string_view name, int domainId) const override;

  // Single-value writes to an existing settings key; false when there is none.
  // A new password also drops the one-time-password state; an empty value
  // other than the password is deleted.
  [[nodiscard]] bool SetUserValue(UserValue which, std::string_view value, std::string_view name,
                                  int domainId) const override;
  // Changes the account and its list value alike.
  [[nodiscard]] bool SetUserEnable(bool enabled, std::string_view name, int domainId) const override;
  // Puts a deny rule for address first among the account's IP rules.
  [[nodiscard]] bool SetUserBlockIP(std::string_view address, std::string_view name,
                                    int domainId) const override;

 private:
  Clock now_;
  StoreLog log_;
  AccountDeleter deleteExpired_;
};
