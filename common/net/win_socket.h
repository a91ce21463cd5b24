// One asynchronous TCP or UDP socket of the server or the administration
// program.
//
// Every operation returns at once with an RSockResult; what finishes later
// (a connection waiting, data received, a send done, a connection made, a
// host looked up, the connection closed, a TLS step) is told to the owner by
// posting its owner message with wParam = (event << 8) | code and lParam =
// the socket ID (socket_codes.h). Owner code never runs inside a socket
// step.
//
// Everything a socket shares lives in the socket module: the hidden window
// that receives the network notifications, the 1-second timer of time-outs,
// speed limits and rates, the accept queue that the acceptor thread fills
// (one thread for every listening socket), and the queues of messages posted later. The module starts
// with the first socket and stops at ShutdownModule.
//
// Owner: the object that opened it (connection manager for listeners, a
// session for its connections, the administration connection); it deletes
// the socket after event 6, or at any time to abort it. Thread rule: built,
// used and deleted only on the thread that started the module (the server
// thread). Buffers handed to SendBuffer, ReceiveInto and ResolveHost, and the
// counters, must stay valid until the operation's event.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "common/net/socket_codes.h"
#include "common/net/tls_session.h"
#include "platform/socket.h"
#include "platform/window.h"

// An open file (platform/win_files.h), named here without that header,
// whose Windows-named constants clash with the registry's.
namespace plat {
namespace internal {
struct FileObject;
}
using FileHandle = internal::FileObject*;
}  // namespace plat

// One connection accepted by the acceptor thread.
struct RSockThreadCommStr {
  plat::SOCKET listening = plat::INVALID_SOCKET;
  plat::SOCKET accepted = plat::INVALID_SOCKET;
  std::int64_t expiry = 0;  // seconds; 0 in the module queue
};

class RWinSocket {
 public:
  static constexpr int kTcp = 7;
  static constexpr int kUdp = 6;

  // Module window messages.
  static constexpr plat::UINT kMsgSelect = 1024;   // a selected network event
  static constexpr plat::UINT kMsgRepost = 1025;   // an event the layer posts to itself
  static constexpr plat::UINT kMsgLookup = 1026;   // a host lookup ended
  static constexpr plat::UINT kMsgAccepted = 1027; // the accept queue holds connections

  static constexpr std::size_t kAcceptQueueLimit = 500;
  static constexpr std::int64_t kAcceptExpirySeconds = 120;
  static constexpr int kCloseLimitSeconds = 15;
  static constexpr int kChunk = 4096;
  // TLS moves one full record per call: a record per 4 KiB cost a system
  // call and a record's overhead each.
  static constexpr int kTlsChunk = 16384;
  // The most one write event hands the kernel of a plain TCP send.
  static constexpr int kSendTurn = 4 << 20;
  // The most one sendfile call asks for within a turn: over loopback,
  // calls of 4 MiB cost the sender about a third more CPU per byte than
  // calls of 256 KiB, which still fill the socket in a few calls.
  static constexpr int kFileCall = 256 << 10;

  // kind: kTcp or kUdp. ownerWindow may be 0 (no notifications).
  RWinSocket(plat::HWND ownerWindow, plat::UINT ownerMessage, int kind, std::uint32_t ownerValue);
  virtual ~RWinSocket();
  RWinSocket(const RWinSocket&) = delete;
  RWinSocket& operator=(const RWinSocket&) = delete;

  // --- Connections --------------------------------------------------------
  // localAddress: dotted text, or null for all addresses.
  [[nodiscard]] RSockResult Listen(std::uint16_t port, bool reuseAddress, const char* localAddress);
  // Listens on a port of the system's dynamic range, as port 0 would, but
  // picked here at random: a port whose closed connections still wait in
  // TIME_WAIT is taken again, where the system's own search for a free
  // port grows dear as such connections pile up. Port 0 when no port of
  // the range will do after a few tries.
  [[nodiscard]] RSockResult ListenOnDynamicPort(const char* localAddress);
  // On a fresh TCP socket: takes the listener's oldest waiting connection.
  [[nodiscard]] RSockResult Accept(RWinSocket& listener);
  // host: dotted address or name; event 4 gives the outcome.
  [[nodiscard]] RSockResult Connect(const char* host, std::uint16_t port, std::uint16_t localPort,
                                    const char* localAddress);
  // buffer holds a name or a dotted address and receives the answer; event 5.
  [[nodiscard]] RSockResult ResolveHost(char* buffer, int size);
  // 0 closes now (event 6 follows); more than 0 closes after that many seconds.
  // A send under way is dropped by a close now.
  RSockResult Close(int delaySeconds);
  // Closes as Close(0) does once the send under way is out (at once when
  // none is): for a last reply that must reach the peer whole even when
  // the owner is gone before the send's event could reach it.
  RSockResult CloseWhenSent();

