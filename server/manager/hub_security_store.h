// RHubSecurityStore: the settings hub as the security layer's store.
//
// Owned by the daemon's composition root beside the hub it reads; the hub
// outlives it. Server thread only.
#pragma once

#include "server/manager/security_store.h"

class RSetupManager;

class RHubSecurityStore final : public SecurityStore {
 public:
  // hub outlives this object.
  explicit RHubSecurityStore(RSetupManager& hub) : hub_(&hub) {}

  const RServerSettings& serverSettings() const override;
  void GetDomainIds(std::vector<int>& ids) const override;
  bool GetDomainInfo(RDomainInfo& out, int id) const override;
  bool LoadDomainSettings(RDomainSettings& settings, int domainId) override;
  bool LookupAccount(RUserSettings* user, RGroupSettings* group, std::string_view name, int domainId) override;
  void GetUserGroups(std::vector<std::string>& names, int domainId, std::string_view userName) override;
  bool SetUserPassword(std::string_view stored, std::string_view name, int domainId) override;
  bool SetUserSKEYState(std::string_view state, std::string_view name, int domainId) override;
  bool SetUserRatioCredit(float credit, std::string_view name, int domainId) override;
  bool SetUserQuotaUsed(std::int64_t used, std::string_view name, int domainId) override;

 private:
  RSetupManager* hub_;
};
