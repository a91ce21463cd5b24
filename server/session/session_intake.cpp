// Command intake: one control line per turn of the message loop, cleaned,
// logged with its secrets masked, counted against the pre-login limit,
// offered to the hook libraries and dispatched by prefix.
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/file_reach.h"
#include "server/runtime/log_kinds.h"
#include "server/session/command_intake.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/transfer_state.h"

namespace {

// The hook record's text holds this many characters.
constexpr std::size_t kHookTextChars = 511;
// A client that sends commands and reads no replies is read no further
// once this many replies wait to be sent: nothing it asked for is dropped.
constexpr std::size_t kRepliesBeforePause = 256;

}  // namespace

void RFTPSComInterp::ReadCommandLine() {
  // After AUTH nothing sent in clear may run, not even while the reply
  // still waits in the queue: the socket drops it when TLS starts, and the
  // handshake's end brings the next protected line.
  if (pending_ == kPendingAuth || pending_ == kPendingHandshake) return;
  // The line stays in the socket, and what follows it in the kernel's
  // buffers, until ResumeReading: the client's sends then wait. Behind a
  // full queue the session reads on into a bounded hold, so that an ABOR,
  // STAT or QUIT sent behind a long pipeline is still heard at once; one
  // behind more than the hold is heard only once lines ahead of it ran:
  // the socket tells its owner of no urgent data (and under TLS the urgent
  // mark marks nothing of the commands), and reading further would cost
  // memory without bound or lose lines. A stalled transfer still ends by
  // its data connection's time-out.
  if (ReadsPaused()) {
    readPaused_ = true;
    return;
  }
  char buffer[kReadBufferBytes];
  const RSockResult result = control_->ReadLine(buffer, sizeof buffer);
  if (result == kSockNoLine) return;
  if (result != kSockOk && result != kSockLineCut) {
    PostDelete();
    return;
  }
  // The socket hands the rest of a line longer than the buffer over as
  // further pieces; they belong to the command already read and must never
  // run as commands of their own.
  const bool continuation = skippingLongLine_;
  skippingLongLine_ = result == kSockLineCut;
  if (continuation) {
    PostSelf(kSockEventReceive, kSockOk);
    return;
  }
  // The next line waits for a later turn, so that one client cannot hold
  // the server thread with a burst of commands: when one is waiting, the
  // socket has posted its notice already (ReadLine), and a line still to
  // come brings its own.
  TakeCommandLine(std::string(buffer, strnlen(buffer, sizeof buffer)));
}

void RFTPSComInterp::TakeCommandLine(std::string line) {
  if (line.size() > kLineChars) line.resize(kLineChars);
  StripTelnetInterrupt(line);
  // Behind a command that still waits, or behind lines that wait for it,
  // an ordinary line takes its turn (queued, or held past the queue's
  // bound); ABOR, STAT and QUIT act now.
  if (pending_ != kPendingMaintenance && (inFlight_.busy() || inFlight_.linesWait()) && !ActsAtOnce(line)) {
    inFlight_.QueueLine(std::move(line));
    return;
  }
  HandleCommandLine(std::move(line));
}

bool RFTPSComInterp::ActsAtOnce(const std::string& line) const {
  std::string copy = line;
  CleanCommandLine(copy, domain_.urlDecode);
  RDispatchState state{pending_, login_.loggedIn, maintenanceOnly_};
  return RCommandInFlight::ActsAtOnce(MatchCommand(std::string_view(copy).substr(0, kDispatchChars), state).command);
}

void RFTPSComInterp::RunWaitingLine() {
  nextLinePosted_ = false;
  if (inFlight_.busy() || !inFlight_.linesWait()) return;
  if (pending_ == kPendingClosing) {
    // The client sent them before the session began to close: each is
    // answered as closing, none is dropped unanswered.
    while (inFlight_.linesWait()) HandleCommandLine(inFlight_.TakeLine(), true);
  } else {
    HandleCommandLine(inFlight_.TakeLine());
  }
  // Sent in clear behind an accepted AUTH: none may run, as the socket
  // drops what it still holds in clear when TLS starts.
  if (pending_ == kPendingAuth || pending_ == kPendingHandshake) inFlight_.DropLines();
  ResumeReading();
  if (!inFlight_.busy() && inFlight_.linesWait()) {
    nextLinePosted_ = true;
    PostSelf(kSelfNextLine, kSelfNextLine);
  }
}

void RFTPSComInterp::EndWait(int ticket) {
  inFlight_.End(ticket);
  if (destroying_) return;
  ReleaseKeptReplies();
  ResumeReading();
  if (!inFlight_.busy() && inFlight_.linesWait() && !nextLinePosted_) {
    nextLinePosted_ = true;
    PostSelf(kSelfNextLine, kSelfNextLine);
  }
}

