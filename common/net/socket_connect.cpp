// Opening and ending connections: listen, accept, connect with its host
// lookup, the graceful close, the hard reset and the peer's close.
#include <cstdio>
#include <cstring>

#include "common/net/socket_module.h"
#include "common/net/win_socket.h"

namespace {
// Moves a socket between idle, listening, connecting, connected and closing. Connect and
// ResolveHost only start work; OnLookupDone, OnConnectEvent and OnCloseEvent finish it when the
// system's message arrives, and report through NotifyOwner. Events find their socket through the
// module's handles map, so a handle is entered there once it is open and erased before it is
// closed. Listen, Accept and Connect all call Abort before they take a new handle, so a flag that
// Abort clears has to be set after that call.
plat::linger Linger(bool on, int seconds) {
  return plat::linger{static_cast<std::uint16_t>(on), static_cast<std::uint16_t>(seconds)};
}
}  // namespace

// For TCP this opens a listener served by the acceptor. For UDP a bound socket already counts as
// connected, since datagrams have nothing to accept. When a step after the socket's creation
// fails, handle_ stays open and the next Abort closes it.
RSockResult RWinSocket::Listen(std::uint16_t port, bool reuseAddress, const char* localAddress) {
  RSocketModule& m = Mod();
  if (!m.started) return kSockNotStarted;
  // Tested before anything changes, so a refused call leaves the running connection and its accept
  // queue as they were.
  if (send_pending_ || receive_pending_ || connecting_ || listening_ || connected_) return kSockBusy;
  accept_notified_ = false;
  if (reset_on_activity_) idle_seconds_ = 0;
  // Connections left from an earlier listen would otherwise leak their handles.
  DropOwnAcceptQueue();
  Abort();
  handle_ = CallSocket(kind_ == kTcp ? plat::SOCK_STREAM : plat::SOCK_DGRAM);
  if (handle_ == plat::INVALID_SOCKET) return MapWsaError(LastError());
  m.handles[handle_] = this;
  if (reuseAddress) {
    int one = 1;
    CallSetOpt(plat::SOL_SOCKET, plat::SO_REUSEADDR, &one, sizeof one);
  }
  plat::sockaddr_in a{};
  a.sin_family = plat::AF_INET;
  a.sin_addr.s_addr = localAddress != nullptr ? CallInetAddr(localAddress)
                                              : (trace_on_ ? TracedHtonl(this, 0) : plat::htonl(0));
  a.sin_port = trace_on_ ? TracedHtons(this, port) : plat::htons(port);
  if (CallBind(a) != 0) return MapWsaError(LastError());
  if (kind_ == kUdp) {
    if (CallNonBlocking() != 0 || CallSelect(plat::FD_READ | plat::FD_WRITE) != 0) {
      listening_ = false;
      return kSockError;
    }
    connected_ = true;
    return kSockOk;
  }
  // Has to be on before the acceptor delivers: OnAcceptQueue closes connections whose listener is
  // not listening, and Abort reads the flag to know that the handle must leave the acceptor.
  listening_ = true;
  accept_result_ = kSockOk;
  if (reset_on_activity_) accept_counter_ = 0;
  // A queue of a handful drops connections when many clients arrive at
  // once and the accept thread is a moment behind.
  if (CallListen(plat::SOMAXCONN) != 0) {
    accept_result_ = MapWsaError(LastError());
    listening_ = false;
    return accept_result_;
  }
  std::uint8_t posted = StartAccepting(handle_) == 0 ? RThreadPool::kQueued : RThreadPool::kRefused;
  if (trace_on_) Trace("DispatchThread() --> %d (%s)", posted, posted == 0 ? "OK" : "Error");
  return kSockOk;
}

