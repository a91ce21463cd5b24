/*
 * Drives a test login from two sides: window messages from the connection and a one-second timer.
 * The constructor starts the first try; state messages then either end the probe or drop a failed
 * connection, and the next tick starts another try or gives up. Each ending goes through Finish,
 * after which ticks and state messages do nothing.
 */
#include "admin/client/login_probe.h"

#include <utility>

#include "admin/client/client_ftp.h"
#include "platform/timer.h"

namespace {

constexpr plat::UINT kStateMessage = plat::WM_USER + 1;
constexpr plat::UINT kReplyMessage = plat::WM_USER + 2;
constexpr plat::UINT kSocketMessage = plat::WM_USER + 3;

}  // namespace

RLoginProbe::RLoginProbe(std::string host, std::int32_t port, std::string user, std::string password, Done done)
    : host_(std::move(host)), user_(std::move(user)), password_(std::move(password)), port_(port),
      done_(std::move(done)) {
  window_ = plat::CreateWindow([this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) {
    return OnMessage(h, m, w, l);
  });
  // The give-up time runs from here across all tries together, not anew for each.
  since_ = plat::NowMs();
  Start(1000);
  Try();
}

// The connection holds the window's handle, so it goes before the window does.
RLoginProbe::~RLoginProbe() {
  Stop();
  ftp_.reset();
  plat::DestroyWindow(window_);
}

void RLoginProbe::Try() {
  ++tries_;
  // The try's number travels with its state messages: those of an earlier
  // try still on their way are told apart.
  ftp_ = std::make_unique<ClientFTP>(window_, kStateMessage, kReplyMessage, kSocketMessage, tries_);
  ftp_->SetServer(host_, port_, false, user_, password_);
  ftp_->Connect(true);
}

void RLoginProbe::OnTimer() {
  if (finished_) return;
  if (plat::NowMs() - since_ >= kGiveUpMs) {
    Finish({false, ftp_ != nullptr && ftp_->IsConnected(),
            "no answer from " + host_ + ":" + std::to_string(port_) + " within " +
                std::to_string(kGiveUpMs / 1000) + " seconds"});
    return;
  }
  // An empty ftp_ means the last try could not connect; a try still under way is left alone.
  if (!ftp_) Try();
}

plat::LRESULT RLoginProbe::OnMessage(plat::HWND hwnd, plat::UINT message, plat::WPARAM wParam, plat::LPARAM lParam) {
  switch (message) {
    case kSocketMessage: ClientFTP::OnSocketEvent(wParam, lParam); return 0;
    // The block is owned by its message, so it is freed even once the probe has finished.
    case kReplyMessage: delete reinterpret_cast<FTPCommandBlock*>(lParam); return 0;
    case kStateMessage: break;
    default: return plat::DefWindowProc(hwnd, message, wParam, lParam);
  }
  if (finished_ || !ftp_ || lParam != tries_) return 0;
  switch (static_cast<ClientFTPState>(wParam)) {
    // The password was taken: what follows is the administration
    // program's own question, which an account may well be refused.
    case ClientFTPState::MaintenanceSent:
    case ClientFTPState::MaintenanceRefused:
    case ClientFTPState::Ready: Finish({true, true, {}}); break;
    case ClientFTPState::LoginRefused:
    // The refusal is read while the connection still exists; Finish destroys it.
    case ClientFTPState::PasswordRefused: Finish({false, true, ftp_->refusal()}); break;
    case ClientFTPState::ConnectRefused:
    case ClientFTPState::TimedOut:
    case ClientFTPState::NetworkDown:
    case ClientFTPState::HostNotFound:
    case ClientFTPState::NoBuffers:
    case ClientFTPState::SocketError:
      // The timer tries again.
      ftp_.reset();
      // tries_ counts tries begun: failures 1 to 9 wait for the next tick, the 10th ends the
      // probe.
      if (tries_ >= kConnectTries) {
        Finish({false, false, "no server answered at " + host_ + ":" + std::to_string(port_)});
      }
      break;
    case ClientFTPState::NotConnected:
    case ClientFTPState::ReplyTooLarge:
      if (ftp_->GetLoginState() == ClientFTPState::NotConnected) {
        Finish({false, true, "the connection to " + host_ + ":" + std::to_string(port_) + " ended before the login"});
      }
      break;
    default: break;
  }
  return 0;
}

// The timer and connection are gone before done_ runs, so the callback meets a probe already at
// rest.
void RLoginProbe::Finish(Outcome outcome) {
  finished_ = true;
  Stop();
  ftp_.reset();
  if (done_) done_(outcome);
}
