// One thread that waits on every listening socket at once and hands each
// connection it accepts to a sink.
//
// The sockets are watched with epoll; when one has connections waiting,
// the thread takes up to kBatch of them in the kernel's order, then looks at
// the others again, so a busy listener cannot starve the rest. A reset
// before the connection was taken is skipped; a shortage of descriptors or
// buffers pauses the thread for 50 ms and leaves the connections queued in
// the kernel; any other error ends the watch of that socket, as closing it
// would. Removing a socket takes it out of the set without waking the
// thread, so a socket can be closed right after its Remove.
//
// Thread rule: Add and Remove from any thread; the sink runs on the watch's
// thread, one call at a time, never after Remove of its listening socket
// returned. The destructor stops and joins the thread.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/socket.h"

namespace plat {

class AcceptWatch {
 public:
  // accepted is a new blocking handle, as accept returns it; the sink owns it.
  using Sink = std::function<void(SOCKET listening, SOCKET accepted)>;
  static constexpr int kBatch = 64;

  explicit AcceptWatch(Sink sink);
  ~AcceptWatch();
  AcceptWatch(const AcceptWatch&) = delete;
  AcceptWatch& operator=(const AcceptWatch&) = delete;

  // Watches a listening socket: 0, or SOCKET_ERROR with the last error set.
  int Add(SOCKET listening);
  // No-op for a socket not watched.
  void Remove(SOCKET listening);
  // Sockets watched now (a test seam).
  std::size_t WatchedForTesting() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace plat
