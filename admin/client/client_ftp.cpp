/*
 * Runs one administration connection as a state machine driven by socket messages. OnSocketEvent
 * finds the connection, ReadReply gathers lines into a block, and Advance acts on each finished
 * reply: first through the greeting, optional TLS and login, then by posting blocks to the window.
 * Submit queues requests and dials when needed; SendNextRequest sends one at a time, only in
 * Ready. State changes are posted to the same window, and Reset is the common way back to
 * NotConnected.
 */
#include "admin/client/client_ftp.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "admin/client/admin_codecs.h"
#include "admin/client/request_table.h"
#include "common/net/open_ssl.h"
#include "common/net/win_socket.h"

namespace {

// Every live connection, so that a socket message finds its connection.
std::vector<ClientFTP*>& ClientFTPList() {
  // Built on first use, so it exists before the first constructor adds to it. The pointers don't
  // own; each connection adds and removes itself.
  static std::vector<ClientFTP*> list;
  return list;
}

constexpr RSockTimeouts kConnectTimeouts{0, 40, 0, 0, 0, 0, 0};
constexpr RSockTimeouts kLineTimeouts{0, 0, 60, -1, 0, 0, 0};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool HasCodePrefix(const std::string& line, char mark) {
  // The mark is the fourth byte: "230-" opens or continues a reply of several lines, "230 " ends
  // it.
  return line.size() >= 4 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]) && line[3] == mark;
}

}  // namespace

bool ClientFTP::TlsAvailable() {
  // TLS is initialised once per process and the result kept, so a failure is not tried again until
  // the program restarts.
  static const bool available = ROpenSSL::Init(false) == kTlsInitOk;
  return available;
}

ClientFTP::ClientFTP(plat::HWND window, plat::UINT stateMessage, plat::UINT replyMessage, plat::UINT socketMessage,
                     std::int32_t nodeId)
    : nodeId_(nodeId),
      window_(window),
      stateMessage_(stateMessage),
      replyMessage_(replyMessage),
      socketMessage_(socketMessage) {
  (void)TlsAvailable();
  ClientFTPList().push_back(this);
}

