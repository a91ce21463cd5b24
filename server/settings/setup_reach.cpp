// RSetupManager: each domain's reach.
#include <memory>

#include "server/settings/domain_reach.h"
#include "server/settings/setup_manager.h"

std::shared_ptr<const RDomainReach> RSetupManager::DomainReach(int domainId) {
  auto reach = std::make_shared<RDomainReach>();
  std::vector<std::string> names;
  std::vector<bool> enabled;
  GetUserList(names, enabled, domainId);
  for (const std::string& name : names) {
    RUserSettings user;
    if (!LookupAccount(&user, nullptr, name, domainId)) continue;
    for (const std::string& rule : user.Access) reach->AddRule(rule);
  }
  GetGroupList(names, domainId);
  for (const std::string& name : names) {
    RGroupSettings group;
    if (!LookupAccount(nullptr, &group, name, domainId)) continue;
    for (const std::string& rule : group.Access) reach->AddRule(rule);
  }
  return reach;
}
