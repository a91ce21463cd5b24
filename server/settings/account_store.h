// One back-end's account operations behind one interface, so that the hub
// picks the store by a domain's storage kind once instead of at every
// call: the settings file (RIniAccounts) and the registry (RRegAccounts)
// implement it. Moving a domain between storage kinds also sees the ODBC
// store (RODBCStore) through it.
//
// Owned by the settings hub; server thread only. Writers answer false when
// nothing or not everything was stored.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/settings/group_settings.h"
#include "server/settings/user_settings.h"

class RODBCStore;

class RAccountStore {
 public:
  virtual ~RAccountStore() = default;

  virtual void ReadUserList(std::vector<std::string>& names, std::vector<bool>& enabled, int domainId) const = 0;
  virtual void ReadGroupList(std::vector<std::string>& names, int domainId) const = 0;
  virtual bool UserExists(std::string_view name, int domainId) const = 0;
  virtual bool GroupExists(std::string_view name, int domainId) const = 0;
  virtual void ReadUser(RUserSettings& out, std::string_view name, int domainId) const = 0;
  virtual void ReadUserGroups(std::vector<std::string>& names, int domainId, std::string_view name) const = 0;
  virtual void ReadGroup(RGroupSettings& out, std::string_view name, int domainId) const = 0;

  [[nodiscard]] virtual bool WriteUser(const RUserSettings& in, std::string_view oldName, bool isNew,
                                       int domainId) const = 0;
  [[nodiscard]] virtual bool WriteGroup(const RGroupSettings& in, std::string_view oldName, bool isNew,
                                        int domainId) const = 0;
  [[nodiscard]] virtual bool DeleteUser(std::string_view name, int domainId) const = 0;
  [[nodiscard]] virtual bool DeleteGroup(std::string_view name, int domainId) const = 0;

  // The single stored values of an account.
  enum class UserValue { Password, Ratios, DiskQuota, SKEYState };
  // The key or value name one is stored under, in the file and the registry
  // alike.
  static std::string_view StoredName(UserValue which);
  [[nodiscard]] virtual bool SetUserValue(UserValue which, std::string_view value, std::string_view name,
                                          int domainId) const = 0;
  [[nodiscard]] virtual bool SetUserEnable(bool enabled, std::string_view name, int domainId) const = 0;
  [[nodiscard]] virtual bool SetUserBlockIP(std::string_view address, std::string_view name,
                                            int domainId) const = 0;

  // Whether a read since the last call could not reach the store (and so
  // answered nothing); clears the mark. The files never fail that way.
  virtual bool TakeReadFailure() const { return false; }
};

// The ODBC store for a move; backend outlives the returned store. Whole
// records, enabling, blocking and the one-time-password state; the ratio
// and quota texts of the file stores are not taken (false).
std::unique_ptr<RAccountStore> MakeAccountStore(RODBCStore& backend);
