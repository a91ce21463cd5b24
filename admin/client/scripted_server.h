// Test support: a small administration server on loopback, scripted by the
// test, and an owner window that routes the client's messages the way the
// administration program's main window does.
//
// The server runs on the socket layer of the test's own thread, so one pump
// drives both ends; every reply is chosen by the test's script. Test code
// only (included by *_test.cpp); every wait is bounded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "admin/client/client_ftp.h"
#include "common/net/win_socket.h"
#include "platform/fake_clock.h"
#include "platform/window.h"

namespace admin_test {

constexpr plat::UINT kSocketMsg = 0x8000;
constexpr plat::UINT kStateMsg = 0x8001;
constexpr plat::UINT kReplyMsg = 0x8002;
constexpr plat::UINT kServerMsg = 0x9000;

// One administration request as the server saw it: the command word and
// the parameter lines, marks removed.
struct SeenRequest {
  std::string word;
  std::vector<std::string> lines;
};

class ScriptedServer {
 public:
  // Reply lines for a request; empty sends nothing.
  using RequestScript = std::function<std::vector<std::string>(const SeenRequest&)>;

  ScriptedServer(plat::HWND owner) : owner_(owner) {
    listener_ = std::make_unique<RWinSocket>(owner_, kServerMsg, RWinSocket::kTcp, 0);
    EXPECT_EQ(listener_->Listen(0, false, "127.0.0.1"), kSockOk);
  }

  std::uint16_t port() { return listener_->GetLocalPort(); }

  // The script; the defaults answer a login of user "admin" with password
  // "secret" at System level and refuse AUTH M.
  std::vector<std::string> greeting{"220 Scripted server ready"};
  std::string user = "admin", password = "secret";
  std::vector<std::string> userReply{"331 Password required"};
  std::vector<std::string> maintenanceReply{"230-Switching to SYSTEM MAINTENANCE mode.", "230 Version=1"};
  bool acceptAuth = false;     // answer AUTH M with 234 and start TLS
  bool implicitTls = false;    // start TLS before the greeting
  int lineSize = 4096;         // longest line sent whole (set before the connection)
  RequestScript onRequest = [](const SeenRequest&) { return std::vector<std::string>{"200 OK"}; };

  // What arrived, in order: login lines as sent, requests as collected.
  std::vector<std::string> commands;
  std::vector<SeenRequest> requests;
  int accepted = 0;

  bool OnSocket(plat::WPARAM w, plat::LPARAM l) {
    const auto id = static_cast<std::uint32_t>(l);
    const RSockEvent event = SockNotifyEvent(w);
    if (id == listener_->id()) {
      if (event == kSockEventAccept) Accept();
      return true;
    }
    if (!conn_ || id != conn_->id()) return true;
    const RSockResult code = SockNotifyCode(w);
    if (event == kSockEventReceive && code == kSockOk) ReadLine();
    else if (event == kSockEventSend && code == kSockOk) SendNext();
    else if (event == kSockEventHandshake && code == kSockTlsUp) {
      if (!greeted_) Greet();
    } else if (event == kSockEventClosed || code != kSockOk) conn_.reset();
    return true;
  }

  // Sends lines now, unasked (a notification).
  void Push(const std::vector<std::string>& lines) { Send(lines); }
  void Drop() { conn_.reset(); }
  bool connected() const { return conn_ != nullptr; }
  bool tls_up() const { return conn_ && conn_->tls_up(); }