// Tries up to eight random ports of the system's dynamic range, then lets the system choose. A
// failure of any kind in the loop only moves on to the next try, so the error a caller sees comes
// from the last Listen.
RSockResult RWinSocket::ListenOnDynamicPort(const char* localAddress) {
  RSocketModule& m = Mod();
  if (!m.dynamic_ports_read) {
    // Set before the read, so the range is asked for once, whether or not that succeeds.
    m.dynamic_ports_read = true;
    (void)plat::ReadDynamicPorts(&m.dynamic_ports);
  }
  const plat::DynamicPorts& range = m.dynamic_ports;
  // At random, as the system picks: a port that follows the last one would
  // tell a stranger where the next data connection will be awaited.
  constexpr int kTries = 8;
  for (int tries = 0; range.first > 0 && range.first <= range.last && tries < kTries; ++tries) {
    // Both ends belong to the range, hence the 1. With 49152 to 65535 the count is 16384, and a
    // pick of 16385 leaves 1, which gives port 49153.
    const std::uint32_t count = static_cast<std::uint32_t>(range.last - range.first) + 1;
    const auto port = static_cast<std::uint16_t>(range.first + m.dynamic_port_pick() % count);
    // A port set aside is passed over, but it still uses up one of the tries.
    if (range.SetAside(port)) continue;
    // Address reuse stays off, so that a port already taken fails to bind and another one is
    // tried.
    if (Listen(port, false, localAddress) == kSockOk) return kSockOk;
  }
  return Listen(0, false, localAddress);
}

// Called on the socket that takes the connection over; the listener only gives up the oldest entry
// of its queue.
RSockResult RWinSocket::Accept(RWinSocket& listener) {
  if (!Mod().started) return kSockNotStarted;
  if (kind_ != kTcp) return kSockNeedsTcp;
  if (listening_ || send_pending_ || receive_pending_ || connected_) return kSockBusy;
  listener.accept_notified_ = false;
  if (listener.own_accept_queue_.empty()) return kSockNoConnection;
  RSockThreadCommStr c = listener.own_accept_queue_.front();
  listener.own_accept_queue_.pop_front();
  // The owner gets one event at a time, not one per arrival. With three connections queued, the
  // first Accept announces the second and the second Accept announces the third; after the last
  // one the flag stays off, so OnAcceptQueue announces the next arrival.
  if (!listener.own_accept_queue_.empty()) {
    listener.accept_notified_ = true;
    listener.NotifyOwner(kSockEventAccept, kSockOk);
  }
  // Must come before handle_ is replaced, or the old handle would never be closed and the new one
  // would be reset.
  Abort();
  handle_ = c.accepted;
  if (CallNonBlocking() != 0 ||
      CallSelect(plat::FD_READ | plat::FD_WRITE | plat::FD_CLOSE) != 0)
    return kSockError;  // the handle stays ours and goes with the next reset
  if (reset_on_activity_) {
    listener.accept_counter_ = 0;
    listener.idle_seconds_ = 0;
    idle_seconds_ = 0;
  }
  // Early enough although the selection is already made: events arrive as posted messages, and
  // none is dispatched before this call returns to the message loop.
  Mod().handles[handle_] = this;
  connected_ = true;
  // The selection reports data already waiting as it reports new data.
  read_drained_ = true;
  return kSockOk;
}

// For TCP kSockOk means only that the attempt has begun; the outcome follows as kSockEventConnect.
// For UDP the result is final, since only a local socket is set up.
RSockResult RWinSocket::Connect(const char* host, std::uint16_t port, std::uint16_t localPort,
                                const char* localAddress) {
  RSocketModule& m = Mod();
  if (!m.started) return kSockNotStarted;
  if (connecting_ || listening_ || send_pending_) return kSockBusy;
  // A connected UDP socket may call Connect again to change its destination; Abort below then
  // closes the old handle.
  if (kind_ == kTcp && (receive_pending_ || connected_)) return kSockBusy;
  if (host == nullptr) return kSockError;
  Abort();
  if (reset_on_activity_) idle_seconds_ = 0;
  // The local end is stored rather than used at once, because after a host lookup StartConnect
  // runs much later, when the arguments are gone.
  io().local_port = localPort;
  io().local_address = localAddress != nullptr ? CallInetAddr(localAddress) : plat::INADDR_ANY;
  connect_after_lookup_ = false;
  io().destination = plat::sockaddr_in{};
  io().destination.sin_family = plat::AF_INET;
  io().destination.sin_port = trace_on_ ? TracedHtons(this, port) : plat::htons(port);
  io().destination.sin_addr.s_addr = CallInetAddr(host);
  io().destination_set = io().destination.sin_addr.s_addr != plat::INADDR_NONE;
  if (kind_ == kTcp) {
    // StartConnect refuses to run without this flag, so it is set ahead of both ways to get there.
    connecting_ = true;
    if (io().destination_set) return StartConnect();
    connect_after_lookup_ = true;
    // ResolveHost needs a buffer that outlives this call and writes its answer over the name. The
    // copy holds 499 characters and the terminator; a longer name is cut.
    if (!io().name_buffer) io().name_buffer = std::make_unique<char[]>(500);
    std::snprintf(io().name_buffer.get(), 500, "%s", host);
    RSockResult r = ResolveHost(io().name_buffer.get(), 500);
    if (r != kSockOk) {
      // Nothing was started: no event may follow, nor a later time-out.
      connecting_ = false;
      connect_after_lookup_ = false;
      return r;
    }
    // Set only now because ResolveHost clears it. It keeps OnLookupDone from sending a lookup
    // event for a lookup the owner never asked for.
    lookup_for_connect_ = true;
    return kSockOk;
  }
  if (!io().destination_set) return kSockHostNotFound;  // datagrams never look names up
  handle_ = CallSocket(plat::SOCK_DGRAM);
  if (handle_ == plat::INVALID_SOCKET) return MapWsaError(LastError());
  m.handles[handle_] = this;
  if (BindLocalEnd() != 0) return MapWsaError(LastError());
  if (CallNonBlocking() != 0 || CallSelect(plat::FD_READ | plat::FD_WRITE) != 0) return kSockError;
  connected_ = true;
  return kSockOk;
}