  // --- Transfer -----------------------------------------------------------
  [[nodiscard]] RSockResult SendBuffer(const char* data, std::int32_t length, std::uint32_t* sentCounter);
  // As SendBuffer, with the bytes taken by the kernel straight from length
  // bytes of a regular file at offset (TCP without TLS only; kSockInvalid
  // otherwise). The file must stay open until event 3, which reports
  // kSockError when the file ends before the last byte.
  [[nodiscard]] RSockResult SendFileRange(plat::FileHandle file, std::int64_t offset, std::int32_t length,
                                          std::uint32_t* sentCounter);
  [[nodiscard]] RSockResult ReceiveInto(char* buffer, std::int32_t length, std::uint32_t* receivedCounter,
                                        unsigned flags);
  // Reads, without waiting, what has arrived and lies unread: in the
  // kernel (bytes below the wake mark raise no read event) and, under TLS,
  // in the TLS library; for a transfer that ends, whose bytes would
  // otherwise go with the socket. Each piece goes through buffer (length
  // bytes) to take, which returns false to stop. Speed budgets do not hold
  // these bytes back: they are here already. Only what waited when the call
  // began is read, so a peer that goes on sending cannot keep the caller.
  // Returns the bytes read.
  std::uint64_t TakeArrived(char* buffer, std::int32_t length, const std::function<bool(std::int32_t)>& take);
  [[nodiscard]] RSockResult BeginLineSend(std::int32_t size);
  // 0, or 32 when the text was cut to the line size.
  [[nodiscard]] RSockResult SendLine(const char* text);
  [[nodiscard]] RSockResult BeginLineReceive(std::int32_t size, unsigned flags);
  // 0 a line, 32 a cut line, 33 no complete line, 22 not in line mode or size below 3.
  [[nodiscard]] RSockResult ReadLine(char* buffer, int size);

  // --- Time-outs, speed limits, rates --------------------------------------
  void SetTimeouts(const RSockTimeouts& timeouts, bool resetOnActivity);
  void ResetTimeoutCounters();
  void SetSpeedLimit(std::int32_t bytesPerSecond);
  static void SetGlobalSpeedLimits(std::int32_t sendBytesPerSecond, std::int32_t receiveBytesPerSecond);
  // Averages of the last eight seconds, counted sockets only.
  static std::uint32_t SendRate();
  static std::uint32_t ReceiveRate();
  // Both directions together, as the performance block shows it.
  static std::uint32_t Bandwidth();
  static std::int32_t LiveSockets();

  // --- Queries ------------------------------------------------------------
  void GetStatus(RSockStatus* status) const;
  // The socket's local IPv4 address; with a list, every IPv4 address of the
  // machine's interfaces, loopback last (the first one is returned).
  std::string GetLocalAddresses(std::vector<std::string>* list);
  std::uint16_t GetLocalPort();
  std::string GetPeerAddress();
  static RSockResult MapWsaError(int wsaError);

  // --- Tracing ------------------------------------------------------------
  static bool SetTraceSink(plat::HWND window, plat::UINT message);
  static void TraceOwner(bool on, std::uint32_t ownerValue);
  static void TraceOffAll();
  void SetTrace(bool on);
  void SetOwnerId(std::uint32_t ownerValue);
  static std::string WsaErrorName(int error);

