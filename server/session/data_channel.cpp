/*
 * Opens, replaces and closes a session's data sockets and keeps the registry in step with them.
 * Each way of taking a new socket first forgets the old one, then registers the new one by its ID.
 * The registry holds only a pointer to the channel's sink_, so each entry has to be removed before
 * the channel is gone.
 */
#include "server/session/data_channel.h"

#include <utility>

#include "server/boundary/session_boundary.h"

void RDataSocketRegistry::Dispatch(std::uint32_t socketID, std::uint8_t event, std::uint8_t code) {
  auto it = sinks_.find(socketID);
  // The iterator is not used once the sink runs, so the sink may add or remove sockets meanwhile.
  if (it != sinks_.end()) (*it->second)(socketID, event, code);
}

RDataChannel::RDataChannel(RDataSocketRegistry& registry, plat::HWND window, plat::UINT message,
                           std::uint32_t ownerValue, RSessionHost* host, EventSink sink)
    : registry_(registry),
      window_(window),
      message_(message),
      ownerValue_(ownerValue),
      host_(host),
      sink_(std::move(sink)) {}

// The body runs before the members are destroyed, so sink_ still exists while the entries that
// point to it are removed.
RDataChannel::~RDataChannel() {
  DeleteData();
  DeleteListener();
  ReleaseReservedPort();
}

RWinSocket& RDataChannel::NewData() {
  DeleteData();
  data_ = std::make_unique<RWinSocket>(window_, message_, RWinSocket::kTcp, ownerValue_);
  Register(*data_);
  return *data_;
}

RWinSocket& RDataChannel::NewListener() {
  DeleteListener();
  listener_ = std::make_unique<RWinSocket>(window_, message_, RWinSocket::kTcp, ownerValue_);
  Register(*listener_);
  return *listener_;
}

bool RDataChannel::AcceptFromListener() {
  for (;;) {
    // The old data socket goes before the listener is even checked, so a failed call leaves none.
    // Each further turn drops a connection without an address and tries the next.
    RWinSocket& data = NewData();
    if (!listener_ || data.Accept(*listener_) != kSockOk) {
      DeleteData();
      return false;
    }
    // A connection reset while it waited has no address any more: it
    // cannot carry the transfer, and it is no stranger's either.
    if (!data.GetPeerAddress().empty()) return true;
  }
}

// The socket must not be null. Its window, message and owner are set before it is registered.
void RDataChannel::Adopt(std::unique_ptr<RWinSocket> socket) {
  DeleteData();
  socket->set_owner_window(window_);
  socket->set_owner_message(message_);
  socket->SetOwnerId(ownerValue_);
  data_ = std::move(socket);
  Register(*data_);
}

void RDataChannel::Reserve(std::uint32_t sequence, std::uint32_t slot) {
  reserved_ = true;
  reservedSequence_ = sequence;
  reservedSlot_ = slot;
}

void RDataChannel::ReleaseReservedPort() {
  if (!reserved_) return;
  // The flag falls before the host is called, so a repeated call returns nothing twice.
  reserved_ = false;
  host_->ReleasePasvPort(reservedSequence_, reservedSlot_);
}

void RDataChannel::Register(RWinSocket& socket) { registry_.Add(socket.id(), sink_); }

void RDataChannel::Forget(std::unique_ptr<RWinSocket>& socket) {
  if (!socket) return;
  // The ID is read from the socket, so the entry has to go before the socket does.
  registry_.Remove(socket->id());
  socket.reset();
}
