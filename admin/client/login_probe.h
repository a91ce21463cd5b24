// RLoginProbe: one test login of an account over FTP, to tell whether an
// account a server has stored can log in. It connects to the account's
// domain, sends the name and password in clear text (for the server's own
// loopback address or an address of its machine) and reports what the
// server answered; the connection then ends. A connection that cannot be
// made is tried again once a second for a while: the server opens a new
// domain's port shortly after it stored the domain. Every wait is bounded.
//
// Owner: whoever asked; done runs once, on the owner's thread, from the
// probe's own window: it must not delete the probe (delete it later).
// Thread rule: the user-interface thread, which runs the platform loop
// (the probe has a window of its own for its connection).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/net/timer.h"
#include "platform/window.h"

class ClientFTP;

class RLoginProbe : public RTimer {
 public:
  static constexpr int kConnectTries = 10;
  static constexpr std::int64_t kGiveUpMs = 30'000;

  struct Outcome {
    bool loggedIn = false;
    bool connected = false;  // false: no server answered at host:port
    std::string said;        // the server's refusal, or why nothing was asked
  };
  using Done = std::function<void(const Outcome&)>;

  RLoginProbe(std::string host, std::int32_t port, std::string user, std::string password, Done done);
  ~RLoginProbe() override;
  RLoginProbe(const RLoginProbe&) = delete;
  RLoginProbe& operator=(const RLoginProbe&) = delete;

  void OnTimer() override;

 private:
  plat::LRESULT OnMessage(plat::HWND hwnd, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam);
  void Try();
  void Finish(Outcome outcome);

  const std::string host_, user_, password_;
  const std::int32_t port_;
  Done done_;
  plat::HWND window_ = 0;
  std::unique_ptr<ClientFTP> ftp_;
  int tries_ = 0;
  std::int64_t since_ = 0;
  bool finished_ = false;
};
