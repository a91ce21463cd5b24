#include "server/admin/admin_channel.h"

#include <utility>

#include "server/admin/admin_reply.h"
#include "server/admin/admin_secrets.h"
#include "server/admin/maintenance_level.h"
#include "server/settings/setup_manager.h"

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
  if (closed_) return;
  switch (collector_.Add(line)) {
    case RAdminRequestCollector::Step::kWaiting:
      return;
    case RAdminRequestCollector::Step::kComplete:
      queued_.push_back({collector_.Take(), false});
      break;
    case RAdminRequestCollector::Step::kTooLarge:
      queued_.push_back({{}, true});
      break;
  }
  if (queued_.size() > kMaxQueuedRequests) {
    // A client that does not wait for its replies is not served further.
    closed_ = true;
    queued_.clear();
    if (close_) close_();
    return;
  }
  Drain();
}

void RAdminChannel::Drain() {
  // A reply sent from inside the loop comes back here; the loop goes on.
  if (draining_) return;
  draining_ = true;
  while (!answering_ && !closed_ && !queued_.empty()) {
    Queued next = std::move(queued_.front());
    queued_.pop_front();
    if (next.tooLarge) {
      for (const std::string& l : RAdminReply::OneLine("501 Request too large")) Send(l);
      Flush();
      continue;
    }
    Answer(std::move(next.lines));
  }
  draining_ = false;
}

void RAdminChannel::Answer(std::vector<std::string> request) {
  // A handler may raise server events that come back here as pushes;
  // they stay held while the reply waits.
  answering_ = true;
  RSetupManager& hub = client_->hub();
  const std::uint64_t before = hub.SettingsChangeMark();
  std::vector<std::string> reply = client_->ProcessCommand(std::move(request));
  if (reply.empty()) {
    // It waits for a domain's reach; SendReply brings its reply.
    verdictWait_ = true;
    return;
  }
  Reply(before, std::move(reply));
}

void RAdminChannel::SendReply(const std::vector<std::string>& lines, std::uint64_t markBefore) {
  if (!verdictWait_) return;
  verdictWait_ = false;
  Reply(markBefore, lines);
}

void RAdminChannel::Reply(std::uint64_t markBefore, std::vector<std::string> reply) {
  RSetupManager& hub = client_->hub();
  const std::uint64_t after = hub.SettingsChangeMark();
  if (after == markBefore) {
    Finish(reply);
    return;
  }
  // The reply tells of a change: it goes once the change is on disk.
  hub.WhenSettingsWritten(after, [this, alive = std::weak_ptr<bool>(alive_), reply = std::move(reply)](bool written) {
    if (alive.expired()) return;
    Finish(written ? reply : RAdminReply::OneLine(kNotSaved));
  });
}

void RAdminChannel::Finish(const std::vector<std::string>& reply) {
  answering_ = false;
  if (closed_) return;  // the connection is going: nothing more is sent
  for (const std::string& line : reply) Send(line);
  Flush();
  if (client_->endAfterReply() && close_) {
    closed_ = true;
    close_();
    return;
  }
  Drain();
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