  // Traced twins of the socket calls: one line to the trace sink per call.
  // s may be null for calls made without a socket.
  static plat::SOCKET TracedSocket(RWinSocket* s, int af, int type, int protocol);
  static int TracedBind(RWinSocket* s, plat::SOCKET h, const plat::sockaddr* addr, int len);
  static int TracedCloseSocket(RWinSocket* s, plat::SOCKET h);
  static int TracedConnect(RWinSocket* s, plat::SOCKET h, const plat::sockaddr* addr, int len);
  static int TracedIoctlSocket(RWinSocket* s, plat::SOCKET h, long cmd, plat::u_long* arg);
  static int TracedGetPeerName(RWinSocket* s, plat::SOCKET h, plat::sockaddr* addr, int* len);
  static int TracedGetSockName(RWinSocket* s, plat::SOCKET h, plat::sockaddr* addr, int* len);
  static int TracedGetSockOpt(RWinSocket* s, plat::SOCKET h, int level, int name, char* value, int* len);
  static int TracedSetSockOpt(RWinSocket* s, plat::SOCKET h, int level, int name, const char* value, int len);
  static std::uint32_t TracedHtonl(RWinSocket* s, std::uint32_t v);
  static std::uint16_t TracedHtons(RWinSocket* s, std::uint16_t v);
  static std::uint16_t TracedNtohs(RWinSocket* s, std::uint16_t v);
  static std::uint32_t TracedInetAddr(RWinSocket* s, const char* text);
  static char* TracedInetNtoa(RWinSocket* s, plat::in_addr addr);
  static int TracedListen(RWinSocket* s, plat::SOCKET h, int backlog);
  static int TracedRecv(RWinSocket* s, plat::SOCKET h, char* buf, int len, int flags);
  static int TracedRecvFrom(RWinSocket* s, plat::SOCKET h, char* buf, int len, int flags, plat::sockaddr* from,
                            int* fromLen);
  static int TracedSend(RWinSocket* s, plat::SOCKET h, const char* buf, int len, int flags);
  static int TracedSendTo(RWinSocket* s, plat::SOCKET h, const char* buf, int len, int flags,
                          const plat::sockaddr* to, int toLen);
  static int TracedShutdown(RWinSocket* s, plat::SOCKET h, int how);
  static plat::hostent* TracedGetHostByName(RWinSocket* s, const char* name);
  static int TracedGetHostName(RWinSocket* s, char* name, int len);
  static int TracedWSAStartup(RWinSocket* s, plat::WORD version, plat::WSADATA* data);
  static int TracedWSACleanup(RWinSocket* s);
  static int TracedGetLastError(RWinSocket* s);
  static plat::AsyncHandle TracedWSAAsyncGetHostByName(RWinSocket* s, plat::HWND hwnd, plat::UINT msg, const char* name,
                                                  char* buf, int bufLen);
  static plat::AsyncHandle TracedWSAAsyncGetHostByAddr(RWinSocket* s, plat::HWND hwnd, plat::UINT msg, const char* addr,
                                                  int len, int type, char* buf, int bufLen);
  static int TracedWSACancelAsyncRequest(RWinSocket* s, plat::AsyncHandle request);
  static int TracedWSAAsyncSelect(RWinSocket* s, plat::SOCKET h, plat::HWND hwnd, plat::UINT msg, long events);

  // --- Module -------------------------------------------------------------
  static void ShutdownModule();
  static bool ModuleStarted();
  static std::string GetWinsockDescription();
  static std::uint16_t GetMaxSockets();
  // The one-second tick (the module timer runs it; tests may call it).
  static void OnModuleTimer(plat::HWND, plat::UINT, std::uintptr_t, std::uint32_t);

  // --- TLS hook -------------------------------------------------------------
  // The TLS switch-over installs its two steps, run from the read and write
  // handlers while a handshake or a TLS shutdown is under way. Without them
  // no socket ever holds a TLS object.
  using TlsStep = RSockResult (RWinSocket::*)();
  static void InstallTlsSteps(TlsStep continueHandshake, TlsStep continueShutdown);
  // Declared for the TLS switch-over, which defines them with the TLS layer.
  // `sessionTickets` false: the server role issues no session tickets after
  // the handshake. A peer that only sends (an upload) never reads them, and
  // its close with them unread resets the connection, which drops the data
  // it still had queued.
  RSockResult StartTLS(bool acceptRole, bool sessionTickets = true);
  RSockResult EndTLS();
  RSockResult ContinueHandshake();
  RSockResult ContinueTlsShutdown();

  // --- What owners read and write directly --------------------------------
  std::uint32_t id() const { return id_; }
  plat::SOCKET handle() const { return handle_; }
  bool trace_on() const { return trace_on_; }
  // setsockopt on this socket, with a trace line when it traces.
  int CallSetOpt(int level, int name, const void* value, int len);
  std::uint32_t owner_value() const { return owner_value_; }
  std::uint32_t idle_seconds() const { return idle_seconds_; }
  std::uint32_t bytes_last_second() const { return bytes_last_second_; }
  const RSockTimeouts& timeouts() const { return timeouts_; }
  bool reset_on_activity() const { return reset_on_activity_; }
  RTlsSession* tls() const { return tls_.get(); }
  bool tls_up() const { return tls_up_; }
  void set_owner_window(plat::HWND w) { owner_window_ = w; }
  void set_owner_message(plat::UINT m) { owner_message_ = m; }
  void set_uncounted(bool u) { uncounted_ = u; }
  // Whether connect, lookup or transfer state was made (a test seam).
  bool HoldsTransferStateForTesting() const { return io_ != nullptr; }

