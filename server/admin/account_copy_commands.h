// COPYUSER, DELETEUSER, COPYGROUP and DELETEGROUP: accounts and groups
// made from another under a free name, and removed.
//
// A copy keeps everything of its source, the stored password included, and
// takes the wanted name or, when that is held, the name with the first free
// number after it; a Group administrator's copy keeps only the groups the
// administrator is in. Accounts beyond a Domain or Group administrator's
// level are neither copied nor deleted by it; Group administrators neither
// copy nor delete groups. Deleting a group leaves the accounts that name
// it as they are. A store write that fails is no success.
//
// Handlers of the command table; server thread only.
#pragma once

#include "server/admin/admin_commands.h"

void CopyUser(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller, RAdminReply& reply);
void DeleteUser(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                RAdminReply& reply);
void CopyGroup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
               RAdminReply& reply);
void DeleteGroup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                 RAdminReply& reply);
