// RManagerClient: one administration session, standing for the
// administrator of one FTP session in maintenance mode towards the rest of
// the server. It answers that session's requests through the command table
// and turns every failure into one error line; it is registered with the
// settings hub, which drives its periodic update and passes server events
// on, and pushes them to the administrator as notifications.
//
// Created when the session enters maintenance mode and deleted with it;
// the hub, the server control and the output outlive it. Server thread
// only; the hub never calls it from inside its own calls into the hub.
//
//   RManagerClient client(hub, server, channel, {MaintenanceLevel::System, 0, "ADMIN"});
//   std::vector<std::string> reply = client.ProcessCommand({"SERVERCOMMAND", "Command=Online"});
//   // reply == {"220 Server command OK"}
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <string>
#include <vector>

#include "server/admin/admin_commands.h"
#include "server/admin/log_screens.h"
#include "server/admin/spy_list.h"
#include "server/settings/admin_client.h"

class RServerControl;
class RSetupManager;

// Where an administration session's notifications leave: its FTP session,
// which holds them back while a request is open or being answered, so that
// they never split a reply.
class RAdminOutput {
 public:
  virtual ~RAdminOutput() = default;
  virtual void SendLines(const std::vector<std::string>& lines) = 0;
  // The reply of a request that waited (ProcessCommand answered nothing);
  // markBefore: the settings' change mark (RSetupManager::SettingsChangeMark)
  // just before the run that answered it.
  virtual void SendReply(const std::vector<std::string>& lines, std::uint64_t /*markBefore*/) { SendLines(lines); }
};

class RManagerClient final : public RAdminClient {
 public:
  // Registers with the hub and pushes the first Status.
  RManagerClient(RSetupManager& hub, RServerControl& server, RAdminOutput& output, RAdminCaller caller);
  // Leaves the hub, so that no later fan-out reaches this object, and
  // switches spying off on the sessions no other administrator watches.
  ~RManagerClient() override;
  RManagerClient(const RManagerClient&) = delete;
  RManagerClient& operator=(const RManagerClient&) = delete;

  // One complete request (line 0 the command word, then Key=Value lines)
  // and its reply: the handler's lines, the last with a blank as its
  // fourth character, or exactly one error line. Never throws. Nothing
  // when the request waits for the test of a group change (or the domain's
  // book it runs on): its reply goes out through the output's SendReply
  // once the test is answered,
  // and the caller sends no other request meanwhile.
  std::vector<std::string> ProcessCommand(std::vector<std::string> requestLines) {
    return ProcessCommand(std::move(requestLines), AdminCommandRows());
  }
  // The same over other rows (tests).
  std::vector<std::string> ProcessCommand(std::vector<std::string> requestLines,
                                          std::span<const RAdminCommandRow> rows);

  // ---- What the hub passes on (RAdminClient)
  // About every two seconds: kept user messages at the first call, the log
  // screens, the spy entries of sessions that ended dropped, and Status
  // when the stop-pending-or-offline state changed.
  void Update(std::int64_t now) override;
  void AddVirtLogLine(const char* line, int domainId) override;
  void SendSpyLog(int sessionNumber, const std::vector<std::string>& lines, int spyId) override;
  void SendSpyFile(int sessionNumber, const XferStruc& transfer) override;
  bool SpiesOn(int sessionNumber) const override;
  void SendDomainStat(int domainId) override;
  // Pushes the message when this administrator may see it: System and
  // ReadOnly see all, Domain its own domain's, Group its own domain's from
  // users who share one of its groups.
  bool SendSysopMessage(const MsgStruc& message) override;
  // Answers the request that waits for this domain's roster.
  void DomainRosterKnown(int domainId) override;
  // The judge worker's ticket of the request being answered.
  std::uint64_t ticket() const { return ticket_; }
  // Runs the waiting request again; for the judge worker, which calls it
  // from the loop and forgets it when the request is answered or this
  // session ends.
  std::function<void()> RunAgainLater() {
    return [this] { RunAgain(); };
  }

  // ---- Notifications the commands send
  void SendStatus();
  void SendSpyTransfers(int sessionNumber, const std::vector<XferStruc>& transfers, int spyId);

  // ---- For the handlers
  // The request being answered ends the administration connection: it
  // closes once the reply is out (the server stops, and its stop would
  // reset the connection, perhaps before the reply was read).
  void EndAfterReply() { endAfterReply_ = true; }
  bool endAfterReply() const { return endAfterReply_; }

  RSetupManager& hub() { return hub_; }
  RServerControl& server() { return server_; }
  const RAdminCaller& caller() const { return caller_; }
  RLogScreens& screens() { return screens_; }
  RSpyList& spies() { return spies_; }

 private:
  void Push(const std::vector<std::string>& lines) { output_.SendLines(lines); }
  // One run of a request; answered (not waiting), it leaves the judge
  // worker.
  std::vector<std::string> Run(std::vector<std::string> requestLines, std::span<const RAdminCommandRow> rows);
  // The handler's reply, one error line, or nothing while the request
  // waits.
  std::vector<std::string> Answer(std::vector<std::string> requestLines, std::span<const RAdminCommandRow> rows);
  void RunAgain();
  void Push(const std::vector<std::vector<std::string>>& notifications);

  RSetupManager& hub_;
  RServerControl& server_;
  RAdminOutput& output_;
  const RAdminCaller caller_;
  RLogScreens screens_;
  RSpyList spies_;
  bool updated_ = false;
  bool lastPushedStopOrOffline_ = false;
  bool endAfterReply_ = false;
  // The request that waits for a domain's roster or a verdict.
  struct Waiting {
    std::vector<std::string> request;
    std::span<const RAdminCommandRow> rows;
    int domainId = 0;
    bool verdict = false;
  };
  std::optional<Waiting> waiting_;
  std::uint64_t ticket_ = 0;
};
