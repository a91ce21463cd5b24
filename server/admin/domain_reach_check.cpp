#include "server/admin/domain_reach_check.h"

#include <memory>

#include "server/admin/admin_error.h"
#include "server/settings/domain_reach.h"
#include "server/settings/setup_manager.h"

void RequireInDomainReach(RSetupManager& hub, int domainId, const std::vector<RReachPath>& paths,
                          const std::vector<std::string>& gained) {
  if (paths.empty()) return;
  const std::shared_ptr<const RDomainReach> reach = hub.DomainReach(domainId);
  if (!reach) throw RAdminReachPending{domainId};
  // Apart from the domain's: held by either is held by the union.
  RDomainReach own;
  own.AddAccount(gained);
  for (const RReachPath& p : paths) {
    if (reach->Holds(p.path) || own.Holds(p.path)) continue;
    throw RFTPException(kAdminAccessDenied, "550 " + std::string(p.key) + " is outside the domain's folders");
  }
}
