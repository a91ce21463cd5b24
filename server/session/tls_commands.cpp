// The security extensions of a session: AUTH, PBSZ, PROT, CCC and SSCN.
// The TLS engine belongs to the socket layer; these commands decide when
// it runs and what the client is told.
#include "server/boundary/session_boundary.h"
#include "server/runtime/text_utils.h"
#include "server/session/command_intake.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/transfer_args.h"

namespace {

// Passed to CommandArgument wherever a command in this file reads its argument.
constexpr std::size_t kArgumentChars = 2047;

std::string Upper(std::string text) {
  for (char& c : text) c = FoldUpper(c);
  return text;
}

}  // namespace

// Both halves must hold: a TLS object on the control socket does not count until tls_up() is true
// as well. PBSZ, PROT and CCC refuse when this is false; AUTH refuses when it is true.
bool RFTPSComInterp::ControlSecured() const { return control_->tls() != nullptr && control_->tls_up(); }

void RFTPSComInterp::CmdAUTH(const std::string& line) {
  if (!host_->TlsAvailable() || domain_.domainID == 0) {
    CmdUnknown(line);
    return;
  }
  const std::string mechanism = Upper(CommandArgument(line, kArgumentChars));
  // The name is already folded, so "m" passes here as "M" does. With sslOption 0 every other
  // mechanism is answered as an unknown command.
  if (domain_.sslOption == 0 && mechanism != "M") {
    CmdUnknown(line);
    return;
  }
  if (mechanism == "TLS" || mechanism == "TLS-C") {
    channel_.protPrivate = false;
  } else if (mechanism == "SSL" || mechanism == "TLS-P") {
    channel_.protPrivate = true;
  } else if (mechanism == "M") {
    maintenanceOnly_ = true;
  } else {
    SendText(1222);
    return;
  }
  if (domain_.sslOption == 2 && !channel_.protPrivate) {
    channel_.protPrivate = true;
    SendText(1240);
    return;
  }
  if (ControlSecured()) {
    SendText(1223);
    return;
  }
  SendText(1224);
  // Set before the flush, so that code reached from the flush already finds kPendingAuth.
  pending_ = kPendingAuth;
  FlushControlQueue();
}

void RFTPSComInterp::CmdPBSZ(const std::string& line) {
  if (!ControlSecured()) {
    SendText(1226);
    return;
  }
  std::uint32_t size = 0;
  // A sign fails here too: "-1" and "4294967296" both get 1227.
  if (!ParseUnsigned32(CommandArgument(line, kArgumentChars), size)) {
    SendText(1227);
    return;
  }
  // The size is compared with 0 and kept nowhere: "PBSZ 0" gets 1229, "PBSZ 16" gets 1228.
  SendText(size == 0 ? 1229 : 1228);
}

void RFTPSComInterp::CmdPROT(const std::string& line) {
  if (!ControlSecured()) {
    SendText(1230);
    return;
  }
  const std::string level = CommandArgument(line, kArgumentChars);
  // Without this test an empty argument would reach the default case, as level[0] would be the
  // terminating null, and be answered with 1234.
  if (level.empty()) {
    SendText(1233);
    return;
  }
  // The first letter alone decides, in either case: "p" and "Private" both select private.
  switch (FoldUpper(level[0])) {
    case 'P':
      channel_.protPrivate = true;
      SendText(1231);
      break;
    case 'C':
      channel_.protPrivate = false;
      SendText(1232);
      break;
    default:
      SendText(1234);
      break;
  }
}

void RFTPSComInterp::CmdCCC(const std::string&) {
  if (!ControlSecured()) {
    SendText(1272);
    return;
  }
  SendText(1273);
  // The reply still leaves under TLS; the shutdown follows it.
  (void)control_->EndTLS();
}

void RFTPSComInterp::CmdSSCN(const std::string& line) {
  if (!host_->TlsAvailable() || domain_.domainID == 0) {
    CmdUnknown(line);
    return;
  }
  const std::string argument = Upper(CommandArgument(line, kArgumentChars));
  // ON clears the server role and OFF sets it. An empty argument changes nothing and just reports
  // the current role; other text gets 1267 and leaves the role as it was.
  if (argument == "ON") {
    channel_.tlsServerRole = false;
  } else if (argument == "OFF") {
    channel_.tlsServerRole = true;
  } else if (!argument.empty()) {
    SendText(1267);
    return;
  }
  SendText(channel_.tlsServerRole ? 1265 : 1266);
}
