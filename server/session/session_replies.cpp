// The session's one reply path (reply hook, log, spy view, control queue),
// the control-line writer and the replies built on them.
#include <cstdarg>
#include <cstdio>
#include <utility>

#include "platform/held_place.h"
#include "server/boundary/security_request.h"
#include "server/boundary/session_boundary.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/log_kinds.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/reply_composer.h"
#include "server/session/session_globals.h"
#include "server/settings/setup_manager.h"
#include "server/texts/reply_catalogue.h"

namespace {

// A reply line is at most this long.
constexpr std::size_t kReplyChars = 2050;

std::string FormatV(const std::string& format, va_list args) {
  char buffer[kReplyChars + 1];
  std::vsnprintf(buffer, sizeof buffer, format.c_str(), args);
  return buffer;
}

}  // namespace

void RFTPSComInterp::Log(int kind, const std::string& text) const {
  if (logging_) LogMessage(kind, text.c_str(), domain_.domainID);
}

void RFTPSComInterp::LogLeftAt(std::string_view command, const plat::HeldPlace& place) const {
  if (place.leftAt().empty()) return;
  Log(kLogKindSystem, logPrefix_ + std::string(command) + " by " + login_.userName + ": what lay at " + place.path() +
                          " could not be put back at that name; it is kept as " + place.leftAt());
}

void RFTPSComInterp::LogText(int kind, int number, ...) const {
  if (!logging_) return;
  const std::string* format = RMessage::GetText(number, -1);
  if (format == nullptr) return;
  va_list args;
  va_start(args, number);
  const std::string line = FormatV(*format, args);
  va_end(args);
  LogMessage(kind, line.c_str(), domain_.domainID);
}

void RFTPSComInterp::SendText(int number, std::int32_t domainID) {
  const std::string* text = RMessage::GetText(number, domainID);
  if (text != nullptr) SendReply(*text);
}

void RFTPSComInterp::SendFormatted(int number, ...) {
  const std::string* format = RMessage::GetText(number, -1);
  if (format == nullptr) return;
  va_list args;
  va_start(args, number);
  const std::string line = FormatV(*format, args);
  va_end(args);
  SendReply(line);
}

void RFTPSComInterp::SendReply(std::string_view text) {
  textBuffer_.assign(text.substr(0, kReplyChars));
  if (!insideHookReply_ && pending_ != kPendingMaintenance && hook_) {
    hookText_ = textBuffer_;
    const int answer = RaiseHook(kHookReply, hookText_);
    if (answer == kHookReplaced) {
      insideHookReply_ = true;
      SendTextLines(hook_->ReplyText());
      insideHookReply_ = false;
      return;
    }
    if (answer == kHookHold) {
      held_ = Held::kReply;
      return;
    }
  }
  EmitReply();
}

void RFTPSComInterp::EmitReply() {
  // A library may have rewritten the reply in place.
  if (hook_ && !insideHookReply_ && pending_ != kPendingMaintenance) textBuffer_ = hookText_;
  if (textBuffer_.empty()) return;
  // Texts from administrators and hook libraries must not add lines.
  MakeOneLine(textBuffer_);
  const bool maintenance = pending_ == kPendingMaintenance;
  // A reply the command in flight still owes came first: this one follows it.
  if (!maintenance && pending_ != kPendingClosing && inFlight_.Keep(textBuffer_)) return;
  QueueReply(textBuffer_, maintenance);
}

void RFTPSComInterp::QueueReply(const std::string& line, bool maintenance) {
  // A client that stops reading must not grow the queue without bound.
  if (!(maintenance ? replies_.PushAdminLine(line) : replies_.PushReply(line))) return;
  if (logging_) Log(maintenance ? kLogKindMaintenance : kLogKindReply, logPrefix_ + line);
  if (!maintenance) spyRecords_.AddLine("R|" + line);
  FlushControlQueue();
}

void RFTPSComInterp::ReleaseKeptReplies(bool all) {
  // The reply hook saw each line when it came up.
  for (const std::string& line : all ? inFlight_.TakeAllKept() : inFlight_.TakeReleased()) QueueReply(line, false);
}

void RFTPSComInterp::SendTextLines(std::string_view text) {
  RReplyFigures figures = Figures();
  RReplyComposer composer(domain_.domainID, figures, *this);
  for (const std::string& line : composer.TextLines(text)) SendReply(line);
}

std::string RFTPSComInterp::ExpandVariables(std::string_view line) {
  RReplyFigures figures = Figures();
  return ::ExpandVariables(line, figures, *this);
}

