#include "server/admin/admin_channel.h"

#include <utility>

#include "server/admin/admin_reply.h"
#include "server/admin/admin_secrets.h"
#include "server/admin/maintenance_level.h"

RAdminChannel::RAdminChannel(RSetupManager& hub, RServerControl& server, RAdminCaller caller,
                             std::string_view levelText, Sender send, LogSink log, Closer close)
    : send_(std::move(send)), log_(std::move(log)), close_(std::move(close)) {
  for (const std::string& line : MaintenanceEntryLines(levelText)) Send(line);
  // Its first Status follows the entry reply.
  client_ = std::make_unique<RManagerClient>(hub, server, *this, std::move(caller));
}

RAdminChannel::~RAdminChannel() = default;

void RAdminChannel::OnLine(std::string_view line) {
  if (log_) log_(MaskAdminLine(line));
  switch (collector_.Add(line)) {
    case RAdminRequestCollector::Step::kWaiting:
      return;
    case RAdminRequestCollector::Step::kComplete:
      Answer(collector_.Take());
      return;
    case RAdminRequestCollector::Step::kTooLarge:
      for (const std::string& l : RAdminReply::OneLine("501 Request too large")) Send(l);
      Flush();
      return;
  }
}

void RAdminChannel::Answer(std::vector<std::string> request) {
  if (waiting_) {
    if (queued_.size() >= kMaxQueuedRequests) {
      if (close_) close_();
      return;
    }
    queued_.push_back(std::move(request));
    return;
  }
  // A handler may raise server events that come back here as pushes;
  // they stay held while the request waits.
  answering_ = true;
  const std::vector<std::string> reply = client_->ProcessCommand(std::move(request));
  if (reply.empty()) {
    waiting_ = true;
    return;
  }
  Finish(reply);
}

void RAdminChannel::SendReply(const std::vector<std::string>& lines) {
  if (!waiting_) return;
  waiting_ = false;
  Finish(lines);
}

void RAdminChannel::Finish(const std::vector<std::string>& reply) {
  for (const std::string& line : reply) Send(line);
  answering_ = false;
  Flush();
  if (client_->endAfterReply() && close_) {
    close_();
    return;
  }
  while (!queued_.empty() && !waiting_) {
    std::vector<std::string> next = std::move(queued_.front());
    queued_.pop_front();
    Answer(std::move(next));
  }
}

void RAdminChannel::SendLines(const std::vector<std::string>& lines) {
  if (answering_ || collector_.open()) {
    held_.push_back(lines);
    heldLines_ += lines.size();
    while (heldLines_ > kMaxHeldLines && held_.size() > 1) {
      heldLines_ -= held_.front().size();
      held_.pop_front();
    }
    return;
  }
  Flush();
  for (const std::string& line : lines) Send(line);
}

void RAdminChannel::Flush() {
  while (!held_.empty()) {
    const std::vector<std::string> lines = std::move(held_.front());
    held_.pop_front();
    heldLines_ -= lines.size();
    for (const std::string& line : lines) Send(line);
  }
}

void RAdminChannel::Send(const std::string& line) {
  if (log_) log_(MaskAdminLine(line));
  send_(line);
}
