/*
 * Defines two process-wide flags for pending reloads, both false at start.
 */
#include "server/settings/hub_hooks.h"

bool ManagerReloadPending = false;
bool SecurityReloadPending = false;