void RFTPSComInterp::SendGreeting() {
  RSecRequestStr request;
  PrepareRequest(request, kSecSignOnMes, options_.securityOff);
  request.UserName[0] = '\0';
  std::string path;
  Ask(request);
  if (request.Result != 0) path = RequestText(request);
  RReplyFigures figures = Figures();
  RReplyComposer composer(domain_.domainID, figures, *this);
  // Most domains name no sign-on file: nobody asks for a reach then.
  const RConfinement where = path.empty() ? RConfinement{} : DomainConfinement(path);
  for (const std::string& line : composer.Greeting(path, where)) SendReply(line);
}

void RFTPSComInterp::SendGoodbye() {
  RSecRequestStr request;
  PrepareRequest(request, kSecSignOffMes, false);
  Ask(request);
  if (request.Result == 0) {
    PrepareRequest(request, kSecSignOffMes, false);
    request.DomainID = -1;
    Ask(request);
  }
  const std::string path = request.Result != 0 ? std::string(RequestText(request)) : std::string();
  RReplyFigures figures = Figures();
  RReplyComposer composer(domain_.domainID, figures, *this);
  const RConfinement where = path.empty() ? RConfinement{} : DomainConfinement(path);
  for (const std::string& line : composer.Goodbye(path, where)) SendReply(line);
}

bool RFTPSComInterp::SendMessageFile(std::string_view setting, const std::string& path, const RConfinement& where,
                                     std::string_view code) {
  RReplyFigures figures = Figures();
  RReplyComposer composer(domain_.domainID, figures, *this);
  std::vector<std::string> lines;
  if (!composer.MessageFile(path, code, lines, setting, where)) return false;
  for (const std::string& line : lines) SendReply(line);
  return true;
}

void RFTPSComInterp::FlushControlQueue() {
  if (!control_) return;
  if (replies_.empty()) {
    if (closeWhenSent_) {
      // The last line may still be in the socket's hands.
      control_->CloseWhenSent();
    } else if (pending_ == kPendingClosing && transferState_ == 0) {
      control_->Close(2);
    } else if (pending_ == kPendingAuth) {
      pending_ = kPendingHandshake;
      if (control_->StartTLS(true) != kSockOk) {
        SendText(1235);
        CloseSession();
      }
    }
    return;
  }
  const RSockResult result = control_->SendLine(replies_.front().c_str());
  if (result == kSockOk || result == kSockLineCut) {
    replies_.PopFront();
    ResumeReading();
  } else if (result != kSockBusy) {
    PostDelete();
  }
}

void RFTPSComInterp::FlushSpyLines() {
  spyRecords_.Flush(spy_, destroying_, [this](const std::vector<std::string>& fresh) {
    if (RSetupManager* hub = RSetupManager::Instance())
      hub->fanout().BroadcastSpyLog(static_cast<int>(sessionNumber_), fresh);
  });
}

void RFTPSComInterp::GetSpyLog(std::vector<std::string>& lines) const { lines = spyRecords_.GetSpyLog(); }

RReplyFigures RFTPSComInterp::Figures() {
  RReplyFigures f;
  f.now = SessionNow();
  f.userName = login_.userName;
  f.clientName = hostNameResolved_ ? std::string(hostName_.data()) : clientAddress_;
  f.realFolder = paths_.current.real;
  f.virtualFolder = paths_.current.virt;
  f.connectTime = connectTime_;
  f.filesUp = filesUp_;
  f.filesDown = filesDown_;
  f.bytesUp = bytesUp_;
  f.bytesDown = bytesDown_;
  f.currentSessions = currentSessions;
  f.anonymousSessions = anonymousSessions;
  f.nextSessionNumber = nextSessionNumber;
  f.connectionsLast24h = ConnectionsLast24h();
  f.loginCount = loginCount;
  f.maxUsers = options_.maxUsers;
  f.serverStartTime = serverStartTime;
  f.serverKBUp = serverKBUp;
  f.serverKBDown = serverKBDown;
  f.serverFilesUp = serverFilesUp;
  f.serverFilesDown = serverFilesDown;
  if (ratios_.enabled()) {
    f.ratioKind = ratios_.kind();
    f.ratioCredit = ratios_.GetCredit();
    f.ratioUp = ratios_.GetUp();
    f.ratioDown = ratios_.GetDown();
  }
  f.quotaInForce = quota_.enabled();
  if (f.quotaInForce) {
    f.quotaUsed = quota_.GetUsed();
    f.quotaMax = quota_.GetMax();
  }
  return f;
}

std::int32_t RFTPSComInterp::CountUserSessions(const std::string& name) {
  return host_->CountUserSessions(name, domain_.domainID);
}

std::optional<std::int32_t> RFTPSComInterp::MaxAnonymousUsers() {
  RSecRequestStr request;
  PrepareRequest(request, kSecMaxUsers, options_.securityOff);
  CopyField(request.UserName, sizeof request.UserName, "Anonymous");
  Ask(request);
  if (request.Result == 0) return std::nullopt;
  int value = 0;
  if (std::sscanf(request.Data, "%d", &value) != 1 || value < 0) return std::nullopt;
  return value;
}
