// A stand-in FTP session for the manager's tests: it greets on its control
// connection, records what the manager forwards, and answers the queries
// from a view the test sets.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/net/win_socket.h"
#include "server/boundary/session_boundary.h"

// Actions are only noted in public fields for the test to read; nothing is carried out, so a
// kicked session stays in the manager's maps until it is deleted there.
class FakeSession : public RManagedSession {
 public:
  // Takes ownership of the socket. Without one, the session has no connection and sends no
  // greeting.
  explicit FakeSession(std::unique_ptr<RWinSocket> control = nullptr) : control_(std::move(control)) {
    if (control_ != nullptr && control_->BeginLineSend(512) == kSockOk) {
      // The greeting shows the connection reached a session.
      (void)control_->SendLine("220 fake");
    }
  }

  // Copies the view at each call, so a test may change, say, the session number between two
  // manager calls.
  void Describe(RSessionView& out) const override { out = view; }
  void SetSpy(bool on) override { spy = on; }
  // Keeps the event byte alone; socket id and code are dropped.
  void OnControlEvent(std::uint32_t, std::uint8_t event, std::uint8_t) override { events.push_back(event); }
  void AcceptPassive(std::unique_ptr<RWinSocket> socket) override { data = std::move(socket); }
  void ContinueAfterHook(std::uint32_t, plat::LPARAM answer) override { hookAnswer = answer; }
  void AbortTransfer(int code, bool) override { aborted = code; }
  void Kick(const std::string& note) override { kicked.push_back(note); }
  void SendSysOpMessage(const std::string& text) override { messages.push_back(text); }
  void GetSpyLog(std::vector<std::string>& lines) const override { lines = {"USER bob"}; }
  void GetTransferList(std::vector<XferStruc>&) const override {}
  std::string GetClientName() override { return clientName; }
  std::uint32_t GetIdleCount() const override { return 7; }
  int GetRatioMode() override { return 0; }
  bool HasQuota() override { return false; }
  double GetRatioCredit() override { return 0; }
  double GetQuotaUsedMB() override { return 0; }
  double GetQuotaMaxMB() override { return 0; }

  RSessionView view;
  std::string clientName;
  bool spy = false;
  std::vector<int> events;
  std::unique_ptr<RWinSocket> data;
  plat::LPARAM hookAnswer = 0;
  // Holds the last abort code; 0 means no abort came, since the manager passes 22.
  int aborted = 0;
  std::vector<std::string> kicked;
  std::vector<std::string> messages;

 private:
  std::unique_ptr<RWinSocket> control_;
};
