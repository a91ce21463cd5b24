// The session's lifecycle: construction, the IP check and greeting, the
// control-socket events, the one-second tick and the destruction.
#include "server/session/ftps_com_interp.h"

#include <cstdio>
#include <ctime>
#include <utility>

#include "common/net/open_ssl.h"
#include "platform/socket.h"
#include "server/admin/admin_channel.h"
#include "server/admin/server_control.h"
#include "server/boundary/security_request.h"
#include "server/boundary/session_boundary.h"
#include "server/runtime/daemon_state.h"
#include "server/runtime/ftps_window.h"
#include "server/runtime/log_kinds.h"
#include "server/session/move_across.h"
#include "server/session/session_globals.h"
#include "server/session/upload_resume.h"

namespace {

// Stands for a clock that cannot be read.
constexpr std::int64_t kUnknownTime = 315594000;

constexpr std::int32_t kSendTimeout = 300;
constexpr std::int32_t kReceiveTimeout = 180;
constexpr std::int32_t kLookupTimeout = 60;

// The hour from 0 to 23 in the server's local time; a time that cannot be converted counts as hour
// 0.
int LocalHour(std::int64_t now) {
  const std::time_t t = static_cast<std::time_t>(now);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return local.tm_hour;
}

}  // namespace

// Sets up the session's numbers, addresses and hook, tells the security layer of the connection,
// then starts the session or first looks up the client's host name. The lambdas capture this, so
// the object must stay where it was built.
RFTPSComInterp::RFTPSComInterp(std::unique_ptr<RWinSocket> controlSocket, RSessionHost* host,
                               const RSessionOptions& options, RDataSocketRegistry& dataSockets,
                               const RDomainSwitches& domain)
    : control_(std::move(controlSocket)),
      host_(host),
      options_(options),
      domain_(domain),
      paths_(domain.domainID, options.keepCase),
      channel_(dataSockets, options.notificationWindow, kMsgDataSocket, static_cast<std::uint32_t>(domain.domainID), host,
               [this](std::uint32_t socketID, std::uint8_t event, std::uint8_t code) {
                 OnDataSocketEvent(socketID, event, code);
               }),
      quota_([this](RSecRequestStr& request) { AskNoting(request); }),
      ratios_([this](RSecRequestStr& request) { AskNoting(request); }) {
  SetControlOptions();
  StartUploadResumeSet();
  // Domain 0 stays out of the session counts, and GreetOrRefuse exempts it from the offline and
  // shutdown tests. counted_ remembers the choice, so that the destructor takes back only what was
  // added here.
  if (domain_.domainID != 0) {
    counted_ = true;
    ++currentSessions;
    if (currentSessions > peakSessions) peakSessions = currentSessions;
  } else {
    control_->set_uncounted(true);
  }
  localAddress_ = control_->GetLocalAddresses(nullptr);
  if (domain_.passiveAddress.empty()) domain_.passiveAddress = localAddress_;

  sessionNumber_ = nextSessionNumber++;
  // Session 42 gives "(000042) ". Even a ten-digit number needs only 14 bytes with its terminator.
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "(%06u) ", sessionNumber_);
  logPrefix_ = prefix;
  login_.loggedIn = options_.securityOff;
  localPort_ = control_->GetLocalPort();
  clientAddress_ = control_->GetPeerAddress();
  channel_.targetAddress = clientAddress_;
  channel_.targetPort = localPort_;
  // With option 2 the control connection starts TLS before the greeting, and data connections
  // start out protected as well.
  channel_.protPrivate = domain_.sslOption == 2;
  connectTime_ = SessionNow();
  if (connectTime_ < 1) connectTime_ = kUnknownTime;
  if (serverStartTime <= 1) serverStartTime = kUnknownTime;

  RSessionHookInfo info;
  info.sessionNumber = sessionNumber_;
  info.localPort = localPort_;
  info.domainID = domain_.domainID;
  info.clientAddress = clientAddress_;
  info.localAddress = localAddress_;
  if (options_.makeHook != nullptr) hook_ = options_.makeHook(info);

  CountHourlyConnection(LocalHour(connectTime_));

  RSecRequestStr connect;
  PrepareRequest(connect, kSecConnect, options_.securityOff);
  SetRequestText(connect, clientAddress_);
  // The answer to this request is not looked at here; whether the address may connect is decided
  // by kSecIPAccess in StartSession.
  Ask(connect);
  RSecRequestStr logClient;
  PrepareRequest(logClient, kSecLogClientIP, true);
  SetRequestText(logClient, clientAddress_);
  Ask(logClient);
  // Also decides whether the destructor writes the closing line.
  logging_ = logClient.Result != 0;

  LogText(kLogKindSecurity, 2003, sessionNumber_, clientAddress_.c_str(), localAddress_.c_str());
  std::string version = kServerVersion;
  RaiseHook(kHookConnect, version);

  const RSecurityService* security = RSecurityService::Instance();
  // Rules on host names can only be judged once the name is known, so the access check waits:
  // OnHostLookupDone calls StartSession when the lookup ends, whether it found a name or not.
  if (security != nullptr && security->HostNameRulesSeen() && !options_.securityOff) {
    RSockTimeouts limits{0, 0, 0, 0, kLookupTimeout, 0, 0};
    control_->SetTimeouts(limits, !options_.antiTimeOut);
    pending_ = kPendingHostLookup;
    StartHostLookup();
  } else {
    StartSession();
  }
}