 protected:
  // Called with 1 after a connection was queued, 2 after each read event,
  // 3 after each write event, 4 after a connect result, 5 after a lookup
  // result, 6 after the closed completion, 31 after a time-out and 35 at
  // the end of each one-second step.
  virtual void OnEvent(std::int32_t) {}

 private:
  friend struct RSocketModule;

  // Module steps (socket_module.cpp).
  static bool StartModule();
  static plat::LRESULT DispatchProc(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam);
  void DispatchEvent(plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam);
  void NotifyOwner(RSockEvent event, RSockResult code);
  static void QueueRepost(plat::HWND hwnd, plat::UINT msg, plat::WPARAM wParam, plat::LPARAM lParam);
  static void FlushPostQueues();
  // The acceptor thread: a listening socket joins it at Listen and leaves
  // it before its handle closes; OnAccepted runs on that thread.
  static int StartAccepting(plat::SOCKET listening);
  static void StopAccepting(plat::SOCKET listening);
  static void OnAccepted(plat::SOCKET listening, plat::SOCKET accepted);
  static void OnAcceptQueue();
  void PostSelf(long event);
  // Posts the read event that resumes reading, unless nothing can wait
  // unread (read_drained_; TLS may hold bytes the socket no longer shows).
  void ResumeRead();
  // A plain block receive (TCP, no TLS, no lines, one event per block)
  // asks for all the block still holds in one read.
  bool ReadsWholeBlocks();
  // ResumeRead for a new block receive; a plain one reads at once.
  void StartBlockRead();
  void DropExpiredConnections(std::int64_t now);
  void DropOwnAcceptQueue();

  // Connection steps (socket_connect.cpp).
  RSockResult StartConnect();
  int BindLocalEnd();  // the optional local port and address of a connect
  void OnConnectEvent(int error);
  void OnLookupDone(int error);
  void OnCloseEvent(int error);
  void OnClosed();
  void Abort();

  // Transfer steps (socket_transfer.cpp).
  int OnWriteEvent(int error);
  int OnReadEvent(int error);
  void CountBytes(int n, bool sent);
  void OnLineData(int count);
  int StripLineEnds(char* start, int count);
  int TakeLine(char* buffer, int size);
  void EndSendWith(RSockResult code);
  void EndReceiveWith(RSockResult code);

  // One-second step (socket_timeouts.cpp).
  void OnSecondTick();

  // The local (or the peer's) address of the handle; false when the
  // system cannot tell (a connection reset meanwhile has no peer). Read
  // once per connection.
  bool End(bool peer, plat::sockaddr_in& out);

