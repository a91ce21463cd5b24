// The data connection of a session: where it comes from (PORT, PASV), how
// it opens, secures itself and hands over to the block functions, and the
// one abort path for ABOR, a lost connection, the administrator and the
// end of the session.
#include <algorithm>

#include "platform/timer.h"
#include "server/boundary/session_boundary.h"
#include "server/runtime/ftps_window.h"
#include "server/session/command_intake.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/session_globals.h"
#include "server/session/transfer_args.h"
#include "server/session/transfer_state.h"

// While the event hook holds a command, events go into its queue instead of running here, so no
// block moves and no transfer ends under the held command. Otherwise the socket decides: an id
// that is neither the current listener nor the current data socket is dropped, which keeps late
// events of a replaced socket away from the next transfer.
void RFTPSComInterp::OnDataSocketEvent(std::uint32_t socketID, std::uint8_t event, std::uint8_t code) {
  if (held_ != Held::kNothing && hook_) {
    hook_->QueueSocketEvent(socketID, event, code);
    return;
  }
  const bool fromListener = channel_.IsListener(socketID);
  if (!fromListener && !channel_.IsData(socketID)) return;
  // Only good events in a running upload or download count as activity on the control connection;
  // waiting, TLS and listing states do not reset its counters.
  if (code == kSockOk && (transferState_ == kTransferDownload || transferState_ == kTransferUpload))
    control_->ResetTimeoutCounters();
  switch (event) {
    case kSockEventAccept:
    case kSockEventConnect:
      OnDataConnected(code);
      break;
    case kSockEventReceive:
      ReceiveBlock(code);
      break;
    case kSockEventSend:
      SendBlock(code);
      break;
    case kSockEventClosed:
      // A listener's end of listening is not the end of a transfer.
      if (!fromListener) AbortTransfer(code, false);
      break;
    case kSockEventHandshake:
      OnDataTLSDone(code);
      break;
    default:
      break;
  }
}

// The old listener and reserved port go before the target is checked, so even a refused PORT ends
// an earlier PASV.
void RFTPSComInterp::CmdPORT(const std::string& line) {
  std::array<int, 6> n{};
  if (!ParsePortArgument(CommandArgument(line, 2047), n)) {
    SendText(1016);
    return;
  }
  channel_.DeleteListener();
  channel_.ReleaseReservedPort();
  channel_.passive = false;
  const std::string address = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) +
                              "." + std::to_string(n[3]);
  // The last two numbers are the port's high and low byte: 4,1 gives 4 * 256 + 1 = 1025.
  const int port = n[4] * 256 + n[5];
  // A refused target leaves both the address and the port as they were.
  switch (CheckPortTarget(address, port, clientAddress_, options_.blockBounceAttack)) {
    case PortTargetCheck::kForeignAddress:
      SendText(1165);
      return;
    case PortTargetCheck::kPrivilegedPort:
      SendText(1254);
      return;
    case PortTargetCheck::kAllowed:
      break;
  }
  channel_.targetAddress = address;
  channel_.targetPort = static_cast<std::uint16_t>(port);
  SendText(1017);
}

// The passive flag is set only after the reply with a port has gone out, so each early return
// leaves the session out of passive mode. With a lowest port configured the host hands out a
// reserved port and the connection arrives through AcceptPassive; otherwise the session listens
// itself and the accept event leads to OnDataConnected.
void RFTPSComInterp::CmdPASV(const std::string&) {
  channel_.passive = false;
  std::array<int, 4> a{};
  if (!ParseDottedAddress(domain_.passiveAddress, a)) {
    SendText(1194);
    return;
  }
  if (!domain_.enablePassive) {
    SendText(1200);
    return;
  }
  // A second PASV ends whatever still waits on the first one's listener.
  if (channel_.listener()) AbortTransfer(kSockError, false);
  channel_.ReleaseReservedPort();
  std::uint16_t port = 0;
  if (host_->passiveLowestPort() > 0) {
    std::uint32_t requestNumber = 0, slot = 0;
    if (!host_->AllocatePasvPort(control_->id(), clientAddress_, domain_.domainID, requestNumber, slot, port)) {
      SendText(1209);
      return;
    }
    channel_.Reserve(requestNumber, slot);
  } else {
    RWinSocket& listener = channel_.NewListener();
    if (listener.ListenOnDynamicPort(localAddress_.c_str()) != kSockOk) {
      channel_.DeleteListener();
      SendText(1195);
      return;
    }
    port = listener.GetLocalPort();
  }
  // Port 50000 is sent as 195,80, since 195 * 256 + 80 = 50000.
  SendFormatted(1018, a[0], a[1], a[2], a[3], port / 256, port % 256);
  channel_.passive = true;
}