int RWinSocket::BindLocalEnd() {
  // With neither a port nor an address requested there is no bind, and the system picks both when
  // connecting.
  if (io().local_port == 0 && io().local_address == plat::INADDR_ANY) return 0;
  int one = 1;
  // Lets a fixed local port be bound again while an earlier connection from it is still in its
  // closing wait.
  CallSetOpt(plat::SOL_SOCKET, plat::SO_REUSEADDR, &one, sizeof one);
  plat::sockaddr_in a{};
  a.sin_family = plat::AF_INET;
  a.sin_port = trace_on_ ? TracedHtons(this, io().local_port) : plat::htons(io().local_port);
  a.sin_addr.s_addr = io().local_address;
  return CallBind(a);
}

// Reached directly from Connect when the host was a dotted address, or from OnLookupDone when it
// was a name.
RSockResult RWinSocket::StartConnect() {
  if (!connecting_) return kSockError;
  const bool fromLookup = connect_after_lookup_;
  connect_after_lookup_ = false;
  // The name buffer now holds the dotted address that OnLookupDone wrote. After a failed lookup
  // destination_set is still false from Connect, and the attempt ends below as host not found.
  if (fromLookup && lookup_result_ == kSockOk) {
    io().destination.sin_addr.s_addr = CallInetAddr(io().name_buffer.get());
    io().destination_set = io().destination.sin_addr.s_addr != plat::INADDR_NONE;
  }
  auto fail = [&](RSockResult r) {
    connecting_ = false;
    connect_result_ = r;
    // Only the path from the lookup needs an event; the direct caller gets the same result as a
    // return value.
    if (fromLookup) NotifyOwner(kSockEventConnect, r);
    return r;
  };
  if (!io().destination_set) return fail(kSockHostNotFound);
  handle_ = CallSocket(plat::SOCK_STREAM);
  if (handle_ == plat::INVALID_SOCKET) return fail(MapWsaError(LastError()));
  Mod().handles[handle_] = this;
  if (BindLocalEnd() != 0) return fail(MapWsaError(LastError()));
  // Selected before connecting, so the outcome cannot be missed. Read and write events are added
  // in OnConnectEvent.
  if (CallNonBlocking() != 0 || CallSelect(plat::FD_CONNECT | plat::FD_CLOSE) != 0) return fail(kSockError);
  if (reset_on_activity_) connect_counter_ = 0;
  // A non-blocking connect normally answers WSAEWOULDBLOCK; the real result comes with FD_CONNECT.
  if (CallConnect(io().destination) != 0 && LastError() != plat::WSAEWOULDBLOCK) return fail(MapWsaError(LastError()));
  return kSockOk;
}

void RWinSocket::OnConnectEvent(int error) {
  if (!connecting_ || handle_ == plat::INVALID_SOCKET) return;
  if (error == 0) {
    connected_ = true;
    // Abort does not clear this flag, and left on from an earlier connection it would make
    // OnCloseEvent ignore the new peer's close.
    peer_closed_ = false;
    if (CallSelect(plat::FD_READ | plat::FD_WRITE | plat::FD_CLOSE) != 0) error = 0xFFFF;
  }
  connect_result_ = MapWsaError(error);
  NotifyOwner(kSockEventConnect, connect_result_);
  connecting_ = false;
  OnEvent(4);
  if (reset_on_activity_) {
    connect_counter_ = 0;
    idle_seconds_ = 0;
  }
}

