// The commands that report on the session and the server (NOOP, SYST, FEAT,
// HELP, STAT, ...), unknown commands, and the administrator's operations on
// a session.
#include <ctime>

#include "server/boundary/session_boundary.h"
#include "server/session/command_intake.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/reply_composer.h"
#include "server/session/session_globals.h"
#include "server/session/transfer_args.h"
#include "server/session/transfer_state.h"

namespace {

constexpr std::size_t kClientNameChars = 60;

}  // namespace

void RFTPSComInterp::CmdACCT(const std::string&) { SendText(1008); }
void RFTPSComInterp::CmdNOOP(const std::string&) { SendText(1000); }
void RFTPSComInterp::CmdSYST(const std::string&) { SendText(1094, domain_.domainID); }
void RFTPSComInterp::CmdOPEN(const std::string&) { SendText(1155); }

// The argument is cut to its first kClientNameChars characters, so a 75-character name keeps 60.
// An empty argument replaces the earlier value with an empty one, and the reply is the same.
void RFTPSComInterp::CmdCLNT(const std::string& line) {
  login_.clientSoftware = CommandArgument(line, kLineChars).substr(0, kClientNameChars);
  SendText(1262);
}

void RFTPSComInterp::CmdFEAT(const std::string&) {
  SendText(1210);
  // Both conditions must hold for the first list; otherwise the reply goes straight from 1210 to
  // the second list, which doesn't depend on TLS.
  if (host_->TlsAvailable() && domain_.sslOption != 0)
    for (int number : {1211, 1264, 1212, 1213, 1214}) SendText(number);
  for (int number : {1215, 1216, 1217, 1238, 1239, 1253, 1261, 1271, 1275}) SendText(number);
}

void RFTPSComInterp::CmdHELP(const std::string&) {
  const bool tls = host_->TlsAvailable();
  for (int number = 1101; number <= 1106; ++number) {
    std::string line;
    // A number without a text is skipped whole, its security addition included.
    if (!RMessage::GetTextString(number, line, -1)) continue;
    // The security commands are named whatever the domain's TLS option.
    if (tls && number >= 1104) {
      std::string extra;
      if (RMessage::GetTextString(1218 + (number - 1104), extra, -1)) line += extra;
    }
    SendReply(line);
  }
  SendText(1107, domain_.domainID);
}

void RFTPSComInterp::CmdSTAT(const std::string&) {
  RReplyFigures figures = Figures();
  RReplyComposer composer(domain_.domainID, figures, *this);
  for (int number : {1136, 1137, 1138}) {
    const std::string* text = RMessage::GetText(number, -1);
    if (text != nullptr) SendReply(composer.Expand(*text));
  }
  for (const std::string& line : composer.AccountLines()) SendReply(line);
  const auto bytes = static_cast<std::int64_t>(transferBytes_ + blockBytes());
  const std::string name = ShownFileName(transferVirtual_);
  // An upload tells the bytes so far, a download the file's size as well; in any other state the
  // closing text follows the account lines directly.
  if (transferState_ == kTransferUpload) {
    SendFormatted(1167, name.c_str(), bytes);
  } else if (transferState_ == kTransferDownload) {
    const std::int64_t size = file_.Size();
    SendFormatted(1168, name.c_str(), bytes, size);
  }
  SendText(1147);
}

void RFTPSComInterp::CmdUnknown(const std::string& line) {
  SendFormatted(1002, UnknownCommandWord(line).c_str());
}

// The note is sent before CloseSession, while the session can still reply; an empty note closes
// without a word.
void RFTPSComInterp::Kick(const std::string& note) {
  if (!note.empty()) SendReply("416 " + note);
  CloseSession();
}

void RFTPSComInterp::SendSysOpMessage(const std::string& message) {
  if (message.empty()) return;
  // Text 1208 is the prefix of the message, and without it nothing is sent.
  const std::string* text = RMessage::GetText(1208, -1);
  if (text != nullptr) SendReply(*text + message);
}

// Gives an empty string until a name is resolved, and starts a lookup if none has started or
// finished, so a caller has to ask again later.
std::string RFTPSComInterp::GetClientName() {
  if (hostNameResolved_ && hostName_[0] != '\0') return std::string(hostName_.data());
  if (!lookupStarted_ && !lookupFinished_) StartHostLookup();
  return {};
}

std::uint32_t RFTPSComInterp::GetIdleCount() const { return control_->idle_seconds(); }

void RFTPSComInterp::GetConnectedTime(int& hours, int& minutes, int& seconds) const {
  std::int64_t now = SessionNow();
  if (now <= 1) now = 315594000;
  // Hours aren't folded into days: 7384 seconds give 2, 3 and 4, and 90000 seconds give 25 hours.
  const std::int64_t s = now - connectTime_;
  hours = static_cast<int>(s / 3600);
  minutes = static_cast<int>((s % 3600) / 60);
  seconds = static_cast<int>(s % 60);
}
