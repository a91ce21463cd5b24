/*
 * Turns the hub's answers about a domain's reach into exceptions; returning normally means the
 * request may go on. Both functions throw RAdminReachPending while an answer is not ready, so
 * callers should run them before changing anything.
 */
#include "server/admin/domain_reach_check.h"

#include <memory>

#include "server/admin/admin_error.h"
#include "server/settings/reach_keeper.h"
#include "server/settings/setup_manager.h"

void RequireInDomainReach(RSetupManager& hub, int domainId, const std::vector<RReachPath>& paths) {
  // Leaves before the hub is asked, so a request without paths never has to wait.
  if (paths.empty()) return;
  const std::shared_ptr<const RDomainReach> reach = hub.DomainReach(domainId);
  if (!reach) throw RAdminReachPending{domainId};
  for (const RReachPath& p : paths) {
    const std::string key(p.key);
    if (!reach->Holds(p.path)) {
      throw RFTPException(kAdminAccessDenied, "550 " + key + " is outside the domain's folders");
    }
    // The general reach has already settled this right; only kRead and kWrite need the second,
    // narrower reach.
    if (p.right == RReachRight::kReadOrList) continue;
    const std::shared_ptr<const RDomainReach> right = hub.DomainReach(domainId, p.right);
    // The narrower reach can be pending even though the general one was ready.
    if (!right) throw RAdminReachPending{domainId};
    if (right->Holds(p.path)) continue;
    const char* done = p.right == RReachRight::kWrite ? "write" : "read";
    throw RFTPException(kAdminAccessDenied, "550 " + key + " is outside what the domain's accounts may " + done);
  }
}

void RequireNoWiderReach(RSetupManager& hub, int domainId, const RReachChange& change) {
  switch (hub.reaches().TestChange(domainId, change)) {
    case RReachVerdict::kPending: throw RAdminReachPending{domainId};
    case RReachVerdict::kOutside:
      throw RFTPException(kAdminAccessDenied, "550 The change reaches outside the domain's folders");
    case RReachVerdict::kInside: break;
  }
}
