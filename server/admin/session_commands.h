// The commands on connected sessions:
//
// GETUSERINFO lists the sessions the administrator may see (System and
// ReadOnly: all; Domain: the own domain's; Group: the own domain's whose
// account shares a group), never those of the local administration
// domain; IP and PortNo name one domain. One line per session,
// "200-Info=" and 31 '|'-joined fields, or "200 No users".
//
// KICKUSER ends the session with number ID, with a "416 <Note>" line to
// its client when a Note is given, and with Type can also block an
// address on the server's block list for Time minutes (Block, IPMask a
// client address), put a deny rule for the pattern IPMask ahead of an
// account's IP rules (BanIP) or disable an account (Disable); the account
// is User, else the session's. ReadOnly administrators may not use it;
// Domain and Group administrators may act only on sessions and accounts
// they see, and never on a System administrator's. Everything is checked
// before anything is done.
//
// GETBANINFO lists the block list for System administrators:
// "200-Info=<address>|<seconds left>|<refused connections>" per entry, or
// "200 No banned IPs".
//
// SENDMESSAGE sends Line to the client of session ID, or of every session
// the administrator sees when ID is absent or not above 0, as
// "214 Message from SysOp: <Line>". Sessions in maintenance mode are left
// out: a reply line of their own would end an administration reply early.
//
// Handlers of the command table; server thread only.
#pragma once

#include "server/admin/admin_commands.h"

void GetUserInfo(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                 RAdminReply& reply);
void KickUser(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
              RAdminReply& reply);
void GetBanInfo(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                RAdminReply& reply);
void SendMessageToUser(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                       RAdminReply& reply);