// The transfer ends while the control socket and the hook still exist, because ending it may need
// both. The control socket goes only after the disconnect hook has been raised, and the security
// layer is told of the close last.
RFTPSComInterp::~RFTPSComInterp() {
  destroying_ = true;
  // Leaves the hub's fan-out before anything it could push to goes.
  adminChannel_.reset();
  StopMoveAcross();
  EndRunningTransfer(1034, 1082, 1058, false);
  channel_.DeleteData();
  channel_.DeleteListener();
  file_.Close();
  channel_.ReleaseReservedPort();
  if (login_.anonymous) --anonymousSessions;
  TellLinkRepeats();
  TellHeldRefusals();
  if (logging_) {
    std::string line;
    const std::string* closing = RMessage::GetText(2004, -1);
    if (closing != nullptr) {
      char buffer[600];
      // The message text itself is the format: 2004 must take the session number, and 2024 a
      // string and three ints in the order given below. Text beyond 599 characters is cut off.
      std::snprintf(buffer, sizeof buffer, closing->c_str(), sessionNumber_);
      line = buffer;
      const std::string* forUser = RMessage::GetText(2024, -1);
      if (login_.loggedIn && !login_.userName.empty() && forUser != nullptr) {
        int h = 0, m = 0, s = 0;
        GetConnectedTime(h, m, s);
        std::snprintf(buffer, sizeof buffer, forUser->c_str(), login_.userName.c_str(), h, m, s);
        line += buffer;
      }
      Log(kLogKindSecurity, line);
    }
  }
  if (hook_) {
    // Set before the disconnect is raised, so that the hook has the duration by then.
    hook_->SetDuration(static_cast<std::uint32_t>(SessionNow() - connectTime_));
    std::string empty;
    RaiseHook(kHookDisconnect, empty);
  }
  FlushSpyLines();
  control_.reset();
  if (counted_) --currentSessions;
  hook_.reset();
  RSecRequestStr closeRequest;
  PrepareRequest(closeRequest, kSecClose, options_.securityOff);
  Ask(closeRequest);
}