RSockResult RFTPSComInterp::OpenActiveData(std::int32_t speedLimit) {
  RWinSocket& data = channel_.NewData();
  data.SetSpeedLimit(speedLimit);
  // The local data port is the one below the control port, 20 for a control port of 21; an unknown
  // control port of 0 stays 0 instead of wrapping to 65535.
  const auto localDataPort = static_cast<std::uint16_t>(localPort_ > 0 ? localPort_ - 1 : 0);
  const RSockResult result =
      data.Connect(channel_.targetAddress.c_str(), channel_.targetPort, localDataPort, localAddress_.c_str());
  if (result != kSockOk) channel_.DeleteData();
  return result;
}

void RFTPSComInterp::AcceptPassive(std::unique_ptr<RWinSocket> socket) {
  if (!channel_.passive || !channel_.reserved()) return;  // the socket goes with this call
  channel_.Adopt(std::move(socket));
  OnDataConnected(kSockOk);
}

// Runs for active, listening and reserved-port connections alike and takes a waiting transfer to
// its TLS or running state. Outside the three waiting states it returns before touching anything,
// so a client that connects ahead of its transfer command loses neither the listener nor the
// passive flag.
void RFTPSComInterp::OnDataConnected(std::uint8_t code) {
  const std::uint8_t state = transferState_;
  if (state != kTransferDownloadWaiting && state != kTransferUploadWaiting && state != kTransferListingWaiting) return;
  if (channel_.passive) {
    if (!channel_.reserved()) {
      if (!channel_.listener()) return;
      if (code != kSockOk) {
        // An empty socket stands in for the failed accept. Without it the check for a data socket
        // below would return, and the transfer would go on waiting instead of ending with its
        // failure reply.
        channel_.NewData();
      } else if (!channel_.AcceptFromListener()) {
        return;  // no connection yet: the listener's next accept event calls again
      }
      channel_.DeleteListener();
    }
    if (!channel_.data()) return;
    channel_.ClearReservation();
    // Refused while the transfer still waits for its connection, so that
    // the 530 is the command's only reply.
    if (code == kSockOk && options_.blockBounceAttack && channel_.data()->GetPeerAddress() != clientAddress_) {
      AbortTransfer(kSockError, false);
      SendText(1199);
      return;
    }
    // Cleared only after the address check, because AbortTransfer reads this flag to end a waiting
    // passive transfer quietly.
    channel_.passive = false;
    if (code == kSockOk) {
      if (state == kTransferUploadWaiting) {
        SendFormatted(1055, ModeWord(), ShownFileName(transferVirtual_).c_str());
      } else if (state == kTransferListingWaiting) {
        SendText(1041);
      } else {
        // The size announced here is the one the download must reach.
        transferSize_ = file_.Size();
        SendFormatted(1031, ModeWord(), ShownFileName(transferVirtual_).c_str(), static_cast<long long>(transferSize_));
      }
    }
  }
  // Only an active transfer gets here without a socket; the passive path has already returned in
  // that case.
  if (!channel_.data()) {
    if (state == kTransferUploadWaiting)
      EndUpload(true, 1057, false);
    else
      EndDownload(true, state == kTransferListingWaiting ? 1036 : 1033, false);
    return;
  }
  channel_.data()->SetSpeedLimit(state == kTransferUploadWaiting ? login_.uploadLimit : login_.downloadLimit);
  // Configured values below 5 are raised to 5; 60 stays 60.
  const std::int32_t packet = std::max<std::int32_t>(options_.packetTimeOut, 5);
  channel_.data()->SetTimeouts(RSockTimeouts{0, 0, packet, packet, 0, 0, 0}, true);
  // The counters and file state start afresh here, before the first ReceiveBlock or SendBlock
  // call, so nothing of the previous transfer is carried over.
  transferBytes_ = 0;
  receivedSize_ = 0;
  blockStored_ = 0;
  storeRefused_ = false;
  lastSentSize_ = 0;
  file_.position = -1;
  file_.readInstead = false;
  blockTimerMs_ = plat::NowMs();
  if (code == kSockOk) ApplyServerSocketOptions(*channel_.data(), false);
  if (modeZ_) {
    zlib_ = std::make_unique<RModeZ>(state != kTransferUploadWaiting, kTransferBlock, modeZLevel_);
    zlibEnded_ = false;
  }
  RSockResult tls = kSockOk;
  const bool secure = code == kSockOk && channel_.protPrivate;
  // Clients resume the control connection's session; tickets here would
  // lie unread in a sending client and turn its close into a reset.
  if (secure) tls = channel_.data()->StartTLS(state == kTransferListingWaiting ? true : channel_.tlsServerRole, false);
  if (code != kSockOk) {
    if (state == kTransferUploadWaiting)
      EndUpload(true, 1057, false);
    else
      EndDownload(true, state == kTransferListingWaiting ? 1036 : 1033, false);
  } else if (secure && tls != kSockOk) {
    if (state == kTransferUploadWaiting)
      EndUpload(true, 1236, false);
    else
      EndDownload(true, 1236, false);
  } else if (secure) {
    // The shift keeps the kind of transfer and changes only its phase. It relies on download,
    // upload and listing having the same spacing in the waiting, TLS and running groups of
    // constants; the shifts to the running state need the same.
    transferState_ = state + (kTransferDownloadTls - kTransferDownloadWaiting);
  } else {
    transferState_ = state - (kTransferDownloadWaiting - kTransferDownload);
    if (transferState_ == kTransferUpload)
      ReceiveBlock(kSockOk);
    else
      SendBlock(kSockOk);
  }
}

