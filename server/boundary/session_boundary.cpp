/*
 * Keeps one process-wide pointer to the security service made last; a service that is destroyed
 * clears it only if it still points there, so a newer one stays registered.
 */
#include "server/boundary/session_boundary.h"

namespace {

RSecurityService* g_security = nullptr;

}  // namespace

RSecurityService* RSecurityService::Instance() { return g_security; }

RSecurityService::RSecurityService() { g_security = this; }

RSecurityService::~RSecurityService() {
  if (g_security == this) g_security = nullptr;
}

RSecurityService::PathRuleTest RSecurityService::RuleTest(std::string_view, int, std::uint32_t, bool) { return {}; }
void RSecurityService::HandlePathRequest(RSecRequestStr& request, RPathTaken) { HandleRequest(request); }
