// GETUSERSETUP and SETUSERSETUP: every setting of one account, read and
// written with one key set.
//
// GETUSERSETUP answers the account's keys in a fixed order, then the access
// and IP rules it takes from each of its groups, then the domain's
// EncryptPasswords; a stored plain password goes only to System
// administrators, everyone else sees "<<Encrypted>>". SETUSERSETUP builds
// the whole account from the stored one (or a new one) and the request:
// the lists are replaced, a new password is stored in the domain's form,
// a new or renamed account takes a free name, and a Domain or Group
// administrator's changes stay within its own rights and level. It
// answers with the stored name and groups; every check comes before the
// one write, and a write that fails is no success.
//
// Handlers of the command table; server thread only.
#pragma once

#include "server/admin/admin_commands.h"

void GetUserSetup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                  RAdminReply& reply);
void SetUserSetup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                  RAdminReply& reply);
