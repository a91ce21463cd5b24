// ClientFTP: VeltoAdmin's connection to one administered server.
//
// It opens an FTP control connection, secures it with TLS where wanted,
// logs in, switches to maintenance mode with SITE MAINTENANCE and learns the
// level the server grants; then it sends queued request blocks one at a time
// and posts every finished reply and every 900 notification to its owner
// window. It reads nothing of a reply beyond the login.
//
// Messages to the owner window: state message (wParam = ClientFTPState,
// lParam = node ID) at every state change; reply message (wParam 0, lParam
// = an FTPCommandBlock* whose ownership passes to the receiver). The socket
// posts the socket message itself; the owner hands it to OnSocketEvent.
//
// What a server sends is bounded: a line longer than any a server writes, a
// reply or notification of more than kMaxReplyLines lines, more than
// kMaxHeldBytes held at once (the reply being read and the posted blocks
// their receiver has not deleted yet) or more than kMaxPostedBlocks such
// blocks close the connection with ReplyTooLarge, so a broken or hostile
// server cannot grow the program without bound.
//
// Owner: the server payload of the settings cache; the owner window
// outlives it. Thread rule: built, used and deleted on the thread of the
// owner window (the user-interface thread), which also runs the socket
// layer.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "admin/client/command_block.h"
#include "common/net/socket_codes.h"
#include "platform/window.h"

class RWinSocket;

enum class ClientFTPState : std::uint8_t {
  NotConnected = 0,
  Connecting = 1,
  Connected = 2,        // TLS handshake (implicit TLS) or greeting awaited
  AuthSent = 3,
  SendUser = 4,         // also while the TLS handshake after AUTH M runs
  UserSent = 5,
  PassSent = 6,
  MaintenanceSent = 7,
  Ready = 8,
  Waiting = 9,
  Notifying = 10,       // never posted
  NetworkDown = 12,
  LoginRefused = 13,
  PasswordRefused = 14,
  HostNotFound = 15,
  MaintenanceRefused = 16,
  NoBuffers = 18,
  ConnectRefused = 19,
  TimedOut = 20,
  SocketError = 21,
  // 22 is the settings cache's "no connection".
  ReplyTooLarge = 23,  // a line, a reply or the backlog passed its bound
};

class ClientFTP {
 public:
  // The longest line either end writes (a longer one is cut by its
  // writer); a line read may hold this many characters.
  static constexpr std::int32_t kLineSize = 2048;
  // Far above the largest replies of real servers (big account lists, the
  // session log) and above the server's own request bounds, so whatever a
  // server stored can be read back.
  static constexpr std::size_t kMaxReplyLines = 100'000;
  static constexpr std::size_t kMaxHeldBytes = 16 * 1024 * 1024;
  // A receiver that keeps up holds one or two.
  static constexpr std::size_t kMaxPostedBlocks = 256;
  // The local server is never asked for TLS.
  static constexpr std::string_view kLoopbackHost = "127.0.0.1";

  ClientFTP(plat::HWND window, plat::UINT stateMessage, plat::UINT replyMessage, plat::UINT socketMessage,
            std::int32_t nodeId);
  ~ClientFTP();
  ClientFTP(const ClientFTP&) = delete;
  ClientFTP& operator=(const ClientFTP&) = delete;

  void SetServer(const std::string& host, std::int32_t port, bool useSSL, const std::string& user,
                 const std::string& password);
  // true: a new connection; false: the same as Reset.
  void Connect(bool start);
  // Drops the connection and the request in flight; queued requests stay.
  void Reset();
  // The TCP connection is established (a connect under way is not).
  bool IsConnected() const;

  // Takes the block: connect and disconnect types act at once, the rest is
  // queued (an identical queued or in-flight request is merged).
  void Submit(std::unique_ptr<FTPCommandBlock> block);

  // Offers a socket message to every connection; true when one took it.
  static bool OnSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam);
  bool OnSocket(plat::WPARAM wParam, plat::LPARAM lParam);

  ClientFTPState GetLoginState() const { return state_; }
  // The reply that refused the last login ("530 Not logged in, ..."), its
  // lines joined; empty when none did.
  const std::string& refusal() const { return refusal_; }
  std::uint8_t GetAdminLevel() const { return level_; }
  bool IsLoggedIn() const { return loggedIn_; }
  std::int32_t version() const { return version_; }
  bool tls_active() const { return tlsActive_; }
  std::int32_t node_id() const { return nodeId_; }
  std::size_t queued_requests() const { return requestQueue_.size(); }
  // Text bytes of the lines held: the replies being read and the posted
  // blocks not yet deleted.
  std::size_t held_bytes() const { return backlog_->bytes + currentBytes_ + notificationBytes_; }
  std::size_t posted_blocks() const { return backlog_->blocks; }
  static bool TlsAvailable();

 private:
  void Advance();
  void ReadReply();
  void QueueLine(std::string line);
  void SendNextLine();
  bool StartSSL();
  void SetState(ClientFTPState state);
  void KeepRefusal();
  void SetSocketError(RSockResult result);
  void SendNextRequest();
  void LineModeOn();
  void OnConnectDone(RSockResult result);
  void OnHandshakeDone(RSockResult result);
  void StartReply(int code, bool notification);
  // Appends a reply line to the block being read; false past a bound.
  [[nodiscard]] bool Hold(std::string line);
  // Hands a finished block to the owner; false past the backlog bound.
  [[nodiscard]] bool Post(std::unique_ptr<FTPCommandBlock> block, std::size_t& bytes);
  void Overflow();
  bool IsLoopbackHost() const { return host_ == kLoopbackHost; }

  // Set by SetServer before the first connect.
  std::string user_, password_, host_;
  std::string refusal_;
  std::uint32_t port_ = 21;
  bool useSSL_ = true;

  // Constant after construction.
  const std::int32_t nodeId_;
  const plat::HWND window_;
  const plat::UINT stateMessage_, replyMessage_, socketMessage_;

  // Connection state.
  std::int32_t version_ = -1;
  bool loggedIn_ = false;
  bool tlsActive_ = false;
  bool tryImplicitTLS_ = true;
  std::unique_ptr<RWinSocket> socket_;
  ClientFTPState state_ = ClientFTPState::NotConnected;
  bool inMultiLine_ = false;  // the reader is inside a multi-line reply
  ClientFTPState savedState_ = ClientFTPState::NotConnected;
  std::unique_ptr<FTPCommandBlock> current_;
  std::unique_ptr<FTPCommandBlock> notification_;
  std::size_t currentBytes_ = 0, notificationBytes_ = 0;  // text bytes of their lines
  // Shared with every posted block, which gives its count back when deleted.
  const std::shared_ptr<RReplyBacklog> backlog_ = std::make_shared<RReplyBacklog>();
  std::uint8_t level_ = 0;
  std::deque<std::string> lineQueue_;
  std::deque<std::unique_ptr<FTPCommandBlock>> requestQueue_;
};
