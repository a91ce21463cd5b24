// RSetupManager: each domain's reach.
#include "server/settings/reach_keeper.h"
#include "server/settings/setup_manager.h"

// Passes the lookup to reaches_, which must be set; callers share a read-only result.
std::shared_ptr<const RDomainReach> RSetupManager::DomainReach(int domainId) { return reaches_->Reach(domainId); }
