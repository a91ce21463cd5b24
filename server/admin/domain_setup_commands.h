// GETDOMAINSETUP and SETDOMAINSETUP: a domain's own settings (reply texts,
// passive address, message files, log switches and file, limits, switches,
// rotation and the four lists of ratio-free files, IP rules, virtual paths
// and links), read and changed by key.
//
// Both use the same 52 keys in one order, built from the settings stores'
// own key tables. SETDOMAINSETUP starts from the stored settings, takes
// what the request names (the four lists start empty: a list is whatever
// lines the request carries), checks every value, and has the hub store
// and apply the settings at once. A Domain administrator changes only its
// own domain, and a path it sets (message files, log file, virtual-path
// folders, link targets) must lie in that domain's folders.
//
// Handlers of the command table; server thread only.
#pragma once

#include "server/admin/admin_commands.h"

void GetDomainSetup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                    RAdminReply& reply);
void SetDomainSetup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                    RAdminReply& reply);
