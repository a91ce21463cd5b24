#include "server/admin/manager_client.h"

#include <exception>

#include "server/admin/admin_error.h"
#include "server/admin/admin_reply.h"
#include "server/admin/admin_request.h"
#include "server/admin/judge_worker.h"
#include "server/admin/server_control.h"
#include "server/admin/session_scope.h"
#include "server/boundary/session_boundary.h"
#include "server/manager/session_queries.h"
#include "server/runtime/ftps_logger.h"
#include "server/runtime/log_kinds.h"
#include "server/settings/ini_values.h"
#include "server/settings/setup_manager.h"

RManagerClient::RManagerClient(RSetupManager& hub, RServerControl& server, RAdminOutput& output,
                               RAdminCaller caller)
    : hub_(hub), server_(server), output_(output), caller_(std::move(caller)) {
  hub_.AddClient(this);
  // The first state goes out without being remembered, so that the first
  // update tells a stop or offline state once more.
  SendStatus();
}

RManagerClient::~RManagerClient() {
  hub_.RemoveClient(this);
  // Its judgement answers nobody; the domain's next request goes on.
  RJudgeWorker::OfThisThread().Leave(ticket_);
  // A session nobody watches any more stops handing its lines out.
  for (const UserSpyStr& e : spies_.entries()) {
    const auto number = static_cast<std::uint32_t>(e.sessionNumber);
    if (!hub_.fanout().AnySpiesOn(e.sessionNumber)) server_.SetSessionSpy(number, false);
  }
}

std::vector<std::string> RManagerClient::ProcessCommand(std::vector<std::string> requestLines,
                                                       std::span<const RAdminCommandRow> rows) {
  RJudgeWorker& worker = RJudgeWorker::OfThisThread();
  worker.Leave(ticket_);
  ticket_ = worker.NewTicket();
  return Run(std::move(requestLines), rows);
}

std::vector<std::string> RManagerClient::Run(std::vector<std::string> requestLines,
                                             std::span<const RAdminCommandRow> rows) {
  std::vector<std::string> reply = Answer(std::move(requestLines), rows);
  if (!reply.empty()) RJudgeWorker::OfThisThread().Leave(ticket_);
  return reply;
}

std::vector<std::string> RManagerClient::Answer(std::vector<std::string> requestLines,
                                                std::span<const RAdminCommandRow> rows) {
  std::string failure;
  // Kept for a request that waits.
  std::vector<std::string> lines = requestLines;
  // The request's changes reach the disk together: all or none.
  const RSetupManager::OneRewrite oneRewrite(hub_);
  try {
    const RAdminRequest request(std::move(requestLines));
    const RAdminCommandRow* row = FindAdminCommand(request.commandLine(), rows);
    if (row == nullptr || row->handler == nullptr) throw RFTPException(kAdminUnknownCommand);
    if (!row->levels.Allows(caller_.level)) throw RFTPException(kAdminAccessDenied);
    RAdminReply reply;
    row->handler(*this, request, caller_, reply);
    std::vector<std::string> answer = reply.Take();
    if (!answer.empty()) return answer;
    failure = "handler of " + std::string(row->word) + " answered nothing";
  } catch (const RFTPException& e) {
    return RAdminReply::OneLine(e.ReplyLine());
  } catch (const RAdminReachPending& pending) {
    waiting_ = Waiting{std::move(lines), rows, pending.domainId, pending.verdict};
    return {};
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown exception";
  }
  // A fault of the server, not of the request: the administrator gets one
  // line, the server thread goes on, and the log says what happened.
  LogMessage(kLogKindSystem, ("Administration request failed: " + failure).c_str(), -1);
  return RAdminReply::OneLine(AdminErrorText(kAdminUnknownError));
}

void RManagerClient::DomainRosterKnown(int domainId) {
  // A request that waits for a verdict runs again when the worker says.
  if (!waiting_ || waiting_->domainId != domainId || waiting_->verdict) return;
  RunAgain();
}

void RManagerClient::RunAgain() {
  if (!waiting_) return;
  Waiting waiting = std::move(*waiting_);
  waiting_.reset();
  // Only what this run changes is the request's own change.
  const std::uint64_t before = hub_.SettingsChangeMark();
  // It may wait again: for another domain, or judged again.
  std::vector<std::string> reply = Run(std::move(waiting.request), waiting.rows);
  if (!reply.empty()) output_.SendReply(reply, before);
}

void RManagerClient::Update(std::int64_t now) {
  if (!updated_) {
    updated_ = true;
    hub_.fanout().DeliverPendingMessages(this);
  }
  Push(screens_.Update(now));
  spies_.DropEnded([this](std::int32_t sessionNumber) {
    RClientStr session;
    return server_.GetSessionInfo(static_cast<std::uint32_t>(sessionNumber), session);
  });
  const bool stopOrOffline = StopPendingOrOffline(server_.runState());
  if (stopOrOffline != lastPushedStopOrOffline_) {
    lastPushedStopOrOffline_ = stopOrOffline;
    SendStatus();
  }
}

void RManagerClient::AddVirtLogLine(const char* line, int domainId) { screens_.AddLine(line, domainId); }

void RManagerClient::SendSpyLog(int sessionNumber, const std::vector<std::string>& lines, int spyId) {
  Push(spies_.LineNotifications(sessionNumber, lines, spyId));
}

void RManagerClient::SendSpyTransfers(int sessionNumber, const std::vector<XferStruc>& transfers, int spyId) {
  Push(spies_.TransferNotifications(sessionNumber, transfers, spyId));
}

void RManagerClient::SendSpyFile(int sessionNumber, const XferStruc& transfer) {
  // Every view of the session, whatever its number.
  Push(spies_.TransferNotifications(sessionNumber, {transfer}, 0));
}

bool RManagerClient::SpiesOn(int sessionNumber) const { return spies_.Watches(sessionNumber); }

void RManagerClient::SendStatus() {
  RAdminReply n = RAdminReply::Notification("Status");
  n.Add("Server", ServerStatusWord(server_.runState()));
  Push(n.Take());
}

void RManagerClient::SendDomainStat(int domainId) {
  RAdminReply n = RAdminReply::Notification("DomainStat");
  n.Add("ID", domainId);
  n.Add("Online", server_.IsDomainOnline(domainId));
  Push(n.Take());
}

bool RManagerClient::SendSysopMessage(const MsgStruc& message) {
  if (!RSessionScope(hub_, caller_).Covers(message.DomainID, message.UserName)) return false;
  RDomainInfo domain;
  if (!hub_.GetDomainInfo(domain, message.DomainID)) return false;
  RAdminReply n = RAdminReply::Notification("SysopMessage");
  n.Add("User", message.UserName);
  n.Add("UserID", message.UserID);
  n.Add("Time", message.Time < 0 ? 0 : message.Time);
  n.AddFields("Domain", {Field(domain.IP), Field(domain.PortNo), FreeText(domain.Name)});
  n.Add("Line", message.Text);
  Push(n.Take());
  return true;
}

void RManagerClient::Push(const std::vector<std::vector<std::string>>& notifications) {
  for (const std::vector<std::string>& lines : notifications) Push(lines);
}
