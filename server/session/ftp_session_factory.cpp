#include "server/session/ftp_session_factory.h"

#include <utility>

#include "server/session/ftps_com_interp.h"

namespace {

class RFtpSessionLink final : public RManagedSession {
 public:
  RFtpSessionLink(std::unique_ptr<RWinSocket> control, RSessionHost& host, const RSessionOptions& options,
                  const RSessionDomainSwitches& domain)
      : session_(std::move(control), &host, options, domain) {}

  void Describe(RSessionView& out) const override {
    auto& s = const_cast<RFTPSComInterp&>(session_);
    out = RSessionView{};
    out.SessionNumber = s.sessionNumber();
    out.DomainID = s.domainID();
    out.LocalPort = s.localPort();
    out.ConnectTime = s.connectTime();
    out.LastCommand = s.lastCommand();
    out.ClientIP = s.clientAddress();
    out.LocalIP = s.localAddress();
    out.LoggedIn = s.loggedIn();
    out.UserName = s.userName();
    out.Maintenance = s.inMaintenance();
    out.TransferState = s.transferState();
    out.TransferFile = s.transferRealPath();
    out.UploadMs = s.uploadTimeMs();
    out.DownloadMs = s.downloadTimeMs();
    out.TransferBytes = static_cast<std::int64_t>(s.transferBytes());
    out.FileSize = s.transferFileSize();
    out.BlockBytes = static_cast<std::int32_t>(s.blockBytes());
    out.ResumeOffset = s.appliedOffset();
    out.ClientSoftware = s.clientSoftware();
    out.BytesUploaded = s.bytesUploaded();
    out.BytesDownloaded = s.bytesDownloaded();
    out.FilesUploaded = s.filesUploaded();
    out.FilesDownloaded = s.filesDownloaded();
    out.CurrentSpeed = s.currentRate();
    out.ControlSocket = &s.controlSocket();
    out.DataSocket = s.dataSocket();
  }
  void SetSpy(bool on) override { session_.set_spy(on); }
  void OnControlEvent(std::uint32_t socketId, std::uint8_t event, std::uint8_t code) override {
    session_.OnControlEvent(socketId, event, code);
  }
  void AcceptPassive(std::unique_ptr<RWinSocket> socket) override { session_.AcceptPassive(std::move(socket)); }
  void ContinueAfterHook(std::uint32_t sessionNumber, plat::LPARAM) override {
    session_.ContinueAfterHook(sessionNumber);
  }
  void AbortTransfer(int errorCode, bool byAdministrator) override {
    session_.AbortTransfer(static_cast<std::uint8_t>(errorCode), byAdministrator);
  }
  void Kick(const std::string& note) override { session_.Kick(note); }
  void SendSysOpMessage(const std::string& text) override { session_.SendSysOpMessage(text); }
  void GetSpyLog(std::vector<std::string>& lines) override { session_.GetSpyLog(lines); }
  void GetTransferList(std::vector<XferStruc>& list) override { list = session_.GetTransferList(); }
  std::string GetClientName() override { return session_.GetClientName(); }
  std::uint32_t GetIdleCount() override { return session_.GetIdleCount(); }
  int GetRatioMode() override { return session_.ratios().enabled() ? session_.ratios().kind() : 0; }
  bool HasQuota() override { return session_.quota().enabled(); }
  double GetRatioCredit() override { return session_.ratios().enabled() ? session_.ratios().GetCredit() : 0; }
  double GetQuotaUsedMB() override { return static_cast<double>(session_.quota().GetUsed()) / (1024.0 * 1024.0); }
  double GetQuotaMaxMB() override { return static_cast<double>(session_.quota().GetMax()) / (1024.0 * 1024.0); }

 private:
  RFTPSComInterp session_;
};

}  // namespace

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
  return std::make_unique<RFtpSessionLink>(std::move(control), host, options_, d);
}

void RFtpSessionFactory::DispatchDataEvent(std::uint32_t socketId, std::uint8_t event, std::uint8_t code) {
  DispatchDataSocketEvent(socketId, event, code);
}
