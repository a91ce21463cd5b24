// The settings hub as the security layer's store, and the wiring between
// the two.
//
// Server thread only.
//
//   RFTPSSecurity::Options options;
//   options.store = CurrentSecurityStore;   // null while no hub exists
//   auto security = std::make_unique<RFTPSSecurity>(std::move(options));
//   ConnectSecurityToHub(hub);              // account changes flush its cache
#pragma once

#include "server/manager/security_store.h"

class RSetupManager;

class RHubSecurityStore final : public SecurityStore {
 public:
  // hub outlives this object.
  explicit RHubSecurityStore(RSetupManager& hub) : hub_(&hub) {}

  bool SecurityReloadPending() const override;
  void ClearSecurityReloadPending() override;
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

// The store of the live hub, or null while none exists.
SecurityStore* CurrentSecurityStore();

// Lets the hub empty the live security layer's account cache after it
// changed accounts or groups.
void ConnectSecurityToHub(RSetupManager& hub);
