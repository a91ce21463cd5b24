/*
 * Holds the two registered factories and passes each create call on to its own.
 */
#include "server/runtime/connection_manager_port.h"

namespace {
ConnectionManagerFactory g_manager = nullptr;
SecurityLayerFactory g_security = nullptr;
}  // namespace

// Replaces both together; a null argument unregisters that factory, and its create call then
// returns null.
void SetServerCoreFactories(ConnectionManagerFactory manager, SecurityLayerFactory security) {
  g_manager = manager;
  g_security = security;
}

std::unique_ptr<RConnectionManagerPort> CreateConnectionManager(plat::HWND owner) {
  return g_manager == nullptr ? nullptr : g_manager(owner);
}

std::unique_ptr<RSecurityLayerPort> CreateSecurityLayer() {
  return g_security == nullptr ? nullptr : g_security();
}
