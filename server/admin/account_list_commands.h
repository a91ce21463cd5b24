// GETUSERLIST and GETGROUPLIST: the accounts and groups of one domain, in
// the store's order, as far as the administrator may see them.
//
// A Group administrator sees only its own groups and the accounts that
// share one of them; every other level sees all. An empty list answers one
// line of code 400.
//
// Handlers of the command table; server thread only.
#pragma once

#include "server/admin/admin_commands.h"

void GetUserList(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                 RAdminReply& reply);
void GetGroupList(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                  RAdminReply& reply);