// Applies the configured options to a control or a data socket. For a control socket TCP_NODELAY
// goes on whatever socketNoNagle says.
void RFTPSComInterp::ApplyServerSocketOptions(RWinSocket& socket, bool control) {
  auto set = [&](int level, int name, int value) {
    // A negative value means leave the system's setting alone; 0 is still passed on.
    if (value < 0) return;
    // A refused option leaves the system's default; nothing to report.
    (void)socket.CallSetOpt(level, name, &value, sizeof value);
  };
  // These three start off on every connection the server makes or takes
  // (its listeners never set them): only switching one on is a change.
  auto setOn = [&](int level, int name, bool on) {
    if (on) set(level, name, 1);
  };
  setOn(plat::SOL_SOCKET, plat::SO_OOBINLINE, options_.socketInlineOOB);
  setOn(plat::SOL_SOCKET, plat::SO_KEEPALIVE, options_.socketKeepAlive);
  // Nagle would hold a reply that follows another (226 after 150) until
  // the client's delayed acknowledgement: 40 ms and more per transfer.
  // Each reply line is a whole write already, so it never helps there.
  setOn(plat::IPPROTO_TCP, plat::TCP_NODELAY, control || options_.socketNoNagle);
  set(plat::SOL_SOCKET, plat::SO_SNDBUF, options_.socketSndBuffer);
  set(plat::SOL_SOCKET, plat::SO_RCVBUF, options_.socketRcvBuffer);
  // Replies and small files leave the server thread at once: delivering
  // them to the peer is the kernel's work on another thread.
  (void)plat::SetSendBehind(socket.handle());
}

// Posts an event to the session itself under its control socket's id, so that the work runs from
// the message loop after the present handler has returned. OnControlEvent knows such events by
// event and code carrying the same number, as in 33, 33 for the greeting.
void RFTPSComInterp::PostSelf(std::uint8_t event, std::uint8_t code) {
  plat::PostMessage(options_.notificationWindow, kMsgControlSocket,
                    SockNotifyWParam(static_cast<RSockEvent>(event), code), control_->id());
}

// Deletion is only asked for by message, so the session still exists when this returns. Callers
// rely on that: StartSession logs and raises a hook afterwards.
void RFTPSComInterp::PostDelete() {
  plat::PostMessage(options_.notificationWindow, kMsgDeleteSession, 0, control_->id());
}

// hostName_ serves both ways: it holds the address when the lookup starts and the name when it
// succeeds. It is a member because the answer may come long after this returns. Copying at most
// size - 1 characters into the zeroed buffer keeps it terminated.
void RFTPSComInterp::StartHostLookup() {
  lookupStarted_ = true;
  hostName_.fill('\0');
  clientAddress_.copy(hostName_.data(), hostName_.size() - 1);
  if (control_->ResolveHost(hostName_.data(), static_cast<int>(hostName_.size())) != kSockOk) {
    // No event will come: carry on as a failed lookup.
    OnHostLookupDone(kSockError);
  }
}

// Runs once the host name is known or not needed: checks access, sets the time limits, opens line
// traffic, and then greets or waits for TLS.
void RFTPSComInterp::StartSession() {
  pending_ = kPendingIdle;
  RSecRequestStr request;
  PrepareRequest(request, kSecIPAccess, options_.securityOff);
  std::string hostName = hostNameResolved_ ? std::string(hostName_.data()) : std::string();
  // Address and host name travel in one buffer with a NUL between them; without a resolved name
  // the second part is empty. The copy is cut to leave the last byte of Data untouched.
  std::string data = clientAddress_;
  data.push_back('\0');
  data += hostName;
  data.copy(request.Data, std::min(data.size(), sizeof request.Data - 1));
  Ask(request);
  if (request.Result == 0) {
    PostDelete();
    LogText(kLogKindSecurity, 2001, clientAddress_.c_str());
    RaiseHook(kHookIPRefused, hostName);
    return;
  }
  RSockTimeouts limits{0, 0, kSendTimeout, kReceiveTimeout, 0, 0, 0};
  control_->SetTimeouts(limits, !options_.antiTimeOut);
  // OnTimer counts this down once a tick; when it reaches 0, the address is blocked and the
  // session closed.
  sessionTimeLeft_ = kLoginSeconds;
  if (control_->BeginLineSend(kLineBufferBytes) != kSockOk ||
      control_->BeginLineReceive(kLineBufferBytes, kSockKeepAlive) != kSockOk) {
    PostDelete();
    return;
  }
  // The client expects TLS from the first byte, so no plain text may go out before the handshake.
  // OnHandshakeDone calls GreetOrRefuse later; if TLS cannot start, the session goes without a
  // reply.
  if (domain_.sslOption == 2) {
    pending_ = kPendingHandshake;
    if (!host_->TlsAvailable() || control_->StartTLS(true) != kSockOk) PostDelete();
    return;
  }
  GreetOrRefuse();
}

