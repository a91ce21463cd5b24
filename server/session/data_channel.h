// RDataChannel: a session's data connection: where the next one goes or
// comes from (PORT's target, PASV's listener or reserved port of the
// manager's range), its protection (PROT, SSCN), and the socket that
// carries a transfer. Every socket it opens is registered by ID in its
// RDataSocketRegistry, so that a late notification of a socket already
// deleted finds nothing.
//
// Owned by the session (one per session), which decides when to open and
// close; the channel only keeps the sockets and the reservation straight.
// Server thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/net/win_socket.h"
#include "platform/window.h"

class RSessionHost;

// The data sockets of every channel of one server, by socket ID: where the
// notifications of those sockets (window message 1033, which names only
// the socket) are routed. Owned by the session factory; outlives every
// channel registered in it.
class RDataSocketRegistry {
 public:
  // Receives the notifications of one channel's sockets.
  using Sink = std::function<void(std::uint32_t socketID, std::uint8_t event, std::uint8_t code)>;

  RDataSocketRegistry() = default;
  RDataSocketRegistry(const RDataSocketRegistry&) = delete;
  RDataSocketRegistry& operator=(const RDataSocketRegistry&) = delete;

  // sink outlives the entry (Remove).
  void Add(std::uint32_t socketID, const Sink& sink) { sinks_[socketID] = &sink; }
  void Remove(std::uint32_t socketID) { sinks_.erase(socketID); }
  // Runs a notification on the sink of the socket; unknown sockets are
  // ignored.
  void Dispatch(std::uint32_t socketID, std::uint8_t event, std::uint8_t code);
  bool empty() const { return sinks_.empty(); }

 private:
  std::unordered_map<std::uint32_t, const Sink*> sinks_;
};

class RDataChannel {
 public:
  // Receives the notifications of the channel's sockets.
  using EventSink = RDataSocketRegistry::Sink;

  // New sockets notify window with message; ownerValue is the domain's ID.
  // host takes back a reserved passive port. registry, host and sink's
  // target outlive the channel.
  RDataChannel(RDataSocketRegistry& registry, plat::HWND window, plat::UINT message, std::uint32_t ownerValue,
               RSessionHost* host, EventSink sink);
  // Forgets and closes both sockets and hands back a reserved port.
  ~RDataChannel();
  RDataChannel(const RDataChannel&) = delete;
  RDataChannel& operator=(const RDataChannel&) = delete;

  // Where the channel's sockets are registered, with those of the other
  // sessions.
  RDataSocketRegistry& registry() const { return registry_; }

  RWinSocket* data() const { return data_.get(); }
  RWinSocket* listener() const { return listener_.get(); }
  bool IsListener(std::uint32_t socketID) const { return listener_ && listener_->id() == socketID; }
  bool IsData(std::uint32_t socketID) const { return data_ && data_->id() == socketID; }

  // Replaces the data socket with a fresh, registered one.
  RWinSocket& NewData();
  // Replaces the own passive listener with a fresh, registered one.
  RWinSocket& NewListener();
  // Takes the own listener's first queued connection that is still there
  // as the data socket; false (and no data socket) when none is queued.
  bool AcceptFromListener();
  // Takes a connection accepted on the manager's passive range as the data
  // socket, now notifying this channel's window.
  void Adopt(std::unique_ptr<RWinSocket> socket);
  void DeleteData() { Forget(data_); }
  void DeleteListener() { Forget(listener_); }

  // A port of the manager's range, held from PASV until its connection
  // arrives or the channel lets it go.
  void Reserve(std::uint32_t sequence, std::uint32_t slot);
  bool reserved() const { return reserved_; }
  // The connection arrived on the reserved port: nothing to hand back.
  void ClearReservation() { reserved_ = false; }
  // Hands a reserved port back to the host; nothing when none is held.
  void ReleaseReservedPort();

  // PORT's target (the client's address and port until PORT), and whether
  // PASV is waiting for the client's connection.
  std::string targetAddress;
  std::uint16_t targetPort = 0;
  bool passive = false;
  // PROT P: data connections run under TLS; SSCN: the server side of the
  // handshake takes the client's role when false.
  bool protPrivate = false;
  bool tlsServerRole = true;

 private:
  void Register(RWinSocket& socket);
  void Forget(std::unique_ptr<RWinSocket>& socket);

  RDataSocketRegistry& registry_;
  plat::HWND window_;
  plat::UINT message_;
  std::uint32_t ownerValue_;
  RSessionHost* host_;
  EventSink sink_;
  std::unique_ptr<RWinSocket> listener_;
  std::unique_ptr<RWinSocket> data_;
  bool reserved_ = false;
  std::uint32_t reservedSequence_ = 0;
  std::uint32_t reservedSlot_ = 0;
};
