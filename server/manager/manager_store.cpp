/*
 * Hands each call straight to the settings hub without caching or checking anything, so results
 * and failures are the hub's own.
 */
#include "server/manager/manager_store.h"

#include "server/settings/setup_manager.h"

const RServerSettings& RHubManagerStore::serverSettings() const { return hub_->serverSettings(); }
void RHubManagerStore::GetDomainIds(std::vector<int>& ids) const { hub_->GetDomainIds(ids); }
bool RHubManagerStore::GetDomainInfo(RDomainInfo& out, int id) const { return hub_->GetDomainInfo(out, id); }
bool RHubManagerStore::LoadDomainSettings(RDomainSettings& settings, int domainId) {
  return hub_->LoadDomainSettings(settings, domainId);
}
bool RHubManagerStore::IsDomainOnline(int id) const { return hub_->IsDomainOnline(id); }
bool RHubManagerStore::GetDynamicAddress(std::string& out, int id) const {
  return hub_->GetDynamicAddress(out, id);
}
// Unlike the calls above, this one goes to the fanout object obtained from the hub, not to the hub
// itself.
void RHubManagerStore::BroadcastDomainStatus(int id) { hub_->fanout().BroadcastDomainStatus(id); }