RRunState RFTPSComInterp::RunState() const {
  return options_.serverControl != nullptr ? options_.serverControl->runState() : RRunState{};
}

// Offline is tested before a pending shutdown, so a server in both states answers 3004. The
// greeting is posted rather than sent, and so follows once this function has returned.
void RFTPSComInterp::GreetOrRefuse() {
  const bool ordinary = domain_.domainID != 0;
  if (ordinary && (!domain_.online || ServerOffline.load() || ClockOffline.load())) {
    SendText(3004, domain_.domainID);
    CloseSession();
  } else if (const RRunState run = RunState(); ordinary && (run.stopWhenNoUsers || run.stopWhenNoTransfers)) {
    SendText(3003, domain_.domainID);
    CloseSession();
  } else {
    PostSelf(33, 33);
  }
  // This lookup is only for the log and the hook, and the greeting does not wait for it. The two
  // flags keep it from repeating one already made for the host name rules.
  if (domain_.ipNameLogging && !lookupStarted_ && !lookupFinished_) StartHostLookup();
  Start(1000);
}

void RFTPSComInterp::OnControlEvent(std::uint32_t socketID, std::uint8_t event, std::uint8_t code) {
  // While a hook's answer is awaited, the held command or reply must finish first. Events are
  // queued and ContinueAfterHook plays them back.
  if (held_ != Held::kNothing && hook_) {
    hook_->QueueSocketEvent(socketID, event, code);
    return;
  }
  if (event == 33 && code == 33) {
    SendGreeting();
    return;
  }
  if (event == kSelfChecksum && code == kSelfChecksum) {
    ContinueChecksum();
    return;
  }
  if (event == kSelfIndex && code == kSelfIndex) {
    ContinueIndex(true);
    return;
  }
  if (event == kSelfNextLine && code == kSelfNextLine) {
    RunWaitingLine();
    return;
  }
  if (event == kSelfMove && code == kSelfMove) {
    EndMoveAcross();
    return;
  }
  if (event == kSockEventReceive || event == kSockEventSend) {
    if (code == kSockOk) {
      if (event == kSockEventSend)
        FlushControlQueue();
      else
        ReadCommandLine();
    } else if (code == kSockTimeout) {
      // A time-out during closing is ignored, since the last text has been sent and a second close
      // would only repeat it.
      if (pending_ != kPendingClosing) {
        SendText(3001);
        CloseSession();
        LogText(kLogKindSecurity, 2008, sessionNumber_);
        std::string empty;
        RaiseHook(kHookTimedOut, empty);
      }
    } else {
      // Other codes mean that the connection has failed, so no reply is tried.
      PostDelete();
    }
    return;
  }
  switch (event) {
    case kSockEventClosed:
      PostDelete();
      break;
    case kSockEventHandshake:
      OnHandshakeDone(code);
      break;
    case kSockEventLookup:
      OnHostLookupDone(code);
      break;
    default:
      break;
  }
}

void RFTPSComInterp::OnHandshakeDone(std::uint8_t code) {
  // A handshake event that arrives in another state, such as after the close began, must not greet
  // or refuse again.
  if (pending_ != kPendingHandshake) return;
  if (host_->TlsAvailable() && code == kSockTlsUp) {
    pending_ = kPendingIdle;
    // Only with option 2 was the greeting held back for the handshake; otherwise it does not
    // depend on it. The flush then sends what is queued.
    if (domain_.sslOption == 2) GreetOrRefuse();
    FlushControlQueue();
    return;
  }
  const std::string* failed = RMessage::GetText(2089, -1);
  // The cast gives null when there is no TLS object or it is of another type; the log line then
  // ends in empty brackets.
  const auto* tls = dynamic_cast<const ROpenSSL*>(control_->tls());
  const std::string cipher = tls != nullptr ? tls->GetCipherName() : std::string();
  Log(kLogKindSecurity, (failed != nullptr ? *failed : std::string()) + " (" + cipher + ")");
  SendText(1225);
  CloseSession();
}

