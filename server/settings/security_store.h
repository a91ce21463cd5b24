// What the security layer asks of the settings and account store.
//
// A narrow interface so that the security layer does not depend on the
// store's whole hub; the settings hub (RSetupManager) implements it, tests
// a fake. Every call runs on the server thread. A lookup may
// call back into the security layer (an expired account deleted by the
// store flushes the security layer's cache), so callers keep no position
// in their own containers across these calls.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "server/settings/domain_info.h"
#include "server/settings/domain_settings.h"
#include "server/settings/group_settings.h"
#include "server/settings/server_settings.h"
#include "server/settings/user_settings.h"

class SecurityStore {
 public:
  virtual ~SecurityStore() = default;

  virtual const RServerSettings& serverSettings() const = 0;
  // Every domain ID in list order, the local administration domain (0)
  // included.
  virtual void GetDomainIds(std::vector<int>& ids) const = 0;
  virtual bool GetDomainInfo(RDomainInfo& out, int id) const = 0;
  virtual bool LoadDomainSettings(RDomainSettings& settings, int domainId) = 0;

  // Fills user (or, when user is null, group) through the store's account
  // cache; the record's CacheStamp says until when it may be kept. False
  // for a missing or expired account.
  virtual bool LookupAccount(RUserSettings* user, RGroupSettings* group, std::string_view name,
                             int domainId) = 0;
  virtual void GetUserGroups(std::vector<std::string>& names, int domainId,
                             std::string_view userName) = 0;

  // Writers; false when nothing was stored.
  virtual bool SetUserPassword(std::string_view stored, std::string_view name, int domainId) = 0;
  virtual bool SetUserSKEYState(std::string_view state, std::string_view name, int domainId) = 0;
  virtual bool SetUserRatioCredit(float credit, std::string_view name, int domainId) = 0;
  virtual bool SetUserQuotaUsed(std::int64_t used, std::string_view name, int domainId) = 0;
};