bool RFTPSComInterp::ReadsPaused() const {
  // An administration session keeps reading: its queue has a bound of its
  // own, past which an administrator who reads nothing is disconnected.
  if (pending_ == kPendingMaintenance) return inFlight_.full();
  return inFlight_.full() || replies_.size() >= kRepliesBeforePause;
}

void RFTPSComInterp::ResumeReading() {
  if (!readPaused_ || ReadsPaused() || destroying_) return;
  readPaused_ = false;
  PostSelf(kSockEventReceive, kSockOk);
}

void RFTPSComInterp::HandleCommandLine(std::string line, bool readBeforeClose) {
  if (pending_ == kPendingMaintenance) {
    // Every line is the administration protocol's; the channel logs it.
    CollectAdminLine(line);
    return;
  }
  CleanCommandLine(line, domain_.urlDecode);
  if (line.empty()) return;
  const std::string masked = MaskCommandLine(line, login_.anonymous);
  Log(kLogKindCommand, logPrefix_ + masked);
  ++commandCounter_;
  spyRecords_.AddLine("C|" + masked);
  lastCommand_ = masked.substr(0, kLastCommandChars);
  if (pending_ == kPendingClosing) {
    if (!readBeforeClose && commandCounter_ > 5) PostDelete();
    SendText(1015);
    return;
  }
  if (!login_.loggedIn && commandCounter_ > kCommandsBeforeLogin) {
    SendText(3006);
    CloseSession();
    return;
  }
  textBuffer_ = line;
  // Libraries see the command with its secrets masked; when they leave it
  // as shown, the command runs as the client sent it.
  hookOffered_ = MaskSecrets(std::string_view(line).substr(0, kHookTextChars), login_.anonymous);
  hookText_ = hookOffered_;
  const int answer = RaiseHook(kHookCommand, hookText_);
  if (answer == kHookReplaced) {
    SendTextLines(hook_->ReplyText());
  } else if (answer == kHookHold) {
    held_ = Held::kLine;
  } else {
    DispatchCommand();
  }
}

int RFTPSComInterp::RaiseHook(int event, std::string& text) {
  if (!hook_) return kHookGoOn;
  const int answer = hook_->Raise(event, text);
  // Only commands and replies may be held or answered by a library.
  if (event != kHookCommand && event != kHookReply) return kHookGoOn;
  return answer;
}

void RFTPSComInterp::DispatchCommand() {
  if (hook_ && hookText_ != hookOffered_) textBuffer_ = hookText_;
  const std::string copy = textBuffer_.substr(0, kDispatchChars);
  RDispatchState state{pending_, login_.loggedIn, maintenanceOnly_};
  const RDispatchMatch match = MatchCommand(copy, state);
  commandInProgress_ = true;
  pending_ = state.pending;
  if (match.restartCleared) restartOffset_ = 0;
  {
    // A locked session's files stay in its home; a command whose right
    // names a folder narrows this further where it acts.
    linkTold_.clear();
    // The looks of one command at a name share the folders they open.
    const plat::CommandFolders folders;
    const ReachScope home(*this, HomeScope());
    RunCommand(match, copy.substr(match.offset));
  }
  commandInProgress_ = false;
}

void RFTPSComInterp::ResumeCommand(FtpCommand command) {
  const plat::CommandFolders folders;
  switch (command) {
#define VELTO_FTP_COMMAND_PLAIN(verb)
#define VELTO_FTP_COMMAND_FINISH(verb) \
  case FtpCommand::verb:               \
    Finish##verb();                    \
    break;
    VELTO_FTP_COMMANDS(VELTO_FTP_COMMAND_PLAIN, VELTO_FTP_COMMAND_FINISH)
#undef VELTO_FTP_COMMAND_FINISH
#undef VELTO_FTP_COMMAND_PLAIN
    default:
      break;  // nothing is held for the others
  }
}

void RFTPSComInterp::RunCommand(const RDispatchMatch& match, const std::string& line) {
  switch (match.command) {
#define VELTO_FTP_COMMAND_RUN(verb) \
  case FtpCommand::verb:            \
    Cmd##verb(line);                \
    break;
    VELTO_FTP_COMMANDS_ALL(VELTO_FTP_COMMAND_RUN)
#undef VELTO_FTP_COMMAND_RUN
    case FtpCommand::NotLoggedIn:
      SendText(1009);
      break;
    case FtpCommand::Unknown:
      CmdUnknown(line);
      break;
  }
}