// On failure hostNameResolved_ keeps its value of false, so that StartSession passes an empty name
// instead of the address still in the buffer.
void RFTPSComInterp::OnHostLookupDone(std::uint8_t code) {
  if (code == kSockOk) {
    hostNameResolved_ = true;
    std::string name(hostName_.data());
    if (domain_.ipNameLogging) {
      std::string upper = name;
      // Changes ASCII letters only, whatever the locale. The hook below gets the name in its own
      // case.
      for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
      LogText(kLogKindIpName, 2040, sessionNumber_, upper.c_str());
    }
    RaiseHook(kHookHostName, name);
  }
  lookupFinished_ = true;
  // A lookup made only for the log finds another state here, and so does not start the session a
  // second time.
  if (pending_ == kPendingHostLookup) StartSession();
}

void RFTPSComInterp::OnTimer() {
  // 0 means that no limit is running. The countdown stops there, so the block and the close happen
  // once.
  if (sessionTimeLeft_ > 0) {
    --sessionTimeLeft_;
    if (sessionTimeLeft_ == 0 && pending_ != kPendingClosing) {
      host_->BlockIP(clientAddress_, 1);
      SendText(3005);
      CloseSession();
    }
  }
  // An upload's file, quota and figures follow what arrived, not its
  // blocks: a slow upload fills a block only after a long while. A
  // download's figures follow what left: a range from the file may run
  // for minutes.
  StoreReceivedOrEnd();
  CountSent();
  // A move's copy that goes on keeps the session, as a transfer's data do.
  if (moveAcross_) {
    const std::uint64_t copied = moveAcross_->copy->copied();
    // Stores the new count and compares the old one: going from 4096 to 8192 resets the time-outs,
    // while a copy that stands still lets them run on.
    if (std::exchange(moveAcross_->copiedAtTick, copied) != copied) control_->ResetTimeoutCounters();
  }
  const std::int64_t total = bytesDown_ + bytesUp_;
  const std::int64_t delta = total - previousTotal_;
  // Control traffic counts towards the speed only while no transfer runs.
  const std::int64_t extra = transferState_ == 0 ? control_->bytes_last_second() : 0;
  // A running average of two fifths new and three fifths old, which smooths jumps. An old rate of
  // 1000 and 2000 new bytes give (4000 + 3000) / 5 = 1400, and another 2000 bytes give 1640.
  rate_ = static_cast<std::uint32_t>((2 * (delta + extra) + 3 * static_cast<std::int64_t>(rate_)) / 5);
  previousTotal_ = total;
  FlushSpyLines();
  // From 3 the counter reaches 0 on the third tick, so trimming and progress reports run on every
  // third one.
  if (--tickDivider_ > 0) return;
  tickDivider_ = 3;
  TrimQueues();
  ReportProgress();
}

void RFTPSComInterp::TrimQueues() {
  // In maintenance the queued replies are left at full length.
  if (pending_ != kPendingMaintenance) replies_.CutBack();
}

// Callers send their last text before calling this, and the final flush gets it on its way.
// Setting pending_ to closing keeps a later tick or time-out from starting a second close.
void RFTPSComInterp::CloseSession() {
  // A move's copy stops and goes; RNTO answers before what follows it.
  StopMoveAcross();
  // Nothing more waits for the disk on a closing connection: what came up
  // meanwhile (a kick's note, a time-out) goes before the close.
  ReleaseKeptReplies(true);
  EndRunningTransfer(1034, 1082, 1058, false);
  pending_ = kPendingClosing;
  transferState_ = 0;
  commandCounter_ = 0;
  control_->Close(10);
  FlushControlQueue();
}

