// The commands by which an administrator watches the server as it runs:
//
// GETDOMAINLOG opens a virtual log screen on the domain named by IP and
// PortNo, seeded with the domain's recent lines from the hub's log ring,
// or polls the screen already open: each poll releases the next block of
// at most BlockSize lines (1 to 500; 50, or 256 on the local
// administration domain, when absent or out of range; fixed when the
// screen is made), Reset=1 renews the lease of 600 s, Restart=1 seeds the
// screen again and renews it, and an ID other than 0 becomes the number
// the DomainLog notifications carry. The local administration domain has
// no screen; Group administrators may use none, Domain administrators
// only their own domain's.
//
// GETUSERSPYLOG starts watching the session with number User: the session
// hands its command and reply lines to the administrator from then on, and
// what it has kept so far is pushed at once (SpyLog notifications carrying
// the view number ID). Domain and Group administrators may watch only the
// sessions they see in GETUSERINFO.
//
// Handlers of the command table; server thread only.
#pragma once

#include <cstdint>

#include "server/admin/admin_commands.h"

inline constexpr std::int32_t kMaxLogBlockSize = 500;
// The block size of a screen opened from the local administration domain.
inline constexpr std::int32_t kLocalLogBlockSize = 256;

void GetDomainLog(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                  RAdminReply& reply);
void GetUserSpyLog(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                   RAdminReply& reply);