// Success is kSockTlsUp here, not kSockOk; any other code ends the transfer with 1237. After
// success the first block is started directly, as for a plain connection.
void RFTPSComInterp::OnDataTLSDone(std::uint8_t code) {
  const std::uint8_t state = transferState_;
  if (state != kTransferDownloadTls && state != kTransferUploadTls && state != kTransferListingTls) return;
  if (code != kSockTlsUp) {
    if (state == kTransferUploadTls)
      EndUpload(true, 1237, false);
    else
      EndDownload(true, 1237, false);
    return;
  }
  transferState_ = state - (kTransferDownloadTls - kTransferDownload);
  if (transferState_ == kTransferUpload)
    ReceiveBlock(kSockOk);
  else
    SendBlock(kSockOk);
}

void RFTPSComInterp::BeginTransfer(std::uint8_t waitingState) {
  transferState_ = waitingState;
  // Lines behind the transfer wait for its end; ABOR, STAT and QUIT do not.
  inFlight_.Begin(RCommandInFlight::Wait::kTransfer);
}

// Listings end through EndDownload with a reply of their own. With no transfer under way nothing
// is called, so an abort in an idle session ends nothing here.
void RFTPSComInterp::EndRunningTransfer(int downloadReply, int listingReply, int uploadReply, bool quiet) {
  switch (transferState_) {
    case kTransferUpload:
    case kTransferUploadWaiting:
    case kTransferUploadTls:
      EndUpload(true, uploadReply, quiet);
      break;
    case kTransferDownload:
    case kTransferDownloadWaiting:
    case kTransferDownloadTls:
      EndDownload(true, downloadReply, quiet);
      break;
    case kTransferListing:
    case kTransferListingWaiting:
    case kTransferListingTls:
      EndDownload(true, listingReply, quiet);
      break;
    default:
      break;
  }
}

void RFTPSComInterp::AbortTransfer(int code, bool byAdministrator) {
  const std::uint8_t state = transferState_;
  // Must be worked out before the transfer is ended and the flag cleared below. It covers a
  // passive transfer whose client has not connected yet.
  const bool quiet = channel_.passive && (state == kTransferDownloadWaiting || state == kTransferUploadWaiting ||
                                  state == kTransferListingWaiting);
  const bool upload = state == kTransferUpload || state == kTransferUploadWaiting || state == kTransferUploadTls;
  // The client's closing the data connection is how an upload normally finishes, so it ends as a
  // success with 1059. A download closed the same way, or an upload stopped with another code,
  // ends as failed.
  if (upload && static_cast<std::uint8_t>(code) == kSockClosed) {
    EndUpload(false, 1059, quiet);
  } else {
    EndRunningTransfer(byAdministrator ? 2079 : 1263, 1082, byAdministrator ? 2078 : 1058, quiet);
  }
  // This cleanup runs even when no transfer was active, so an abort also drops an idle listener
  // and leaves passive mode. The state returns to none before the control queue is flushed.
  zlib_.reset();
  crc_.reset();
  channel_.DeleteData();
  channel_.DeleteListener();
  file_.Close();
  listing_.clear();
  channel_.passive = false;
  transferState_ = kTransferNone;
  FlushControlQueue();
}

void RFTPSComInterp::CmdABOR(const std::string&) {
  AbortTransfer(kSockError, false);
  // A move's copy stops too: the source stays, the copy goes.
  StopMoveAcross();
  // Sent whether or not anything was running.
  SendText(1076);
}