ClientFTP::~ClientFTP() {
  auto& list = ClientFTPList();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// Only stores the values. A connection already open keeps its old server until the next Connect;
// user and password are read when their login lines are queued.
void ClientFTP::SetServer(const std::string& host, std::int32_t port, bool useSSL, const std::string& user,
                          const std::string& password) {
  host_ = host;
  port_ = static_cast<std::uint32_t>(port);
  useSSL_ = useSSL;
  user_ = user;
  password_ = password;
}

void ClientFTP::Connect(bool start) {
  if (!start) {
    Reset();
    return;
  }
  // Cleared here and not in Reset, so the server's words of refusal can still be read after the
  // failed login has been torn down.
  refusal_.clear();
  socket_ = std::make_unique<RWinSocket>(window_, socketMessage_, RWinSocket::kTcp, 0);
  socket_->SetTimeouts(kConnectTimeouts, true);
  // A negative port became a huge unsigned number in SetServer (-1 is 4294967295), so this one
  // range test rejects it too, before the cast to 16 bits could shorten it.
  const RSockResult result = port_ == 0 || port_ > 65535
                                 ? kSockError
                                 : socket_->Connect(host_.c_str(), static_cast<std::uint16_t>(port_), 0, nullptr);
  if (result == kSockOk) SetState(ClientFTPState::Connecting);
  else SetSocketError(result);
}

// Drops the socket and any half-read reply, and with them the request in flight. requestQueue_ is
// left alone, so waiting requests are sent after the next login.
void ClientFTP::Reset() {
  version_ = -1;
  socket_.reset();
  current_.reset();
  notification_.reset();
  currentBytes_ = notificationBytes_ = 0;
  lineQueue_.clear();
  level_ = 0;
  // Callers post their error state before calling Reset, so the window sees the cause first and
  // NotConnected second. state_ itself keeps only the latter.
  SetState(ClientFTPState::NotConnected);
  tlsActive_ = false;
  tryImplicitTLS_ = true;
  inMultiLine_ = false;
}

bool ClientFTP::IsConnected() const {
  if (!socket_) return false;
  RSockStatus status;
  socket_->GetStatus(&status);
  return status.connected != 0;
}

// Returns true once a connection has claimed the event by its socket id, and the walk ends there.
bool ClientFTP::OnSocketEvent(plat::WPARAM wParam, plat::LPARAM lParam) {
  // A handler may delete connections: walk a copy and look each up again.
  const std::vector<ClientFTP*> snapshot = ClientFTPList();
  for (ClientFTP* c : snapshot) {
    const auto& live = ClientFTPList();
    if (std::find(live.begin(), live.end(), c) == live.end()) continue;
    if (c->OnSocket(wParam, lParam)) return true;
  }
  return false;
}

bool ClientFTP::OnSocket(plat::WPARAM wParam, plat::LPARAM lParam) {
  // Compares with the id of the present socket, so an event for a different socket is left to the
  // other connections.
  if (!socket_ || static_cast<std::uint32_t>(lParam) != socket_->id()) return false;
  const RSockEvent event = SockNotifyEvent(wParam);
  const RSockResult result = SockNotifyCode(wParam);
  switch (event) {
    case kSockEventReceive:
    case kSockEventSend:
      if (result != kSockOk) Reset();
      else if (event == kSockEventReceive) ReadReply();
      else SendNextLine();
      break;
    case kSockEventConnect: OnConnectDone(result); break;
    case kSockEventClosed: Reset(); break;
    case kSockEventHandshake: OnHandshakeDone(result); break;
    default: break;
  }
  return true;
}

void ClientFTP::OnConnectDone(RSockResult result) {
  loggedIn_ = false;
  if (result != kSockOk) {
    SetSocketError(result);
    Reset();
    return;
  }
  // Only a dial started by Connect may go on to the login; a success reported in another state
  // ends the connection.
  if (state_ != ClientFTPState::Connecting) {
    Reset();
    return;
  }
  SetState(ClientFTPState::Connected);
  // Line mode must wait for the handshake, so this returns once TLS has started. If it can't
  // start, the greeting is read in plain lines and Advance decides about AUTH M.
  if (!IsLoopbackHost() && tryImplicitTLS_ && useSSL_ && StartSSL()) return;  // event 7 follows
  LineModeOn();
}

// The state tells the two handshakes apart: Connected means TLS from the first byte, SendUser
// means TLS after an accepted AUTH M.
void ClientFTP::OnHandshakeDone(RSockResult result) {
  if (state_ == ClientFTPState::Connected) {
    if (result == kSockTlsUp) {
      tlsActive_ = true;
      LineModeOn();
    } else {
      // No implicit TLS there: dial again and ask with AUTH M.
      tryImplicitTLS_ = false;
      // Dials without Reset, which would set tryImplicitTLS_ back to true and repeat the same
      // failed handshake.
      Connect(true);
    }
  } else if (state_ == ClientFTPState::SendUser) {
    if (result != kSockTlsUp) {
      // The server took AUTH M but the handshake failed: the credentials
      // must not follow in clear text on a connection meant to be secure.
      SetState(ClientFTPState::SocketError);
      Reset();
      return;
    }
    tlsActive_ = true;
    // No reply follows a handshake, so the step that sends USER is started from here.
    Advance();
  }
}

void ClientFTP::LineModeOn() {
  socket_->SetTimeouts(kLineTimeouts, true);
  // One more byte than the longest line, for its terminator: a line that
  // does not fit is longer than any server writes.
  if (socket_->BeginLineSend(kLineSize) != kSockOk ||
      socket_->BeginLineReceive(kLineSize + 1, kSockKeepAlive) != kSockOk)
    Reset();
}

// True means only that the handshake has begun; its outcome arrives later as a handshake event.
bool ClientFTP::StartSSL() { return TlsAvailable() && socket_ && socket_->StartTLS(false) == kSockOk; }

// Must run before Reset, which discards current_. Code 530 with the line "Login incorrect" is kept
// as "530 Login incorrect".
void ClientFTP::KeepRefusal() {
  refusal_.clear();
  if (!current_) return;
  refusal_ = std::to_string(current_->Code);
  for (const std::string& line : current_->Lines) refusal_ += " " + line;
}

void ClientFTP::SetState(ClientFTPState state) {
  state_ = state;
  plat::PostMessage(window_, stateMessage_, static_cast<plat::WPARAM>(state), nodeId_);
}

// Only posts the state; the socket stays until the caller resets or dials again. Results without a
// case of their own are reported as SocketError.
void ClientFTP::SetSocketError(RSockResult result) {
  ClientFTPState state = ClientFTPState::SocketError;
  switch (result) {
    case kSockNotStarted:
    case kSockNetDown: state = ClientFTPState::NetworkDown; break;
    case kSockNotSocket: state = ClientFTPState::NoBuffers; break;
    case kSockHostNotFound: state = ClientFTPState::HostNotFound; break;
    case kSockRefused: state = ClientFTPState::ConnectRefused; break;
    case kSockTimeout: state = ClientFTPState::TimedOut; break;
    default: break;
  }
  SetState(state);
}

void ClientFTP::StartReply(int code, bool notification) {
  if (notification) {
    // A notification may come while a request awaits its reply. It gets its own block, and the
    // interrupted state is put back in Advance, so current_ stays untouched.
    savedState_ = state_;
    state_ = ClientFTPState::Notifying;  // not posted
    notification_ = std::make_unique<FTPCommandBlock>();
    notification_->Type = kReqNotification;
    notification_->Code = code;
    notification_->NodeID = nodeId_;
    notificationBytes_ = 0;
    return;
  }
  if (current_) {
    // Until now the lines were the request's parameters, or the previous login reply. NodeID and
    // Type stay, which lets the receiver match the reply to its request.
    current_->Lines.clear();  // a request block receives its own reply
  } else {
    current_ = std::make_unique<FTPCommandBlock>();
    current_->Type = kReqReply;
  }
  current_->Code = code;
  currentBytes_ = 0;
}

bool ClientFTP::Hold(std::string line) {
  const bool notifying = state_ == ClientFTPState::Notifying;
  FTPCommandBlock* target = notifying ? notification_.get() : current_.get();
  // With no block to fill, the line is dropped and counts as success; false is kept for a limit
  // reached.
  if (target == nullptr) return true;
  // Tested before the line is added, so neither limit is passed. Empty lines add no bytes but do
  // count as lines.
  if (target->Lines.size() >= kMaxReplyLines || held_bytes() + line.size() > kMaxHeldBytes) return false;
  (notifying ? notificationBytes_ : currentBytes_) += line.size();
  target->Lines.push_back(std::move(line));
  return true;
}

void ClientFTP::Overflow() {
  SetState(ClientFTPState::ReplyTooLarge);
  Reset();
}

void ClientFTP::ReadReply() {
  char buffer[kLineSize + 1];
  const RSockResult result = socket_->ReadLine(buffer, sizeof buffer);
  // No complete line has arrived yet; what there is stays with the socket until a later receive
  // event.
  if (result == kSockNoLine) return;
  if (result == kSockLineCut) {
    // Longer than any line a server writes: an endless line would
    // otherwise arrive as pieces without end.
    Overflow();
    return;
  }
  if (result != kSockOk) {
    Reset();
    return;
  }
  const std::string line(buffer);
  std::string text;
  if (!inMultiLine_) {
    // A line too short to carry a code opens no reply and is dropped.
    if (line.size() < 4) return;
    // "230-Welcome" opens a reply of several lines, while "230 Done" is complete by itself and
    // goes straight to Advance.
    inMultiLine_ = line[3] == '-';
    const int code = ReadDecimal(std::string_view(line).substr(0, 3));
    // A first line without a number, such as "abc-x", reads as code 0. It must not open a reply,
    // or the lines after it would be swallowed while waiting for an end.
    if (code <= 0) inMultiLine_ = false;
    text = line.substr(4);
    // Codes from 900 up are notifications, which the server sends on its own and which answer no
    // request.
    StartReply(code, code >= 900);
  } else if (HasCodePrefix(line, ' ')) {
    text = line.substr(4);
    inMultiLine_ = false;
  } else if (HasCodePrefix(line, '-')) {
    text = line.substr(4);
  } else {
    text = line;
  }
  if (!Hold(TrimText(text))) {
    Overflow();
    return;
  }
  if (!inMultiLine_) Advance();
}

void ClientFTP::QueueLine(std::string line) { lineQueue_.push_back(std::move(line)); }

// Sends one line a call; the send-done event calls it again until the queue is empty.
void ClientFTP::SendNextLine() {
  if (lineQueue_.empty() || !socket_) return;
  const RSockResult result = socket_->SendLine(lineQueue_.front().c_str());
  // A busy sender keeps the line; its send-done event sends it.
  if (result == kSockBusy) return;
  lineQueue_.pop_front();
  if (result != kSockOk && result != kSockLineCut) Reset();
}

void ClientFTP::Advance() {
  // Without a reply block the code is 0, which the login steps from UserSent to MaintenanceSent
  // treat as a refusal.
  const int code = current_ ? current_->Code : 0;
  switch (state_) {
    case ClientFTPState::Connected:
      if (code > 299) {
        // The order matters: the text is copied from current_, the state is posted, and only then
        // does Reset discard the block.
        KeepRefusal();
        SetState(ClientFTPState::LoginRefused);
        Reset();
      } else if (!tlsActive_ && useSSL_ && TlsAvailable() && !IsLoopbackHost()) {
        SetState(ClientFTPState::AuthSent);
        QueueLine("AUTH M");
        SendNextLine();
      } else {
        // No reply is needed between these two steps, so Advance calls itself to send USER at
        // once.
        SetState(ClientFTPState::SendUser);
        Advance();
      }
      break;
    case ClientFTPState::AuthSent:
      // Set before StartSSL, because OnHandshakeDone recognises this handshake by the SendUser
      // state.
      SetState(ClientFTPState::SendUser);
      if (code > 299) Advance();  // refused: the login goes on in clear text
      else if (!StartSSL()) {
        // Accepted but TLS cannot start here: nothing more is sent.
        SetState(ClientFTPState::SocketError);
        Reset();
      }
      break;
    case ClientFTPState::SendUser:
      SetState(ClientFTPState::UserSent);
      QueueLine("USER " + user_);
      SendNextLine();
      break;
    case ClientFTPState::UserSent:
      if (code < 200 || code > 399) {
        KeepRefusal();
        SetState(ClientFTPState::LoginRefused);
        Reset();
      } else if (code >= 299) {
        // A reply such as 331 asks for the password.
        SetState(ClientFTPState::PassSent);
        QueueLine("PASS " + password_);
        SendNextLine();
      } else {
        // A reply such as 230 needs no password. PassSent then runs on the same code, finds it
        // between 200 and 299, and goes on to SITE MAINTENANCE.
        SetState(ClientFTPState::PassSent);
        Advance();
      }
      break;
    case ClientFTPState::PassSent:
      if (code < 200 || code > 299) {
        KeepRefusal();
        SetState(ClientFTPState::PasswordRefused);
        Reset();
      } else {
        SetState(ClientFTPState::MaintenanceSent);
        QueueLine("SITE MAINTENANCE");
        SendNextLine();
      }
      break;
    case ClientFTPState::MaintenanceSent:
      if (code < 230 || code > 233) {
        SetState(ClientFTPState::MaintenanceRefused);
        Reset();
        break;
      }
      // Codes 230 to 233 become levels 1 to 4; 0 is what Reset leaves, meaning no level granted.
      level_ = static_cast<std::uint8_t>(code - 229);
      SetState(ClientFTPState::Ready);
      loggedIn_ = true;
      // The reply may carry a line such as "Version=12". Other lines are ignored, and without this
      // one version_ stays at the -1 set by Reset.
      for (const std::string& line : current_->Lines) {
        const std::vector<std::string> kv = SplitKeyValue(line);
        if (kv.size() == 2 && SameNoCase(kv[0], "Version")) version_ = ReadDecimal(kv[1]);
      }
      SendNextRequest();
      break;
    case ClientFTPState::Waiting:
      if (!Post(std::move(current_), currentBytes_)) {
        Overflow();
        return;
      }
      // Ready has to be set first, since SendNextRequest does nothing in any other state.
      SetState(ClientFTPState::Ready);
      SendNextRequest();
      break;
    case ClientFTPState::Notifying:
      if (!Post(std::move(notification_), notificationBytes_)) {
        Overflow();
        return;
      }
      // Assigned directly, as in StartReply, so the window never hears of the interruption.
      // Requests submitted meanwhile were only queued; the next call sends one if the restored
      // state is Ready.
      state_ = savedState_;
      SendNextRequest();
      break;
    default: break;
  }
}

bool ClientFTP::Post(std::unique_ptr<FTPCommandBlock> block, std::size_t& bytes) {
  // The count is zeroed here and handed to the block's backlog share, so the same bytes are not
  // counted twice.
  const std::size_t held = std::exchange(bytes, 0);
  if (!block) return true;
  if (backlog_->blocks >= kMaxPostedBlocks) return false;
  block->backlog = RBacklogShare(backlog_, held);
  FTPCommandBlock* raw = block.release();
  // After a successful post the receiver of the message owns the block and must delete it. If
  // posting fails nobody else has the pointer, so it is deleted here.
  if (!plat::PostMessage(window_, replyMessage_, 0, reinterpret_cast<plat::LPARAM>(raw))) delete raw;
  return true;
}

void ClientFTP::Submit(std::unique_ptr<FTPCommandBlock> block) {
  // Connect and disconnect act at once and are never queued. Each is ignored when there is nothing
  // to do, such as a disconnect without a connection.
  if (block->Type == kReqConnect) {
    if (!IsConnected() && state_ != ClientFTPState::Connecting) Connect(true);
    return;
  }
  if (block->Type == kReqDisconnect) {
    if (IsConnected()) Connect(false);
    return;
  }
  // A connect under way is left to finish: restarting it would only delay.
  if (!IsConnected() && state_ != ClientFTPState::Connecting) Connect(true);
  // Only a request identical to one waiting or in flight is merged; a
  // different one (a second save of the same account) must not be lost.
  auto same = [&](const FTPCommandBlock& other) {
    // Expand is left out of the comparison, because a merged request passes it on to the one that
    // stays.
    return other.NodeID == block->NodeID && other.Type == block->Type && other.Lines == block->Lines;
  };
  for (auto& queued : requestQueue_) {
    if (!same(*queued)) continue;
    if (block->Expand) queued->Expand = block->Expand;
    return;
  }
  // Only in Waiting is current_ a request that was sent; in the login states it holds the server's
  // last reply.
  if (current_ && state_ == ClientFTPState::Waiting && current_->NodeID == block->NodeID &&
      current_->Type == block->Type && current_->Lines == block->Lines) {
    if (block->Expand) current_->Expand = block->Expand;
    return;
  }
  // During a dial or login the request just waits here; the step that reaches Ready sends it.
  requestQueue_.push_back(std::move(block));
  SendNextRequest();
}

void ClientFTP::SendNextRequest() {
  // The loop goes round again only for types without a row. A sent request sets Waiting, which
  // ends it, so one request at most is in flight.
  while (state_ == ClientFTPState::Ready && !requestQueue_.empty()) {
    lineQueue_.clear();
    current_ = std::move(requestQueue_.front());
    currentBytes_ = 0;  // its lines are parameters until its reply starts
    requestQueue_.pop_front();
    const RRequestRow* row = FindRequestRow(current_->Type);
    // A type without a command word is never sent; the next one goes.
    if (row == nullptr) {
      current_.reset();
      continue;
    }
    if (!row->commandLine.empty()) current_->Lines.emplace_back(row->commandLine);
    for (std::string& line : AdminClientFraming(row->word, current_->Lines)) QueueLine(std::move(line));
    // Set before sending, because SendNextLine may call Reset; setting Waiting afterwards would
    // hide the lost connection and block the queue.
    SetState(ClientFTPState::Waiting);
    SendNextLine();
  }
}
