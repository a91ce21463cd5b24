// Internal to the socket stand-in (socket.cpp, socket_sender.cpp): what the
// layer keeps for each socket handle, and the table of handles.
//
// Thread rule: the fields say which mutex guards them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/socket.h"

namespace plat::internal {

// One thread's set of selected sockets.
struct Poller {
  int epfd = -1;
  ~Poller();
  void Run();
};

struct Entry {
  explicit Entry(int f, bool s) : fd(f), stream(s) {}
  ~Entry();
  const int fd;
  const bool stream;
  // Guarded by SocketTable::mu.
  SOCKET handle = INVALID_SOCKET;
  bool closed = false;
  bool listening = false;
  bool connected = false;
  bool connecting = false;
  HWND hwnd = 0;
  UINT msg = 0;
  long events = 0;
  bool readArmed = false;
  bool writeArmed = false;
  // A stream socket's readiness came while its event was not armed, after
  // the last recv (send) began: that call must look again once done.
  bool readSeen = false;
  bool writeSeen = false;
  // Urgent data arrived: a read stops short at its mark with data behind
  // it, so a short read does not show the socket empty until a peek does.
  bool urgentSeen = false;
  bool closeSent = false;
  // The peek that noticed a reset took the socket's error; recv reports it
  // from here on, as Winsock's recv does after a reset.
  int resetError = 0;
  std::uint32_t interest = 0;  // mask in the poller's set; 0 = not in it
  std::shared_ptr<Poller> poller;
  bool sendBehind = false;  // small sends go through the background sender

  // O_NONBLOCK as last set here; new and accepted sockets block.
  std::atomic<bool> nonBlocking{false};

  // Guarded by sendMu, which is never held while taking SocketTable::mu.
  std::mutex sendMu;
  std::string pending;         // bytes given to send, not yet to the kernel
  bool senderOwns = false;     // the background sender has this socket in hand
  bool shutdownAfter = false;  // SHUT_WR once pending is out
  bool wantWrite = false;      // a send met the full queue: FD_WRITE when it empties
  bool abortive = false;       // linger on with 0 seconds
  int sendError = 0;           // errno of a background send that failed
};

struct SocketTable {
  std::mutex mu;
  std::unordered_map<SOCKET, std::shared_ptr<Entry>> map;
  SOCKET next = 1;
  int startups = 0;
};

// Never destroyed: lookup threads and late workers may outlive static
// destruction at exit.
SocketTable& Sockets();

// The entry of a handle, or null; keeps its descriptor open while held.
std::shared_ptr<Entry> FindEntry(SOCKET s);
// A new handle for a descriptor the layer now owns.
SOCKET InsertEntry(int fd, bool stream, bool connected);
// The next handle the count hands out (a test seam for its wrap).
void SetNextHandleForTesting(SOCKET next);
// Sets the calling thread's last error from errno; returns SOCKET_ERROR.
int FailWithErrno();

// ReadDynamicPorts from the texts of the system's two files (the range,
// "first last"; the ports set aside, "a-b,c,...").
bool ParseDynamicPorts(std::string_view range, std::string_view setAside, DynamicPorts* out);

}  // namespace plat::internal