void RFTPSComInterp::ContinueAfterHook(std::uint32_t sessionNumber, plat::LPARAM) {
  // The answer comes by message and may be late or meant for another session, so it counts only if
  // the number fits and something is held.
  if (sessionNumber != sessionNumber_ || held_ == Held::kNothing || !hook_) return;
  // Copied and cleared before the step resumes, because the resumed step may be held again and set
  // held_ anew.
  const Held step = held_;
  std::string text = hookText_;
  const int answer = hook_->RaiseAgain(text);
  hookText_ = text;
  held_ = Held::kNothing;
  // The hook's own reply takes the place of the held step, which is then not run.
  if (answer == kHookReplaced) {
    insideHookReply_ = true;
    SendTextLines(hook_->ReplyText());
    insideHookReply_ = false;
  } else {
    commandInProgress_ = true;
    if (step == Held::kLine)
      DispatchCommand();
    else if (step == Held::kReply)
      EmitReply();
    else
      ResumeCommand(heldCommand_);
    commandInProgress_ = false;
  }
  std::uint32_t socketID = 0;
  std::uint8_t event = 0, code = 0;
  // A replayed event may hold the session again; the rest then waits for
  // the next answer.
  while (held_ == Held::kNothing && hook_ && hook_->NextSocketEvent(socketID, event, code)) {
    // The queue may hold events of data sockets too; those go through the registry to reach their
    // owner.
    if (socketID == control_->id())
      OnControlEvent(socketID, event, code);
    else
      channel_.registry().Dispatch(socketID, event, code);
  }
}

// Starts from an empty view, so nothing of an earlier session stays in it. ControlSocket is a bare
// pointer to a socket this session owns, so it must not be used after the session has gone.
void RFTPSComInterp::Describe(RSessionView& out) const {
  out = RSessionView{};
  out.SessionNumber = sessionNumber_;
  out.DomainID = domain_.domainID;
  out.LocalPort = localPort_;
  out.ConnectTime = connectTime_;
  out.LastCommand = lastCommand_;
  out.ClientIP = clientAddress_;
  out.LocalIP = localAddress_;
  out.LoggedIn = login_.loggedIn;
  out.UserName = login_.userName;
  out.Maintenance = inMaintenance();
  out.TransferState = transferState_;
  out.TransferFile = transferReal_;
  out.UploadMs = uploadMs_;
  out.DownloadMs = downloadMs_;
  out.TransferBytes = static_cast<std::int64_t>(transferBytes_);
  out.FileSize = transferSize_;
  out.BlockBytes = static_cast<std::int32_t>(blockBytes());
  out.ResumeOffset = appliedOffset_;
  out.ClientSoftware = login_.clientSoftware;
  out.CurrentRealPath = paths_.current.real;
  out.BytesUploaded = bytesUp_;
  out.BytesDownloaded = bytesDown_;
  out.FilesUploaded = filesUp_;
  out.FilesDownloaded = filesDown_;
  out.CurrentSpeed = rate_;
  out.ControlSocket = control_.get();
  out.DataSocket = channel_.data();
}

// 0 stands for no ratio, which is free for this because the kinds start at 1.
int RFTPSComInterp::GetRatioMode() { return ratios_.enabled() ? ratios_.kind() : 0; }
bool RFTPSComInterp::HasQuota() { return quota_.enabled(); }
// For the overall kinds each call asks the account store, so it costs more than reading a field.
double RFTPSComInterp::GetRatioCredit() { return ratios_.enabled() ? ratios_.GetCredit() : 0; }
// Megabytes of 1,048,576 bytes: 1,572,864 bytes give 1.5.
double RFTPSComInterp::GetQuotaUsedMB() { return static_cast<double>(quota_.GetUsed()) / (1024.0 * 1024.0); }
double RFTPSComInterp::GetQuotaMaxMB() { return static_cast<double>(quota_.GetMax()) / (1024.0 * 1024.0); }
