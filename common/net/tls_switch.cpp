// Switching a connected TCP socket to TLS and back to clear text: the
// handshake and shutdown steps that the socket's read and write handlers run
// while a switch is under way.
#include <memory>

#include "common/net/open_ssl.h"
#include "common/net/socket_module.h"
#include "common/net/win_socket.h"

namespace {

// Only this file gives a socket its TLS object, so it is always an ROpenSSL.
ROpenSSL* TlsOf(const std::unique_ptr<RTlsSession>& tls) { return static_cast<ROpenSSL*>(tls.get()); }

}  // namespace

RSockResult RWinSocket::StartTLS(bool acceptRole, bool sessionTickets) {
  if (!connected_) return kSockNotConnected;
  if (kind_ != kTcp) return kSockNeedsTcp;
  InstallTlsSteps(&RWinSocket::ContinueHandshake, &RWinSocket::ContinueTlsShutdown);

  tls_.reset();
  RSSLResult made;
  auto tls = std::make_unique<ROpenSSL>(&made, handle_);
  if (made != RSSLResult::kOk) return kSockError;
  const RSocketModule& m = RSocketModule::Get();
  tls->SetTrace(trace_on_, m.trace_window, owner_value_, m.trace_message, id_);
  if (!sessionTickets) tls->IssueNoSessionTickets();
  tls_ = std::move(tls);

  // Handshake records are small and go back and forth: no Nagle delay.
  const int noDelay = 1;
  CallSetOpt(plat::IPPROTO_TCP, plat::TCP_NODELAY, &noDelay, sizeof noDelay);
  SetWakeMark(1);  // every record counts

  tls_accept_role_ = acceptRole;
  clear_channel_mode_ = false;
  clear_channel_pending_ = false;
  tls_shutdown_running_ = false;
  tls_peer_closed_ = false;
  tls_up_ = false;
  handshake_running_ = true;
  // Nothing received in clear may pass for protected data: a command that
  // rode in behind the request for TLS (put there by a man in the middle)
  // goes, with whatever else the receive holds and has not handed out.
  if (receive_pending_) {
    io().receive_cursor = io().receive_start;
    io().space_left = io().receive_size;
    io().bytes_received = 0;
    if (io().received_counter != nullptr) *io().received_counter = 0;
    io().line_ready = false;
    io().forced_cut = false;
  }
  // The reply that announces the switch leaves in clear text first; the
  // write handler starts the handshake when it is out.
  if (send_pending_ && io().bytes_left > 0) return kSockOk;
  return ContinueHandshake();
}

RSockResult RWinSocket::ContinueHandshake() {
  if (!tls_) return kSockError;
  switch (TlsOf(tls_)->Handshake(tls_accept_role_)) {
    case RSSLResult::kAcceptDone:
    case RSSLResult::kConnectDone:
      handshake_running_ = false;
      tls_up_ = true;
      NotifyOwner(kSockEventHandshake, kSockTlsUp);
      // Data that arrived with the last handshake records raises no event.
      PostSelf(plat::FD_READ);
      return kSockOk;
    case RSSLResult::kAcceptRunning:
    case RSSLResult::kConnectRunning:
      handshake_counter_ = 0;  // the time-out counts from the latest step
      return kSockOk;
    default:
      // The owner closes the connection; the object goes with the socket.
      NotifyOwner(kSockEventHandshake, kSockTlsFailed);
      return kSockError;
  }
}

RSockResult RWinSocket::EndTLS() {
  if (!connected_) return kSockNotConnected;
  if (kind_ != kTcp) return kSockNeedsTcp;
  if (!tls_ || !tls_up_) return kSockError;
  clear_channel_mode_ = true;
  clear_channel_pending_ = true;
  if (!send_pending_) return ContinueTlsShutdown();
  // The send in progress finishes under TLS; its end runs the shutdown.
  if (OnWriteEvent(0) == 1) PostSelf(plat::FD_WRITE);
  return kSockOk;
}

RSockResult RWinSocket::ContinueTlsShutdown() {
  if (!tls_) return kSockError;
  if (!closing_) {
    closing_ = true;
    clear_channel_pending_ = false;
    closing_seconds_ = 0;
  }
  // Back to clear text, the peer's close must be read before clear bytes.
  switch (TlsOf(tls_)->Shutdown(clear_channel_mode_)) {
    case RSSLResult::kClosed:
      tls_shutdown_running_ = false;
      tls_up_ = false;
      tls_.reset();
      if (clear_channel_mode_) {
        closing_ = false;
        closing_seconds_ = 0;
      } else if (receive_pending_) {
        close_reason_ = kSockClosed;
        OnClosed();
      } else {
        Close(0);
      }
      return kSockOk;
    case RSSLResult::kClosing:
      tls_shutdown_running_ = true;
      return kSockOk;
    default:
      tls_shutdown_running_ = false;
      tls_up_ = false;
      tls_.reset();
      if (tls_peer_closed_ && !clear_channel_mode_) {
        // The peer closed first and may be gone before our close notify:
        // what it sent is complete, the connection simply ended.
        close_reason_ = kSockClosed;
        OnClosed();
        return kSockOk;
      }
      if (clear_channel_mode_) {
        NotifyOwner(kSockEventTlsShutdown, kSockTlsFailed);
      } else {
        Abort();
        NotifyOwner(kSockEventClosed, kSockCloseFailed);
      }
      return kSockError;
  }
}
