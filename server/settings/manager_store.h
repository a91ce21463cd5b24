// What the connection manager asks of the settings and account store.
//
// A narrow interface so that the manager does not depend on the store's
// whole hub; the settings hub (RSetupManager) implements it, tests a fake.
// Every call runs on the server thread.
#pragma once

#include <string>
#include <vector>

#include "server/settings/domain_info.h"
#include "server/settings/domain_settings.h"
#include "server/settings/server_settings.h"

class RManagerStore {
 public:
  virtual ~RManagerStore() = default;

  virtual const RServerSettings& serverSettings() const = 0;
  // Every domain ID in list order, the local administration domain (0)
  // included.
  virtual void GetDomainIds(std::vector<int>& ids) const = 0;
  virtual bool GetDomainInfo(RDomainInfo& out, int id) const = 0;
  virtual bool LoadDomainSettings(RDomainSettings& settings, int domainId) = 0;
  virtual bool IsDomainOnline(int id) const = 0;
  virtual bool GetDynamicAddress(std::string& out, int id) const = 0;
  // Tells the administration sessions a domain's online state.
  virtual void BroadcastDomainStatus(int id) = 0;
};