 private:
  void Accept() {
    auto s = std::make_unique<RWinSocket>(owner_, kServerMsg, RWinSocket::kTcp, 0);
    if (s->Accept(*listener_) != kSockOk) return;
    conn_ = std::move(s);
    ++accepted;
    greeted_ = false;
    out_.clear();
    request_ = {};
    EXPECT_EQ(conn_->BeginLineSend(lineSize), kSockOk);
    EXPECT_EQ(conn_->BeginLineReceive(4096, 0), kSockOk);
    if (implicitTls) EXPECT_EQ(conn_->StartTLS(true), kSockOk);
    else Greet();
  }
  void Greet() {
    greeted_ = true;
    Send(greeting);
  }
  void Send(const std::vector<std::string>& lines) {
    out_.insert(out_.end(), lines.begin(), lines.end());
    SendNext();
  }
  void SendNext() {
    if (!conn_ || out_.empty()) return;
    if (conn_->SendLine(out_.front().c_str()) == kSockBusy) return;
    out_.pop_front();
  }
  void ReadLine() {
    char buffer[4096];
    if (conn_->ReadLine(buffer, sizeof buffer) != kSockOk) return;
    const std::string line(buffer);
    if (inRequest_ || line.starts_with('-') || line.starts_with(' ')) {
      Collect(line);
      return;
    }
    // A TLS hello sent to a plain port reads as binary noise: not recorded.
    for (unsigned char ch : line)
      if (ch < ' ' || ch > '~') {
        Send({"500 Unknown command"});
        return;
      }
    commands.push_back(line);
    if (line.starts_with("USER ")) {
      Send(line.substr(5) == user ? userReply : std::vector<std::string>{"530 Unknown user"});
    } else if (line.starts_with("PASS ")) {
      Send({line.substr(5) == password ? "230 User logged in" : "530 Login incorrect"});
    } else if (line == "SITE MAINTENANCE") {
      Send(maintenanceReply);
    } else if (line == "AUTH M") {
      if (!acceptAuth) {
        Send({"500 AUTH not understood"});
        return;
      }
      Send({"234 AUTH command OK. Initializing SSL connection."});
      EXPECT_EQ(conn_->StartTLS(true), kSockOk);
    } else {
      Send({"500 Unknown command"});
    }
  }
  void Collect(const std::string& line) {
    const std::string text = line.substr(1);
    if (!inRequest_) request_.word = text;
    else request_.lines.push_back(text);
    inRequest_ = line[0] != ' ';
    if (inRequest_) return;
    requests.push_back(request_);
    const SeenRequest seen = request_;
    request_ = {};
    Send(onRequest(seen));
  }

  plat::HWND owner_;
  std::unique_ptr<RWinSocket> listener_, conn_;
  std::deque<std::string> out_;
  bool greeted_ = false;
  bool inRequest_ = false;
  SeenRequest request_;
};

// The owner window: client socket messages go to ClientFTP, state changes
// and finished blocks are recorded, the server's messages go to it.
class AdminWindowFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_unique<plat::ScopedFakeClock>();
    window_ = plat::CreateWindow([this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
      switch (m) {
        case kSocketMsg: ClientFTP::OnSocketEvent(w, l); return 0;
        case kStateMsg: states_.push_back(static_cast<int>(w)); return 0;
        case kReplyMsg: OnReply(std::unique_ptr<FTPCommandBlock>(reinterpret_cast<FTPCommandBlock*>(l))); return 0;
        case kServerMsg: if (server_) server_->OnSocket(w, l); return 0;
        default: return OnOther(h, m, w, l);
      }
    });
    server_ = std::make_unique<ScriptedServer>(window_);
  }
  void TearDown() override {
    server_.reset();
    Settle();
    RWinSocket::ShutdownModule();
    plat::DestroyWindow(window_);
    clock_.reset();
  }
  virtual void OnReply(std::unique_ptr<FTPCommandBlock> block) { blocks_.push_back(std::move(block)); }
  virtual plat::LRESULT OnOther(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
    return plat::DefWindowProc(h, m, w, l);
  }

  bool PumpUntil(const std::function<bool()>& pred) { return plat::PumpUntilForTesting(pred); }
  void Settle() { plat::SettleForTesting(); }
  bool SawState(ClientFTPState s) const {
    for (int x : states_)
      if (x == static_cast<int>(s)) return true;
    return false;
  }

  std::unique_ptr<plat::ScopedFakeClock> clock_;
  plat::HWND window_ = 0;
  std::unique_ptr<ScriptedServer> server_;
  std::vector<int> states_;
  std::vector<std::unique_ptr<FTPCommandBlock>> blocks_;
};

}  // namespace admin_test
