#include "server/session/ftp_session_factory.h"

#include <utility>

#include "server/session/ftps_com_interp.h"

std::unique_ptr<RManagedSession> RFtpSessionFactory::Create(std::unique_ptr<RWinSocket> control,
                                                           RSessionHost& host, const RSessionArgs& a) {
  RSessionDomainSwitches d;
  d.domainOnline = a.Online;
  d.domainID = a.DomainID;
  d.dirChangeMesFile = a.DirChangeMesFile;
  d.dirChangeMesFile2 = a.DirChangeMesFile2;
  d.passiveAddress = a.PassiveIP;
  d.maxUsers = a.MaxUsers;
  d.ipNameLogging = a.ResolveNames;
  d.enablePassive = a.PassiveEnabled;
  d.mdtmCanChange = a.MDTMCanChange;
  d.mdtmFutureAllowed = a.MDTMFutureAllowed;
  d.urlDecode = a.URLDecode;
  d.nlstListDirs = a.NLSTListDirs;
  d.autoHomedir = a.AutoHomedir;
  d.sslOption = a.SSLOption;
  return std::make_unique<RFTPSComInterp>(std::move(control), &host, options_, d);
}

void RFtpSessionFactory::DispatchDataEvent(std::uint32_t socketId, std::uint8_t event, std::uint8_t code) {
  DispatchDataSocketEvent(socketId, event, code);
}
