// The FTP session (RFTPSComInterp) as the connection manager holds it: the
// session kind the daemon's manager creates for every control connection.
//
// Server thread only.
#pragma once

#include <memory>

#include "server/manager/managed_session.h"

// A new FTP session over the accepted control socket, with the manager as
// its host.
std::unique_ptr<RManagedSession> MakeFtpSession(std::unique_ptr<RWinSocket> control, RFTPSManager& manager,
                                                const RSessionArgs& args);
// Data-socket events for the sessions' data connections.
void DispatchFtpDataEvent(std::uint32_t socketId, std::uint8_t event, std::uint8_t code);