  // Socket calls, plain or traced by the switch (socket_trace.cpp).
  int LastError() const;
  plat::SOCKET CallSocket(int type);
  int CallBind(const plat::sockaddr_in& addr);
  int CallClose(plat::SOCKET h);
  int CallConnect(const plat::sockaddr_in& addr);
  int CallNonBlocking();
  // The bytes the kernel holds unread (0 when it cannot tell).
  std::uint32_t CallBytesWaiting();
  // Sets how many bytes must wait before the kernel raises a read event.
  void SetWakeMark(std::int32_t bytes);
  int CallListen(int backlog);
  // readOn: a read that fills buf is followed by another before the socket
  // waits for its read event (plat::RecvReadingOn).
  int CallRecv(char* buf, int len, bool readOn = false);
  int CallRecvFrom(char* buf, int len);
  int CallSend(const char* buf, int len);
  int CallSendFromFile(int len);  // from send_file_ at send_file_offset_, moving it on
  int CallSendTo(const char* buf, int len);
  int CallShutdown(int how);
  int CallSelect(long events);
  int CallGetSockName(plat::sockaddr_in* addr);
  int CallGetPeerName(plat::sockaddr_in* addr);
  std::uint32_t CallInetAddr(const char* text);
  std::string CallInetNtoa(std::uint32_t address);
  void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));

  // Identity and owner.
  std::uint32_t id_ = 0;
  std::uint32_t owner_value_ = 0;
  bool trace_on_ = false;
  bool uncounted_ = false;
  plat::SOCKET handle_ = plat::INVALID_SOCKET;
  int kind_ = kTcp;
  plat::HWND owner_window_ = 0;
  plat::UINT owner_message_ = 0;

  // Time-outs (socket_timeouts.cpp).
  RSockTimeouts timeouts_;
  std::int32_t accept_counter_ = 0, connect_counter_ = 0, send_counter_ = 0, receive_counter_ = 0,
               lookup_counter_ = 0, handshake_counter_ = 0, tls_shutdown_counter_ = 0;
  bool reset_on_activity_ = true;
  std::uint32_t idle_seconds_ = 0;
  std::int32_t delayed_close_ = 0;
  std::uint32_t bytes_this_second_ = 0;
  std::uint32_t bytes_last_second_ = 0;
  bool speed_limit_on_ = false;
  std::int32_t speed_limit_ = 0;
  std::int32_t budget_ = 0;

  // TLS (driven by the TLS switch-over).
  std::unique_ptr<RTlsSession> tls_;
  bool tls_accept_role_ = true;
  bool handshake_running_ = false;
  bool tls_shutdown_running_ = false;
  bool tls_peer_closed_ = false;  // the peer ended TLS: every byte has been read
  bool tls_up_ = false;
  bool clear_channel_mode_ = false;
  bool clear_channel_pending_ = false;
  bool close_when_sent_ = false;

  // Module list.
  RWinSocket* next_ = nullptr;
  RWinSocket* prev_ = nullptr;

  // No data can wait unread without a read event still to come: the socket
  // was just selected, or the last plain read (no TLS) took less than it
  // asked for and so emptied it. Resuming a read then needs no read of its
  // own. Every read event clears it.
  bool read_drained_ = false;

  // How many bytes must wait before the kernel raises a read event
  // (SO_RCVLOWAT): half the block for kSockWakeAtHalfBlock, where a thread
  // woken for every arriving segment of an upload spent its own time and
  // the sender's on wake-ups; 1 for every other receive.
  std::int32_t wake_mark_ = 1;

  // Connection state.
  bool peer_closed_ = false;
  RSockResult close_reason_ = 0;
  bool closing_ = false;
  std::int32_t closing_seconds_ = 0;
  bool listening_ = false;
  bool accept_notified_ = false;
  RSockResult accept_result_ = 0;
  // A list: most sockets never queue a connection, and an empty list,
  // unlike a deque, holds no memory (thousands of passive listeners idle).
  std::list<RSockThreadCommStr> own_accept_queue_;
  bool connected_ = false;
  bool connecting_ = false;
  RSockResult connect_result_ = 0;
  bool lookup_pending_ = false;
  RSockResult lookup_result_ = 0;
  bool connect_after_lookup_ = false;
  bool lookup_for_connect_ = false;
  plat::AsyncHandle lookup_request_ = 0;

  // Transfers in progress. A socket that only listens never connects,
  // looks a name up or transfers: the rest comes with the first of those
  // (io).
  bool send_pending_ = false;
  bool receive_pending_ = false;
  struct Transfer {
    // Connecting and host lookups.
    bool destination_set = false;
    plat::sockaddr_in destination{};
    std::uint16_t local_port = 0;
    std::uint32_t local_address = plat::INADDR_ANY;
    std::unique_ptr<char[]> name_buffer;  // 500 bytes, made on first use
    std::unique_ptr<char[]> lookup_buffer;  // from the module pool
    char* answer_buffer = nullptr;
    int answer_size = 0;
    bool reverse_lookup = false;
    // Sending.
    bool line_send_mode = false;
    RSockResult send_result = 0;
    const char* send_start = nullptr;
    const char* send_cursor = nullptr;
    std::int32_t bytes_left = 0;
    std::int32_t send_length = 0;
    std::uint32_t bytes_sent = 0;
    std::uint32_t* sent_counter = nullptr;
    int send_file = -1;  // descriptor of a SendFileRange in progress, else -1
    std::int64_t send_file_offset = 0;
    std::unique_ptr<char[]> line_send_buffer;
    std::int32_t line_send_size = 0;
    // Receiving.
    bool line_receive_mode = false;
    bool notify_each_arrival = false;
    bool line_ready = false;
    bool forced_cut = false;  // the waiting line filled the buffer without a line end
    RSockResult receive_result = 0;
    char* receive_start = nullptr;
    char* receive_cursor = nullptr;
    std::int32_t receive_size = 0;
    std::int32_t space_left = 0;
    std::uint32_t bytes_received = 0;
    std::uint32_t* received_counter = nullptr;
    std::unique_ptr<char[]> line_receive_buffer;
    plat::sockaddr_in sender{};
    // The ends of the connected handle named, read from the system once:
    // they hold while it is connected, and handles are never reused.
    plat::SOCKET local_end_of = plat::INVALID_SOCKET;
    plat::SOCKET peer_end_of = plat::INVALID_SOCKET;
    plat::sockaddr_in local_end{};
    plat::sockaddr_in peer_end{};
  };
  // Made on first use; read-only callers test io_ first.
  Transfer& io() {
    if (!io_) io_ = std::make_unique<Transfer>();
    return *io_;
  }
  std::unique_ptr<Transfer> io_;
};
