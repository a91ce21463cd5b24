// RAdminChannel: the administration protocol on one FTP control connection
// in maintenance mode. It collects the marked lines of each request, has
// the session's RManagerClient answer it, sends the reply, and holds the
// notifications back from a request's first line until its reply is out,
// so that they never split a reply. Every line in and out is logged with
// its secrets masked.
//
// A reply can wait, while the server thread goes on: a request judged on
// the judge worker, or one that needs a domain's roster still being read
// (after a start or a reload), is answered once its verdict is known; a
// request that changed the settings file is
// answered once its change is on disk (RSetupManager::WhenSettingsWritten),
// so that no reply tells of a change a crash could still take back, and
// with "550 Settings not saved" instead when the write failed. Only the
// request's own change counts: the run that answers it, after any wait
// for a verdict, not what others changed while it waited. Only this
// administrator waits: requests sent meanwhile queue up behind it and are
// answered in order.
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

#include <cstdint>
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
  // The reply of the request that waited for its verdict; it waits
  // for the disk when that last run changed the settings.
  void SendReply(const std::vector<std::string>& lines, std::uint64_t markBefore) override;

  RManagerClient& client() { return *client_; }
  std::size_t heldLines() const { return heldLines_; }

  // Notifications held while a client keeps a request open are bounded:
  // past this many lines the oldest whole notifications go.
  static constexpr std::size_t kMaxHeldLines = 10000;
  // Requests a client sends while its last reply waits; past this many
  // the connection ends (a client waits for each reply).
  static constexpr std::size_t kMaxQueuedRequests = 100;
  // The reply to a request whose change could not be written.
  static constexpr const char* kNotSaved = "550 Settings not saved";

 private:
  // A complete request waiting for its turn; tooLarge: the request that
  // was dropped, answered with its error line in its turn.
  struct Queued {
    std::vector<std::string> lines;
    bool tooLarge = false;
  };

  void Send(const std::string& line);
  // Answers the queued requests in order while no reply waits for the disk.
  void Drain();
  void Answer(std::vector<std::string> request);
  // Sends reply, or waits for the disk first when the settings changed
  // since the mark before the request.
  void Reply(std::uint64_t markBefore, std::vector<std::string> reply);
  // Sends the reply of the request being answered and what waited behind it.
  void Finish(const std::vector<std::string>& reply);
  void Flush();

  Sender send_;
  LogSink log_;
  Closer close_;
  RAdminRequestCollector collector_;
  bool answering_ = false;  // from a request's turn to its reply
  bool draining_ = false;
  bool closed_ = false;
  std::deque<Queued> queued_;
  bool verdictWait_ = false;  // the request being answered waits for its verdict
  std::deque<std::vector<std::string>> held_;  // whole notifications
  std::size_t heldLines_ = 0;
  // Expires with the channel: a write that ends later answers nobody.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Last: its constructor already pushes through this object.
  std::unique_ptr<RManagerClient> client_;
};
