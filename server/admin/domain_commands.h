// GETDOMAINLIST, GETDOMAIN, SETDOMAIN and DELETEDOMAIN: the server's
// domains and their records (name, listening address and port, storage
// kind, SSL mode, dynamic DNS, ODBC coupling and SQL templates).
//
// GETDOMAINLIST shows one line per domain the administrator may see.
// GETDOMAIN reads one record, named by IP and PortNo or by Domain (its
// name); the ODBC password goes to System administrators only. SETDOMAIN
// (System only) creates a domain or changes one named by the ID inside its
// Domain record; a changed storage kind moves the domain's settings and
// accounts to the new store. DELETEDOMAIN (System only) removes a domain
// and ends its sessions. Every test runs before the first change; a store
// that fails to write is answered with a failure line, never with success.
// The running server takes up every change through the hub: listeners
// open, move and close at the connection manager's next tick.
//
// Handlers of the command table; server thread only.
#pragma once

#include "server/admin/admin_commands.h"

void GetDomainList(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                   RAdminReply& reply);
void GetDomain(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
               RAdminReply& reply);
void SetDomain(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
               RAdminReply& reply);
void DeleteDomain(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                  RAdminReply& reply);
