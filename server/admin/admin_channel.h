// RAdminChannel: the administration protocol on one FTP control connection
// in maintenance mode. It collects the marked lines of each request, has
// the session's RManagerClient answer it, sends the reply, and holds the
// notifications back from a request's first line until its reply is out,
// so that they never split a reply. A request that waits for a domain's
// reach (after a start or a reload) is answered when the reach is known;
// requests that arrive meanwhile are answered after it, in order. Every
// line in and out is logged with its secrets masked.
//
// Owned by the FTP session from the granted SITE MAINTENANCE to its end;
// making it sends the two entry lines and then the first Status. Server
// thread only.
//
//   RAdminChannel channel(hub, server, caller, levelText, send, log);
//                                       // "230-Switching ...", "230 Version=1", Status
//   channel.OnLine("-SERVERCOMMAND");   // held: the request is open
//   channel.OnLine(" Command=Online");  // "220 Server command OK" sent
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/admin/admin_request.h"
#include "server/admin/manager_client.h"

class RAdminChannel final : public RAdminOutput {
 public:
  // Writes one line to the control connection (the connection adds CR LF).
  using Sender = std::function<void(const std::string& line)>;
  // Receives the logged copy of every line in and out; may be empty.
  using LogSink = std::function<void(const std::string& masked)>;
  // Closes the connection gracefully once the lines sent so far are out;
  // called after the reply of a request that ends the session. May be
  // empty. Must not delete the channel.
  using Closer = std::function<void()>;

  // levelText: the reply text of the granted level ("230 Switching to
  // SYSTEM MAINTENANCE mode."), which makes the entry reply.
  RAdminChannel(RSetupManager& hub, RServerControl& server, RAdminCaller caller, std::string_view levelText,
                Sender send, LogSink log, Closer close = {});
  ~RAdminChannel() override;

  // One received line, mark included.
  void OnLine(std::string_view line);
  // Notifications: sent at once between requests, else after the reply.
  void SendLines(const std::vector<std::string>& lines) override;
  // The reply of the request that waited.
  void SendReply(const std::vector<std::string>& lines) override;

  RManagerClient& client() { return *client_; }
  std::size_t heldLines() const { return heldLines_; }

  // Notifications held while a client keeps a request open are bounded:
  // past this many lines the oldest whole notifications go.
  static constexpr std::size_t kMaxHeldLines = 10000;
  // Requests that arrive while one waits are bounded too: past this many
  // the connection closes, since a reply out of order would answer the
  // wrong request.
  static constexpr std::size_t kMaxQueuedRequests = 64;

 private:
  void Send(const std::string& line);
  void Answer(std::vector<std::string> request);
  // Sends a reply, then answers the requests that arrived meanwhile.
  void Finish(const std::vector<std::string>& reply);
  void Flush();

  Sender send_;
  LogSink log_;
  Closer close_;
  RAdminRequestCollector collector_;
  bool answering_ = false;
  bool waiting_ = false;  // the open request waits for a domain's reach
  std::deque<std::vector<std::string>> queued_;
  std::deque<std::vector<std::string>> held_;  // whole notifications
  std::size_t heldLines_ = 0;
  // Last: its constructor already pushes through this object.
  std::unique_ptr<RManagerClient> client_;
};
