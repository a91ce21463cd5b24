/*
 * Turns the state of a live session into the records used to list and describe clients. A session
 * first writes a snapshot of itself into a view; the functions here then copy, mask or derive each
 * field from it. Passwords in the last command are hidden, a user name appears only after login,
 * and speeds and progress are worked out at the moment of asking.
 */
#include "server/manager/session_queries.h"

#include <strings.h>

#include "common/net/open_ssl.h"
#include "common/net/win_socket.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // The length test comes first because a string_view need not end in a NUL, and strncasecmp could
  // otherwise read past it.
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Relies on the numeric order of the states: everything from kXferDownload to kXferListing counts
// as a transfer.
bool InTransfer(std::uint8_t state) { return state >= kXferDownload && state <= kXferListing; }

// Average bytes per second over the time spent; the 5 keeps the divisor
// above 0.
std::int32_t Speed(std::int64_t bytes, std::uint32_t ms) {
  // 10,000 bytes in 995 ms give 10,000 / 1.0 = 10,000 a second; 0 ms divides by 0.005.
  return static_cast<std::int32_t>(static_cast<double>(bytes) / ((static_cast<double>(ms) + 5) * 0.001));
}

void FillTls(const RWinSocket* socket, RClientInfoStr& out) {
  const auto* tls = socket != nullptr && socket->tls_up() ? dynamic_cast<const ROpenSSL*>(socket->tls()) : nullptr;
  // Without TLS the fields keep the defaults that FillClientInfo has just set.
  if (tls == nullptr) return;
  out.Cipher = tls->GetCipherName();
  out.CipherBits = tls->GetCipherBits();
  out.TLS = true;
  out.TLSReused = tls->IsSessionReused();
}

}  // namespace

std::string MaskLastCommand(std::string_view command, std::string_view userName) {
  std::string masked(command);
  // "PASS secret" becomes "PASS xxxxx". Only a user named Anonymous, in any case, keeps the
  // argument visible; an empty name is masked as well.
  if (strcasecmp(std::string(userName).c_str(), "Anonymous") != 0 && StartsWithNoCase(masked, "PASS"))
    masked = masked.substr(0, 4) + " xxxxx";
  if (StartsWithNoCase(masked, "SITE PSWD")) masked = masked.substr(0, 9) + " xxxxx xxxxx";
  return masked;
}

void FillClientStr(std::uint32_t socketId, const RSessionView& view, RClientStr& out) {
  out.SocketID = socketId;
  out.SessionNumber = view.SessionNumber;
  out.DomainID = view.DomainID;
  out.LocalPort = view.LocalPort;
  out.LocalIP = view.LocalIP;
  out.UserName = view.LoggedIn ? view.UserName : std::string();
  out.Maintenance = view.Maintenance;
}

void FillClientInfo(RManagedSession& session, std::int64_t now, RClientInfoStr& out) {
  RSessionView v;
  session.Describe(v);
  // Clears whatever a reused record held, since the user, file, progress and TLS fields are set
  // only under conditions.
  out = RClientInfoStr{};
  out.SessionNumber = v.SessionNumber;
  out.DomainID = v.DomainID;
  out.LocalPort = v.LocalPort;
  out.LocalIP = v.LocalIP;
  if (v.LoggedIn) {
    out.UserName = v.UserName;
    out.CurrentDir = v.CurrentRealPath;
  }
  out.ClientIP = v.ClientIP;
  out.ClientName = session.GetClientName();
  // Uses the name in out, which is empty before login, so a PASS sent by someone who only claimed
  // to be Anonymous is masked too.
  out.LastCommand = MaskLastCommand(v.LastCommand, out.UserName);
  const std::uint8_t xfer = v.TransferState;
  if (xfer == 5 || xfer == 6 || xfer == 8 || xfer == 9) out.TransferFile = v.TransferFile;
  out.ClientSoftware = v.Maintenance ? kAdministratorSoftware : v.ClientSoftware;
  out.State = v.Maintenance ? kMaintenanceState : xfer;
  // The current block is added only to the direction that is running. The speeds below are worked
  // out from these sums, so the sums come first.
  out.BytesUploaded = v.BytesUploaded + (xfer == kXferUpload ? v.BlockBytes : 0);
  out.BytesDownloaded = v.BytesDownloaded + (xfer == kXferDownload ? v.BlockBytes : 0);
  out.TransferBytes = InTransfer(xfer) ? v.TransferBytes : 0;
  out.ConnectTime = static_cast<std::int32_t>(v.ConnectTime);
  out.ConnectedSeconds = static_cast<std::int32_t>(now - v.ConnectTime);
  out.Idle = static_cast<std::int32_t>(session.GetIdleCount());
  out.CurrentSpeed = v.CurrentSpeed;
  out.UploadSpeed = Speed(out.BytesUploaded, v.UploadMs);
  out.DownloadSpeed = Speed(out.BytesDownloaded, v.DownloadMs);
  // The 1 keeps the divisor above 0 for files under 100 bytes, at the price of a low figure for
  // small ones: 500 of 1,000 bytes give 500 / 11 = 45. The resume offset counts as done.
  if (xfer == kXferDownload && v.FileSize > 0)
    out.PercentDone = static_cast<std::int32_t>((v.TransferBytes + v.ResumeOffset) / (v.FileSize / 100 + 1));
  out.FilesUploaded = v.FilesUploaded;
  out.FilesDownloaded = v.FilesDownloaded;
  out.RatioCredit = static_cast<float>(session.GetRatioCredit());
  out.QuotaUsed = static_cast<float>(session.GetQuotaUsedMB());
  out.QuotaMax = static_cast<float>(session.GetQuotaMaxMB());
  out.RatioKind = session.GetRatioMode();
  out.QuotaOn = session.HasQuota();
  // During a transfer the data connection's TLS state is reported, which can differ from that of
  // the control connection.
  FillTls(InTransfer(xfer) ? v.DataSocket : v.ControlSocket, out);
}
