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
#include <optional>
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

  // The running figures a session changed in the caller's cached account:
  // change is what it booked, total what that account holds after it
  // (quota used held at 0 or more). A store that several servers share
  // (ODBC) books the change; the others, each owned by one server, store
  // the total. The answer is the figure as stored afterwards, for the
  // caller's cache; nothing when nothing was stored or the account keeps
  // no such figure.
  virtual std::optional<float> SetUserRatioCredit(float change, float total, std::string_view name,
                                                  int domainId) = 0;
  virtual std::optional<std::int64_t> SetUserQuotaUsed(std::int64_t change, std::int64_t total,
                                                       std::string_view name, int domainId) = 0;

  // The one-time-password state moves on from the state the caller read
  // (expected): kStored; kChanged when another server moved it on first,
  // current then holding the stored state; kFailed when nothing could be
  // stored. Stores owned by one server store the state whatever they hold.
  enum class StateWrite { kStored, kChanged, kFailed };
  virtual StateWrite ReplaceUserSKEYState(std::string_view state, std::string_view expected, std::string_view name,
                                          int domainId, std::string& current) = 0;
};
