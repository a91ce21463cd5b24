#include "server/admin/domain_reach_check.h"

#include <memory>

#include "server/admin/admin_error.h"
#include "server/settings/domain_reach.h"
#include "server/settings/setup_manager.h"

void RequireInDomainReach(RSetupManager& hub, int domainId, const std::vector<RReachPath>& paths) {
  if (paths.empty()) return;
  const std::shared_ptr<const RDomainReach> reach = hub.DomainReach(domainId);
  if (!reach) throw RAdminReachPending{domainId};
  for (const RReachPath& p : paths) {
    if (reach->Holds(p.path)) continue;
    throw RFTPException(kAdminAccessDenied, "550 " + std::string(p.key) + " is outside the domain's folders");
  }
}
