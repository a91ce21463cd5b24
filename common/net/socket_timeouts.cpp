// The one-second step of each socket: idle time, seven time-outs, the
// closing watchdog, delayed closes and speed budgets; and the server-wide
// limits and rate rings.
#include "common/net/socket_module.h"
#include "common/net/win_socket.h"

namespace {
// A budget in overdraft carries it into the new second; a positive rest is not carried.
void Refill(std::int32_t limit, std::int32_t& budget) { budget = budget < 0 ? budget + limit : limit; }

// 0 leaves a time-out as it is; below 0 switches it off.
void Apply(std::int32_t value, std::int32_t& timeout) {
  if (value > 0) timeout = value;
  else if (value < 0) timeout = -1;
}

std::uint64_t RingSum(const std::uint32_t (&ring)[8]) {
  std::uint64_t sum = 0;
  for (std::uint32_t v : ring) sum += v;
  return sum;
}
}  // namespace

void RWinSocket::SetTimeouts(const RSockTimeouts& t, bool resetOnActivity) {
  reset_on_activity_ = resetOnActivity;
  Apply(t.accept, timeouts_.accept);
  Apply(t.connect, timeouts_.connect);
  Apply(t.send, timeouts_.send);
  Apply(t.receive, timeouts_.receive);
  Apply(t.lookup, timeouts_.lookup);
  Apply(t.handshake, timeouts_.handshake);
  Apply(t.tls_shutdown, timeouts_.tls_shutdown);
}

void RWinSocket::ResetTimeoutCounters() {
  idle_seconds_ = 0;
  accept_counter_ = connect_counter_ = send_counter_ = receive_counter_ = lookup_counter_ = handshake_counter_ = 0;
}

void RWinSocket::SetSpeedLimit(std::int32_t bytesPerSecond) {
  speed_limit_on_ = bytesPerSecond > 0;
  speed_limit_ = speed_limit_on_ ? bytesPerSecond : 0;
  budget_ = speed_limit_;
}

void RWinSocket::SetGlobalSpeedLimits(std::int32_t sendBytesPerSecond, std::int32_t receiveBytesPerSecond) {
  RSocketModule& m = Mod();
  m.send_limit_on = sendBytesPerSecond > 0;
  m.send_limit = m.send_budget = m.send_limit_on ? sendBytesPerSecond : 0;
  m.receive_limit_on = receiveBytesPerSecond > 0;
  m.receive_limit = m.receive_budget = m.receive_limit_on ? receiveBytesPerSecond : 0;
}

std::uint32_t RWinSocket::SendRate() {
  return static_cast<std::uint32_t>(RingSum(Mod().sent_ring) / 8);
}

std::uint32_t RWinSocket::ReceiveRate() {
  return static_cast<std::uint32_t>(RingSum(Mod().received_ring) / 8);
}

std::uint32_t RWinSocket::Bandwidth() {
  return static_cast<std::uint32_t>((RingSum(Mod().sent_ring) + RingSum(Mod().received_ring)) / 8);
}

void RWinSocket::OnSecondTick() {
  ++idle_seconds_;
  DropExpiredConnections(RSocketModule::NowSeconds());
  bytes_last_second_ = bytes_this_second_;
  bytes_this_second_ = 0;
  if (speed_limit_on_) Refill(speed_limit_, budget_);
  if (delayed_close_ != 0) {
    if (--delayed_close_ <= 0) {
      delayed_close_ = 0;
      Close(0);
    }
  }
  auto expired = [](std::int32_t& counter, std::int32_t timeout) {
    ++counter;
    return timeout != -1 && counter >= timeout;
  };
  if (listening_ && expired(accept_counter_, timeouts_.accept)) {
    listening_ = false;
    accept_result_ = kSockTimeout;
    NotifyOwner(kSockEventAccept, kSockTimeout);
    OnEvent(31);
    return;  // no other check this second
  }
  if (connecting_ && !lookup_pending_ && expired(connect_counter_, timeouts_.connect)) {
    connecting_ = false;
    connect_result_ = kSockTimeout;
    NotifyOwner(kSockEventConnect, kSockTimeout);
    OnEvent(31);
  }
  if (send_pending_ && expired(send_counter_, timeouts_.send) && io().bytes_left > 0) {
    EndSendWith(kSockTimeout);
    OnEvent(31);
  }
  // Bytes below the wake mark raise no read event: a slow sender's are
  // taken once a second, and they count as activity before the time-out.
  if (receive_pending_ && wake_mark_ > 1 && CallBytesWaiting() > 0) {
    if (reset_on_activity_) {
      receive_counter_ = 0;
      idle_seconds_ = 0;
    }
    PostSelf(plat::FD_READ);
  }
  if (receive_pending_ && expired(receive_counter_, timeouts_.receive)) {
    EndReceiveWith(kSockTimeout);
    OnEvent(31);
  }
  if (lookup_pending_ && expired(lookup_counter_, timeouts_.lookup)) {
    if (trace_on_) TracedWSACancelAsyncRequest(this, lookup_request_);
    else plat::WSACancelAsyncRequest(lookup_request_);
    lookup_pending_ = false;
    lookup_result_ = kSockTimeout;
    if (!lookup_for_connect_) NotifyOwner(kSockEventLookup, kSockTimeout);
    lookup_for_connect_ = false;
    // A connect waiting for it reports the name as not found (event 4, 17).
    if (connect_after_lookup_) StartConnect();
    OnEvent(31);
  }
  if (tls_ && handshake_running_ && expired(handshake_counter_, timeouts_.handshake)) {
    tls_.reset();
    handshake_running_ = false;
    tls_up_ = false;
    NotifyOwner(kSockEventHandshake, kSockTlsTimeout);
    OnEvent(31);
  }
  if (tls_ && tls_shutdown_running_ && expired(tls_shutdown_counter_, timeouts_.tls_shutdown)) {
    tls_.reset();
    tls_shutdown_running_ = false;
    tls_up_ = false;
    NotifyOwner(kSockEventTlsShutdown, kSockTlsTimeout);
    OnEvent(31);
  }
  if (closing_ && ++closing_seconds_ > kCloseLimitSeconds) {
    Abort();
    NotifyOwner(kSockEventClosed, kSockTimeout);
  }
  OnEvent(35);
}
