// Construction, destruction, status, error mapping and address queries of
// one socket.
#include "common/net/win_socket.h"

#include <algorithm>

#include "common/net/socket_module.h"
#include "platform/interface_addresses.h"

// Links each socket into the module's shared list for its lifetime, and answers questions about
// its state, error codes and addresses. The constructor pushes the socket at the list head, starts
// the module if needed and takes an ID; the destructor undoes this and gives up a pending lookup,
// queued connections and the pooled buffer. Port and peer queries go through End, which remembers
// the answers of a connected handle. The list has no lock here, so the order of calls rests on one
// thread building and deleting sockets.
RWinSocket::RWinSocket(plat::HWND ownerWindow, plat::UINT ownerMessage, int kind, std::uint32_t ownerValue)
    : owner_value_(ownerValue), kind_(kind), owner_window_(ownerWindow), owner_message_(ownerMessage) {
  RSocketModule& m = Mod();
  next_ = m.head;
  if (m.head != nullptr) m.head->prev_ = this;
  m.head = this;
  m.cursor = nullptr;  // a list walk in progress ends
  if (!m.started) StartModule();
  id_ = m.TakeId();
  ++m.live;
  if (std::find(m.traced_owners.begin(), m.traced_owners.end(), owner_value_) != m.traced_owners.end())
    SetTrace(true);
}

RWinSocket::~RWinSocket() {
  RSocketModule& m = Mod();
  // A list walk standing on this socket moves to its successor, so that it does not continue from
  // a deleted object.
  if (m.cursor == this) m.cursor = next_;
  if (prev_ != nullptr) prev_->next_ = next_;
  else m.head = next_;
  if (next_ != nullptr) next_->prev_ = prev_;
  // The lookup is cancelled before its buffer goes back to the module pool below; otherwise a late
  // answer could be written into a buffer already handed to another socket.
  if (lookup_pending_) {
    if (trace_on_) TracedWSACancelAsyncRequest(this, lookup_request_);
    else plat::WSACancelAsyncRequest(lookup_request_);
    lookup_pending_ = false;
  }
  Abort();
  DropOwnAcceptQueue();
  if (io_) m.ReturnLookupBuffer(std::move(io_->lookup_buffer));
  --m.live;
}

void RWinSocket::GetStatus(RSockStatus* status) const {
  status->module_started = Mod().started;
  status->connected = connected_;
  status->listening = listening_;
  status->send_pending = send_pending_;
  status->receive_pending = receive_pending_;
  status->connection_waiting = accept_notified_ && listening_;
  status->lookup_pending = lookup_pending_;
  const Transfer* t = io_.get();
  // Progress counts only while the send is pending: with send_length 10000 and bytes_left 4000 it
  // is 6000, and it drops to 0 once send_pending_ clears.
  status->bytes_sent = send_pending_ && t ? static_cast<std::uint32_t>(t->send_length - t->bytes_left) : 0;
  status->bytes_received =
      receive_pending_ && t ? static_cast<std::uint32_t>(t->receive_size - t->space_left) : 0;
  status->connect_result = connect_result_;
  status->accept_result = accept_result_;
  // A socket that never connected, looked up or transferred has no Transfer, and reports success
  // rather than creating one.
  status->send_result = t ? t->send_result : kSockOk;
  status->receive_result = t ? t->receive_result : kSockOk;
  status->lookup_result = lookup_result_;
}

RSockResult RWinSocket::MapWsaError(int wsaError) {
  switch (wsaError) {
    case 0: return kSockOk;
    case plat::WSAEINVAL: return kSockInvalid;
    // Two different errors share this result, so a caller that must tell them apart needs the raw
    // code.
    case plat::WSAENOTSOCK:
    case plat::WSAENOBUFS: return kSockNotSocket;
    case plat::WSAEMSGSIZE: return kSockMessageTooLong;
    case plat::WSAEADDRINUSE: return kSockAddressInUse;
    case plat::WSAEADDRNOTAVAIL: return kSockAddressNotAvailable;
    case plat::WSAEACCES: return kSockAccessDenied;
    case plat::WSAENETDOWN: return kSockNetDown;
    case plat::WSAECONNABORTED:
    case plat::WSAENOTCONN: return kSockNotConnected;
    case plat::WSAECONNRESET: return kSockReset;
    case plat::WSAETIMEDOUT: return kSockTimeout;
    case plat::WSAECONNREFUSED: return kSockRefused;
    case plat::WSAHOST_NOT_FOUND: return kSockHostNotFound;
    default: return kSockError;
  }
}

