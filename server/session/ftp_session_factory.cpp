/*
 * Builds the FTP sessions, which share one set of options and one data-socket registry by
 * reference, and passes data events to that registry by socket id.
 */
#include "server/session/ftp_session_factory.h"

#include <utility>

#include "server/session/ftps_com_interp.h"

std::unique_ptr<RManagedSession> RFtpSessionFactory::Create(std::unique_ptr<RWinSocket> control,
                                                           RSessionHost& host, const RDomainSwitches& domain) {
  return std::make_unique<RFTPSComInterp>(std::move(control), &host, options_, dataSockets_, domain);
}

void RFtpSessionFactory::DispatchDataEvent(std::uint32_t socketId, std::uint8_t event, std::uint8_t code) {
  dataSockets_.Dispatch(socketId, event, code);
}
