// GETSERVERSETUP and SETSERVERSETUP: the server-wide settings and the
// subject of the server's TLS certificate, read and changed by key.
//
// Both use the same 36 keys: 13 switches, 15 numbers, DirListMask, then
// the seven certificate subject keys, which GETSERVERSETUP leaves out when
// the certificate cannot be read. SETSERVERSETUP takes any of them in any
// order (the later of two equal keys wins, unknown keys are skipped),
// checks every value before it changes anything, makes a new certificate
// only when the subject is complete and differs from the current one, and
// has the hub store and apply the settings at once. Security changes only
// from the local administration domain.
//
// Handlers of the command table; server thread only.
#pragma once

#include "server/admin/admin_commands.h"

void GetServerSetup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                    RAdminReply& reply);
void SetServerSetup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                    RAdminReply& reply);
