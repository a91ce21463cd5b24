// GETGROUPSETUP and SETGROUPSETUP: a group's IP rules, access rules and
// note lines, read and written with one key set.
//
// GETGROUPSETUP answers the three lists in stored order and last the group
// name as the request spelled it. SETGROUPSETUP replaces the three lists,
// creates the group when none has the present name and renames it when the
// name changes, a new or renamed group taking a free name. A Domain or
// Group administrator's new rules are cut to the rights it holds itself; a
// Group administrator changes only its own groups and neither creates nor
// renames one. Every check comes before the one write, and a write that
// fails is no success.
//
// Handlers of the command table; server thread only.
#pragma once

#include "server/admin/admin_commands.h"

void GetGroupSetup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                   RAdminReply& reply);
void SetGroupSetup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                   RAdminReply& reply);
