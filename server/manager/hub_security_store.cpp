// The settings hub seen through the security layer's store interface.
#include "server/manager/hub_security_store.h"

#include "server/settings/setup_manager.h"

// Passes each call straight to the settings hub and returns the hub's answer unchanged. Nothing is
// cached or checked here, so results, failures and side effects are the hub's own. hub_ is
// dereferenced without a test and must be set before the first call.
const RServerSettings& RHubSecurityStore::serverSettings() const { return hub_->serverSettings(); }
void RHubSecurityStore::GetDomainIds(std::vector<int>& ids) const { hub_->GetDomainIds(ids); }
bool RHubSecurityStore::GetDomainInfo(RDomainInfo& out, int id) const { return hub_->GetDomainInfo(out, id); }

bool RHubSecurityStore::LoadDomainSettings(RDomainSettings& settings, int domainId) {
  return hub_->LoadDomainSettings(settings, domainId);
}

// Both pointers go through as given, null included, so the hub decides which kind of account to
// look up.
bool RHubSecurityStore::LookupAccount(RUserSettings* user, RGroupSettings* group, std::string_view name,
                                      int domainId) {
  return hub_->LookupAccount(user, group, name, domainId);
}

// The domain id comes before the user name here, the reverse of LookupAccount and the setters.
void RHubSecurityStore::GetUserGroups(std::vector<std::string>& names, int domainId, std::string_view userName) {
  hub_->GetUserGroups(names, domainId, userName);
}

// The text is handed on exactly as received; no hashing or encoding happens at this level.
bool RHubSecurityStore::SetUserPassword(std::string_view stored, std::string_view name, int domainId) {
  return hub_->SetUserPassword(stored, name, domainId);
}

bool RHubSecurityStore::SetUserSKEYState(std::string_view state, std::string_view name, int domainId) {
  return hub_->SetUserSKEYState(state, name, domainId);
}

bool RHubSecurityStore::SetUserRatioCredit(float credit, std::string_view name, int domainId) {
  return hub_->SetUserRatioCredit(credit, name, domainId);
}

bool RHubSecurityStore::SetUserQuotaUsed(std::int64_t used, std::string_view name, int domainId) {
  return hub_->SetUserQuotaUsed(used, name, domainId);
}