// Looks up a name's address or, for a dotted address, its name. The answer replaces the question
// in the same buffer, which must therefore stay valid until OnLookupDone has run.
RSockResult RWinSocket::ResolveHost(char* buffer, int size) {
  RSocketModule& m = Mod();
  if (!m.started) return kSockNotStarted;
  if (lookup_pending_) return kSockBusy;
  if (buffer == nullptr || size < 1 || buffer[0] == '\0') return kSockError;
  lookup_for_connect_ = false;
  lookup_result_ = kSockEventLookup;
  if (reset_on_activity_) lookup_counter_ = 0;
  io().answer_buffer = buffer;
  io().answer_size = size;
  int parts[4];
  char tail;
  io().reverse_lookup = std::sscanf(buffer, "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) == 4;
  // The system fills this buffer while the request runs, so the socket holds on to it rather than
  // using a local one.
  if (!io().lookup_buffer) io().lookup_buffer = m.TakeLookupBuffer();
  const int bufLen = static_cast<int>(RSocketModule::kLookupBufferSize) - 1;
  plat::AsyncHandle request;
  if (io().reverse_lookup) {
    std::uint32_t address = CallInetAddr(buffer);
    const char* a = reinterpret_cast<const char*>(&address);
    request = trace_on_ ? TracedWSAAsyncGetHostByAddr(this, m.window, kMsgLookup, a, 4, plat::AF_INET,
                                                      io().lookup_buffer.get(), bufLen)
                        : plat::WSAAsyncGetHostByAddr(m.window, kMsgLookup, a, 4, plat::AF_INET,
                                                      io().lookup_buffer.get(), bufLen);
  } else {
    request = trace_on_ ? TracedWSAAsyncGetHostByName(this, m.window, kMsgLookup, buffer, io().lookup_buffer.get(), bufLen)
                        : plat::WSAAsyncGetHostByName(m.window, kMsgLookup, buffer, io().lookup_buffer.get(), bufLen);
  }
  if (request == 0) {
    lookup_result_ = MapWsaError(LastError());
    return lookup_result_;
  }
  // DispatchProc recognises the answer by this request together with lookup_pending_.
  lookup_request_ = request;
  lookup_pending_ = true;
  return kSockOk;
}

void RWinSocket::OnLookupDone(int error) {
  lookup_result_ = MapWsaError(error);
  if (lookup_result_ == kSockOk && io().answer_buffer != nullptr && io().answer_size > 0) {
    const auto* h = reinterpret_cast<const plat::hostent*>(io().lookup_buffer.get());
    std::string answer;
    if (io().reverse_lookup) {
      answer = h->h_name != nullptr ? h->h_name : "";
    } else if (h->h_addr_list != nullptr && h->h_addr_list[0] != nullptr) {
      // Copied bytewise, since the entry is a plain char pointer that promises no alignment for a
      // 32-bit read.
      std::uint32_t a;
      std::memcpy(&a, h->h_addr_list[0], 4);
      answer = CallInetNtoa(a);
    }
    std::snprintf(io().answer_buffer, static_cast<std::size_t>(io().answer_size), "%s", answer.c_str());
  }
  if (!lookup_for_connect_) NotifyOwner(kSockEventLookup, lookup_result_);
  lookup_pending_ = false;
  // If the socket was aborted while the lookup ran, connecting_ is off and StartConnect returns
  // without opening anything.
  if (connect_after_lookup_) StartConnect();
  connect_after_lookup_ = false;
  lookup_for_connect_ = false;
  OnEvent(5);
  if (reset_on_activity_) lookup_counter_ = 0;
}

// kSockBusy here means that the close is under way or put off, not that it was refused.
RSockResult RWinSocket::Close(int delaySeconds) {
  if (!Mod().started) return kSockNotStarted;
  if (!connected_) return kSockNotConnected;
  if (delaySeconds > 0) {
    // The shortest delay wins: with 10 pending, a call with 5 sets 5, and a later call with 8
    // changes nothing.
    if (delayed_close_ < 1 || delaySeconds < delayed_close_) delayed_close_ = delaySeconds;
    return kSockBusy;
  }
  listening_ = false;
  send_pending_ = false;
  close_when_sent_ = false;
  receive_pending_ = false;
  tls_up_ = false;
  handshake_running_ = false;
  if (reset_on_activity_) idle_seconds_ = 0;
  // Close can be called again while it is still closing; the seconds keep counting from the first
  // call.
  if (!closing_) {
    closing_ = true;
    closing_seconds_ = 0;
  }
  // While tls_ exists only its shutdown is started, driven by the posted read event. The handle
  // itself is closed by a call that finds tls_ gone.
  if (tls_) {
    tls_shutdown_running_ = true;
    PostSelf(plat::FD_READ);
    return kSockBusy;
  }
  CallSelect(0);
  // A graceful close in the background: linger stays off, as on every
  // socket this layer has not aborted.
  if (kind_ == kTcp) CallShutdown(plat::SD_BOTH);
  // Erased first, because the system may give the same number to a new socket whose events would
  // then come here.
  Mod().handles.erase(handle_);
  if (CallClose(handle_) != 0) {
    // Read before Abort, whose own socket calls could replace the last error.
    int error = LastError();
    Abort();
    NotifyOwner(kSockEventClosed, kSockCloseFailed);
    return MapWsaError(error);
  }
  NotifyOwner(kSockEventClosed, kSockClosed);
  closing_ = false;
  connected_ = false;
  handle_ = plat::INVALID_SOCKET;
  return kSockOk;
}

RSockResult RWinSocket::CloseWhenSent() {
  if (!send_pending_) return Close(0);
  close_when_sent_ = true;
  return kSockBusy;
}

// Ends everything at once and tells the owner nothing. On an idle socket it only resets the flags,
// which is why the opening methods can call it unconditionally.
void RWinSocket::Abort() {
  tls_.reset();
  if (handle_ != plat::INVALID_SOCKET) {
    const plat::SOCKET h = handle_;
    const bool wasListening = listening_;
    CallSelect(0);
    if (kind_ == kTcp) {
      // The peer sees a reset. No shutdown first: its FIN would reach the
      // peer ahead of the reset and make an aborted transfer look complete.
      plat::linger l = Linger(true, 0);
      CallSetOpt(plat::SOL_SOCKET, plat::SO_LINGER, &l, sizeof l);
    }
    Mod().handles.erase(h);
    // Out of the acceptor's set first: then nothing of it runs after the close.
    if (wasListening && kind_ == kTcp) StopAccepting(h);
    CallClose(h);
  }
  handle_ = plat::INVALID_SOCKET;
  read_drained_ = false;
  tls_up_ = false;
  handshake_running_ = false;
  tls_shutdown_running_ = false;
  tls_peer_closed_ = false;
  closing_ = false;
  connecting_ = false;
  listening_ = false;
  send_pending_ = false;
  close_when_sent_ = false;
  receive_pending_ = false;
  connected_ = false;
  if (io_) {
    io_->bytes_sent = 0;
    io_->bytes_received = 0;
  }
}

void RWinSocket::OnCloseEvent(int error) {
  if (peer_closed_ || !connected_) return;
  if (reset_on_activity_) idle_seconds_ = 0;
  close_reason_ = error == 0 ? kSockClosed : MapWsaError(error);
  // Bytes may still be waiting after an orderly close, and a pending receive must get its share,
  // so both go through the read handler. An error with no receive pending has nothing to drain and
  // completes at once.
  if (close_reason_ == kSockClosed || receive_pending_) {
    // Drain what is left first; the read handler ends with the completion.
    peer_closed_ = true;
    PostSelf(plat::FD_READ);
  } else {
    OnClosed();
  }
}

// Each operation still pending ends with the close reason, and the closed event goes last, so the
// owner sees its completions first. handle_ stays open here until a later Abort.
void RWinSocket::OnClosed() {
  accept_result_ = connect_result_ = io().send_result = io().receive_result = close_reason_;
  connected_ = false;
  if (listening_) NotifyOwner(kSockEventAccept, close_reason_);
  if (connecting_) NotifyOwner(kSockEventConnect, close_reason_);
  if (send_pending_) NotifyOwner(kSockEventSend, close_reason_);
  if (receive_pending_) NotifyOwner(kSockEventReceive, close_reason_);
  if (tls_ && handshake_running_) NotifyOwner(kSockEventHandshake, kSockTlsFailed);
  NotifyOwner(kSockEventClosed, close_reason_);
  listening_ = false;
  connecting_ = false;
  send_pending_ = false;
  receive_pending_ = false;
  tls_.reset();
  tls_shutdown_running_ = false;
  handshake_running_ = false;
  OnEvent(6);
}