// Before the connection is up the system is asked every time, since the address can still change.
// Once connected, the answer is kept per direction together with the handle it belongs to, so a
// new handle makes the old entry stale by itself. A failed query leaves both out and the stored
// handle as they were, and the next call asks again.
bool RWinSocket::End(bool peer, plat::sockaddr_in& out) {
  auto ask = [&](plat::sockaddr_in* a) { return (peer ? CallGetPeerName(a) : CallGetSockName(a)) == 0; };
  if (!connected_) return ask(&out);
  Transfer& t = io();
  plat::SOCKET& of = peer ? t.peer_end_of : t.local_end_of;
  plat::sockaddr_in& end = peer ? t.peer_end : t.local_end;
  if (of != handle_) {
    if (!ask(&end)) return false;
    of = handle_;
  }
  out = end;
  return true;
}

std::uint16_t RWinSocket::GetLocalPort() {
  if (handle_ == plat::INVALID_SOCKET) return 0;
  plat::sockaddr_in a{};
  if (!End(false, a)) return 0;
  // The port is stored in network byte order: port 80 would read as 20480 on a little-endian
  // machine without the swap.
  return trace_on_ ? TracedNtohs(this, a.sin_port) : plat::ntohs(a.sin_port);
}

std::string RWinSocket::GetPeerAddress() {
  if (handle_ == plat::INVALID_SOCKET || !connected_) return {};
  // A UDP socket answers from the stored sender, not from the system; without transfer state the
  // address is 0.
  if (kind_ == kUdp) return CallInetNtoa(io_ ? io_->sender.sin_addr.s_addr : 0);
  plat::sockaddr_in a{};
  if (!End(true, a)) return {};
  return CallInetNtoa(a.sin_addr.s_addr);
}

// Without a list, the first usable answer wins: this socket's own address, then a probe socket's,
// then the first interface. With a list, the first two are skipped and the interfaces alone fill
// it.
std::string RWinSocket::GetLocalAddresses(std::vector<std::string>* list) {
  if (list != nullptr) list->clear();
  auto usable = [](const std::string& t) { return !t.empty() && t != "0.0.0.0"; };
  if (list == nullptr) {
    if (handle_ != plat::INVALID_SOCKET) {
      plat::sockaddr_in a{};
      if (End(false, a)) {
        std::string t = CallInetNtoa(a.sin_addr.s_addr);
        if (usable(t)) return t;
      }
    }
    // The address of the route to 127.0.0.1, from a connected UDP socket.
    RWinSocket* me = trace_on_ ? this : nullptr;
    // Connecting a UDP socket sends no packet; it only makes the system choose a route and with it
    // the local address that getsockname then reads.
    plat::SOCKET u = trace_on_ ? TracedSocket(me, plat::AF_INET, plat::SOCK_DGRAM, 0)
                               : plat::socket(plat::AF_INET, plat::SOCK_DGRAM, 0);
    if (u != plat::INVALID_SOCKET) {
      std::string t;
      plat::u_long on = 1;
      plat::sockaddr_in any{};
      any.sin_family = plat::AF_INET;
      plat::sockaddr_in to{};
      to.sin_family = plat::AF_INET;
      to.sin_port = plat::htons(23456);
      to.sin_addr.s_addr = plat::inet_addr("127.0.0.1");
      char scratch[9];
      plat::sockaddr_in got{};
      int len = sizeof got;
      auto sa = [](auto* a) { return reinterpret_cast<plat::sockaddr*>(a); };
      if (me != nullptr) {
        // Non-blocking mode must come before the read below, which would otherwise wait for a
        // datagram.
        TracedIoctlSocket(me, u, plat::FIONBIO, &on);
        TracedBind(me, u, sa(&any), sizeof any);
        TracedConnect(me, u, sa(&to), sizeof to);
        TracedRecv(me, u, scratch, sizeof scratch, 0);
        if (TracedGetSockName(me, u, sa(&got), &len) == 0) t = CallInetNtoa(got.sin_addr.s_addr);
        TracedCloseSocket(me, u);
      } else {
        // Same steps in the same order as the traced branch; a change to one belongs in the other.
        // Results of bind and connect are not checked, as the address read at the end decides
        // whether the probe counts.
        plat::ioctlsocket(u, plat::FIONBIO, &on);
        plat::bind(u, sa(&any), sizeof any);
        plat::connect(u, sa(&to), sizeof to);
        plat::recv(u, scratch, sizeof scratch, 0);
        if (plat::getsockname(u, sa(&got), &len) == 0) t = CallInetNtoa(got.sin_addr.s_addr);
        plat::closesocket(u);
      }
      if (usable(t)) return t;
    }
  }
  // The machine's addresses come from its interfaces: on Linux the host
  // name usually resolves to loopback alone, and its lookup could wait on
  // a name server.
  const std::vector<std::uint32_t> addresses = plat::GetInterfaceAddresses();
  if (trace_on_) Trace("GetInterfaceAddresses() --> %zu addresses", addresses.size());
  // Calling front() on an empty vector is undefined, so this return must stay ahead of it; the
  // list was cleared at the start and stays empty.
  if (addresses.empty()) return {};
  if (list != nullptr)
    for (std::uint32_t a : addresses) list->push_back(CallInetNtoa(a));
  return CallInetNtoa(addresses.front());
}
