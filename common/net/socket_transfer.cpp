// Moving bytes: block sends and receives into the caller's buffers, line
// sends and receives through the socket's own buffers, and the read and
// write handlers that spend the speed budgets.
#include <algorithm>
#include <cstring>

#include "common/net/socket_module.h"
#include "common/net/win_socket.h"
#include "platform/win_files.h"

RSockResult RWinSocket::SendBuffer(const char* data, std::int32_t length, std::uint32_t* sentCounter) {
  if (!Mod().started) return kSockNotStarted;
  if (connecting_ || (listening_ && kind_ == kTcp) || send_pending_ || line_send_mode_) return kSockBusy;
  if (!connected_) return kSockNotConnected;
  if (length < 0 || (data == nullptr && length > 0)) return kSockError;
  if (handle_ == plat::INVALID_SOCKET) return kSockNotConnected;
  send_pending_ = true;
  if (reset_on_activity_) {
    idle_seconds_ = 0;
    send_counter_ = 0;
  }
  send_start_ = send_cursor_ = data;
  send_file_ = -1;
  bytes_left_ = send_length_ = length;
  bytes_sent_ = 0;
  sent_counter_ = sentCounter;
  if (sent_counter_ != nullptr) *sent_counter_ = 0;
  send_result_ = kSockEventSend;
  PostSelf(plat::FD_WRITE);
  return kSockOk;
}

RSockResult RWinSocket::SendFileRange(plat::FileHandle file, std::int64_t offset, std::int32_t length,
                                      std::uint32_t* sentCounter) {
  const int fd = plat::FileDescriptor(file);
  if (kind_ != kTcp || tls_ || fd < 0 || offset < 0) return kSockInvalid;
  // The block send's rules and events; only the source of the bytes differs.
  static const char kNoBytes = 0;
  const RSockResult r = SendBuffer(&kNoBytes, length, sentCounter);
  if (r != kSockOk) return r;
  send_start_ = send_cursor_ = nullptr;
  send_file_ = fd;
  send_file_offset_ = offset;
  return kSockOk;
}

RSockResult RWinSocket::ReceiveInto(char* buffer, std::int32_t length, std::uint32_t* receivedCounter,
                                    unsigned flags) {
  if (!Mod().started) return kSockNotStarted;
  if (connecting_ || receive_pending_ || (listening_ && kind_ == kTcp)) return kSockBusy;
  if (!connected_) return kSockNotConnected;
  if (length < 1) return kSockOk;  // nothing to arm
  if (buffer == nullptr) return kSockError;
  if (handle_ == plat::INVALID_SOCKET) return kSockNotConnected;
  notify_each_arrival_ = (flags & kSockNotifyEachArrival) != 0;
  receive_pending_ = true;
  if (reset_on_activity_) {
    idle_seconds_ = 0;
    receive_counter_ = 0;
  }
  receive_start_ = receive_cursor_ = buffer;
  receive_size_ = space_left_ = length;
  if ((flags & kSockKeepAlive) && kind_ == kTcp) {
    int one = 1;
    CallSetOpt(plat::SOL_SOCKET, plat::SO_KEEPALIVE, &one, sizeof one);
  }
  bytes_received_ = 0;
  received_counter_ = receivedCounter;
  if (received_counter_ != nullptr) *received_counter_ = 0;
  receive_result_ = kSockEventReceive;
  PostSelf(plat::FD_READ);
  return kSockOk;
}

RSockResult RWinSocket::BeginLineSend(std::int32_t size) {
  if (!Mod().started) return kSockNotStarted;
  if (kind_ != kTcp) return kSockNeedsTcp;
  if (connecting_ || listening_ || send_pending_ || line_send_mode_) return kSockBusy;
  if (!connected_ || handle_ == plat::INVALID_SOCKET) return kSockNotConnected;
  if (size < 0) return kSockError;
  line_send_buffer_ = std::make_unique<char[]>(static_cast<std::size_t>(size) + 3);
  line_send_size_ = size;
  send_length_ = size + 3;
  bytes_sent_ = 0;
  bytes_left_ = 0;
  line_send_mode_ = true;
  NotifyOwner(kSockEventSend, kSockOk);
  return kSockOk;
}

RSockResult RWinSocket::SendLine(const char* text) {
  if (!line_send_mode_) return kSockError;
  if (send_pending_) return kSockBusy;
  if (handle_ == plat::INVALID_SOCKET) return kSockNotConnected;
  if (text == nullptr) text = "";
  if (reset_on_activity_) {
    idle_seconds_ = 0;
    send_counter_ = 0;
  }
  send_pending_ = true;
  const std::size_t n = std::strlen(text);
  const std::size_t m = static_cast<std::size_t>(line_send_size_);
  const std::size_t k = std::min(n, m);
  char* b = line_send_buffer_.get();
  std::memcpy(b, text, k);
  b[k] = '\r';
  b[k + 1] = '\n';
  b[k + 2] = '\0';
  send_start_ = send_cursor_ = b;
  send_file_ = -1;
  bytes_sent_ = 0;
  bytes_left_ = static_cast<std::int32_t>(k + 2);
  send_result_ = kSockEventSend;
  PostSelf(plat::FD_WRITE);
  return n > m ? kSockLineCut : kSockOk;
}

RSockResult RWinSocket::BeginLineReceive(std::int32_t size, unsigned flags) {
  if (!Mod().started) return kSockNotStarted;
  if (kind_ != kTcp) return kSockNeedsTcp;
  if (connecting_ || listening_ || receive_pending_) return kSockBusy;
  if (!connected_) return kSockNotConnected;
  if (size < 3) return kSockError;
  if (handle_ == plat::INVALID_SOCKET) return kSockNotConnected;
  line_receive_buffer_ = std::make_unique<char[]>(static_cast<std::size_t>(size));
  receive_start_ = receive_cursor_ = line_receive_buffer_.get();
  receive_size_ = space_left_ = size;
  bytes_received_ = 0;
  received_counter_ = nullptr;
  receive_pending_ = true;
  line_receive_mode_ = true;
  line_ready_ = false;
  forced_cut_ = false;
  notify_each_arrival_ = false;
  receive_result_ = kSockEventReceive;
  if (reset_on_activity_) receive_counter_ = 0;
  if (flags & kSockKeepAlive) {
    int one = 1;
    CallSetOpt(plat::SOL_SOCKET, plat::SO_KEEPALIVE, &one, sizeof one);
  }
  PostSelf(plat::FD_READ);
  return kSockOk;
}

int RWinSocket::StripLineEnds(char* start, int count) {
  // CR ends a line (it becomes the terminator); LF and NUL are dropped, so
  // a bare LF ends nothing.
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    char c = start[i];
    if (c == '\n' || c == '\0') continue;
    start[kept++] = c == '\r' ? '\0' : c;
  }
  return kept;
}

void RWinSocket::OnLineData(int count) {
  const int kept = StripLineEnds(receive_cursor_ - count, count);
  receive_cursor_ -= count - kept;
  space_left_ += count - kept;
  const std::size_t used = static_cast<std::size_t>(receive_cursor_ - receive_start_);
  if (std::memchr(receive_start_, '\0', used) == nullptr) {
    if (space_left_ > 0) return;
    // The buffer is full without a line end: its last byte becomes the
    // terminator (that byte is lost) and the whole buffer is one cut line.
    receive_start_[receive_size_ - 1] = '\0';
    forced_cut_ = true;
  }
  if (!line_ready_) {
    line_ready_ = true;
    NotifyOwner(kSockEventReceive, kSockOk);
  }
}

int RWinSocket::TakeLine(char* buffer, int size) {
  const int used = static_cast<int>(receive_cursor_ - receive_start_);
  int copied = 0;
  while (copied < size && copied < used) {
    buffer[copied] = receive_start_[copied];
    ++copied;
    if (buffer[copied - 1] == '\0') break;
  }
  std::memmove(receive_start_, receive_start_ + copied, static_cast<std::size_t>(used - copied));
  receive_cursor_ -= copied;
  space_left_ += copied;
  return copied;
}

RSockResult RWinSocket::ReadLine(char* buffer, int size) {
  if (size <= 2 || buffer == nullptr || !line_receive_mode_) return kSockError;
  if (!line_ready_) return kSockNoLine;
  if (reset_on_activity_) idle_seconds_ = 0;
  const int copied = TakeLine(buffer, size);
  line_ready_ = false;
  // A line that filled the buffer is the first one taken; the reader must
  // know that its rest follows, or it would read that rest as a new line.
  const bool forced = forced_cut_;
  forced_cut_ = false;
  const std::size_t used = static_cast<std::size_t>(receive_cursor_ - receive_start_);
  if (std::memchr(receive_start_, '\0', used) != nullptr) {
    line_ready_ = true;
    NotifyOwner(kSockEventReceive, kSockOk);
  } else {
    PostSelf(plat::FD_READ);  // reading resumes
  }
  if (copied == size && buffer[size - 1] != '\0') {
    buffer[size - 1] = '\0';  // the rest of the long line stays for the next call
    return kSockLineCut;
  }
  if (copied < size && (copied == 0 || buffer[copied - 1] != '\0')) buffer[copied] = '\0';
  return forced ? kSockLineCut : kSockOk;
}

void RWinSocket::EndSendWith(RSockResult code) {
  send_result_ = code;
  NotifyOwner(kSockEventSend, code);
  if (line_send_mode_) line_send_buffer_.reset();
  line_send_mode_ = false;
  send_pending_ = false;
}

void RWinSocket::EndReceiveWith(RSockResult code) {
  receive_result_ = code;
  NotifyOwner(kSockEventReceive, code);
  if (line_receive_mode_) line_receive_buffer_.reset();
  line_receive_mode_ = false;
  line_ready_ = false;
  receive_pending_ = false;
}

void RWinSocket::CountBytes(int n, bool sent) {
  if (uncounted_) return;
  RSocketModule& m = Mod();
  bytes_this_second_ += static_cast<std::uint32_t>(n);
  if (sent) {
    m.sent_this_second += static_cast<std::uint32_t>(n);
    if (m.send_limit_on) m.send_budget -= n;
  } else {
    m.received_this_second += static_cast<std::uint32_t>(n);
    if (m.receive_limit_on) m.receive_budget -= n;
  }
  if (speed_limit_on_) budget_ -= n;
}

namespace {
// Cuts *size to one budget; false when the budget is used up.
bool WithinBudget(bool on, std::int32_t budget, bool cut, int* size) {
  if (!on) return true;
  if (budget <= 0) return false;
  if (cut) *size = std::min(*size, static_cast<int>(budget));
  return true;
}
}  // namespace

int RWinSocket::OnWriteEvent(int error) {
  RSocketModule& m = Mod();
  if (tls_) {
    if (handshake_running_ && !(send_pending_ && bytes_left_ > 0)) {
      if (m.tls_handshake_step != nullptr) (this->*m.tls_handshake_step)();
      return 0;
    }
    if (tls_shutdown_running_) {
      if (m.tls_shutdown_step != nullptr) (this->*m.tls_shutdown_step)();
      return 0;
    }
  }
  if (handle_ == plat::INVALID_SOCKET) return 0;
  if (!send_pending_) {
    if (tls_) {
      char scratch[100];
      tls_->Peek(scratch, sizeof scratch);
    }
    return 0;
  }
  if (reset_on_activity_) {
    send_counter_ = 0;
    idle_seconds_ = 0;
  }
  if (error != 0) {
    EndSendWith(MapWsaError(error));
    OnEvent(3);
    return 0;
  }
  const bool throughTls = tls_ && !handshake_running_;
  // A plain TCP send hands the whole rest of the block to the kernel in one
  // call, as the receive side does; TLS writes stay in record-sized chunks.
  const bool wholeBlock = kind_ == kTcp && !tls_;
  for (;;) {
    int chunk = wholeBlock ? bytes_left_ : std::min(bytes_left_, throughTls ? kTlsChunk : kChunk);
    if (!uncounted_) {
      if (!WithinBudget(m.send_limit_on, m.send_budget, !tls_, &chunk)) return 1;
      if (!WithinBudget(speed_limit_on_, budget_, !tls_, &chunk)) return 1;
    }
    int n = 0;
    if (chunk != 0) {
      if (throughTls) {
        n = tls_->Write(send_cursor_, chunk);
        if (n <= 0) n = -1;
      } else if (send_file_ >= 0) {
        n = CallSendFromFile(chunk);
        if (n == 0) {
          // The file ends short of what this send promised: it was cut.
          EndSendWith(kSockError);
          break;
        }
      } else if (kind_ == kTcp) {
        n = CallSend(send_cursor_, chunk);
      } else {
        n = CallSendTo(send_start_, send_length_);
      }
    }
    if (n > 0) {
      bytes_left_ -= n;
      if (send_file_ < 0) send_cursor_ += n;
      bytes_sent_ += static_cast<std::uint32_t>(n);
      if (!line_send_mode_ && sent_counter_ != nullptr) *sent_counter_ += static_cast<std::uint32_t>(n);
      CountBytes(n, true);
    }
    if (bytes_left_ <= 0) {
      bytes_left_ = 0;
      send_pending_ = false;
      send_result_ = kSockOk;
      if (handshake_running_) PostSelf(plat::FD_READ);  // the handshake starts; no event 3
      else NotifyOwner(kSockEventSend, kSockOk);
      if (clear_channel_pending_ && m.tls_shutdown_step != nullptr) (this->*m.tls_shutdown_step)();
      break;
    }
    if (n > 0) continue;
    RSockResult result = kSockOk;
    if (throughTls) {
      int why = tls_->LastResult();
      if (why == RTlsSession::kRetry) break;
      tls_.reset();
      tls_shutdown_running_ = false;
      handshake_running_ = false;
      result = why == RTlsSession::kClosed ? kSockTlsPeerClosed : kSockTlsFailed;
    } else if (n < 0) {
      int e = LastError();
      result = e == plat::WSAEWOULDBLOCK ? kSockOk : MapWsaError(e);
    }
    if (result != kSockOk) EndSendWith(result);
    break;
  }
  OnEvent(3);
  return 0;
}

int RWinSocket::OnReadEvent(int error) {
  RSocketModule& m = Mod();
  if (tls_) {
    if (handshake_running_) {
      if (!(send_pending_ && bytes_left_ > 0) && m.tls_handshake_step != nullptr) (this->*m.tls_handshake_step)();
      return 0;
    }
    if (tls_shutdown_running_) {
      if (m.tls_shutdown_step != nullptr) (this->*m.tls_shutdown_step)();
      return 0;
    }
  }
  if (handle_ == plat::INVALID_SOCKET) return 0;
  if (!receive_pending_) {
    if (tls_) {
      char scratch[100];
      tls_->Peek(scratch, sizeof scratch);
    }
    return 0;
  }
  if (reset_on_activity_) {
    receive_counter_ = 0;
    idle_seconds_ = 0;
  }
  if (error != 0) {
    EndReceiveWith(MapWsaError(error));
    OnEvent(2);
    if (peer_closed_) OnClosed();
    return 0;
  }
  // A plain block receive asks for all the buffer still holds in one read:
  // a read per small chunk, each with its own notification round, is what
  // made uploads slow. The budgets below still cut the size.
  const bool wholeBlock = kind_ == kTcp && !tls_ && !line_receive_mode_ && !notify_each_arrival_;
  for (;;) {
    int size = wholeBlock ? space_left_ : std::min(space_left_, tls_ && !line_receive_mode_ ? kTlsChunk : kChunk);
    if (!uncounted_) {
      if (!WithinBudget(m.receive_limit_on, m.receive_budget, !tls_, &size)) return 1;
      if (!WithinBudget(speed_limit_on_, budget_, !tls_, &size)) return 1;
    }
    if (line_receive_mode_ && line_ready_) size = 0;
    int n = 0;
    if (size != 0) {
      if (tls_) {
        n = tls_->Read(receive_cursor_, size);
        if (n <= 0) n = -1;
      } else if (kind_ == kTcp) {
        n = CallRecv(receive_cursor_, size);
      } else {
        n = CallRecvFrom(receive_start_, receive_size_);
      }
    }
    if (n > 0) {
      space_left_ -= n;
      receive_cursor_ += n;
      bytes_received_ += static_cast<std::uint32_t>(n);
      if (!line_receive_mode_ && received_counter_ != nullptr) *received_counter_ += static_cast<std::uint32_t>(n);
      CountBytes(n, false);
      bool done = false;
      if (line_receive_mode_) {
        OnLineData(n);
      } else if ((!notify_each_arrival_ && space_left_ <= 0) || kind_ == kUdp) {
        receive_result_ = kSockOk;
        receive_pending_ = false;
        NotifyOwner(kSockEventReceive, kSockOk);
        done = true;
      } else if (notify_each_arrival_) {
        NotifyOwner(kSockEventReceive, kSockOk);
      }
      if (peer_closed_) PostSelf(plat::FD_READ);  // go on draining
      // Data held inside the TLS library raises no further read event.
      if (done || !tls_ || !receive_pending_) break;
      continue;
    }
    if (n < 0) {
      RSockResult result = kSockOk;
      if (tls_) {
        int why = tls_->LastResult();
        if (why == RTlsSession::kRetry) break;
        if (why == RTlsSession::kPeerClosed) {
          tls_peer_closed_ = true;
          tls_shutdown_running_ = true;
          PostSelf(plat::FD_READ);
          break;
        }
        tls_.reset();
        tls_shutdown_running_ = false;
        handshake_running_ = false;
        result = kSockTlsFailed;
      } else {
        int e = LastError();
        result = e == plat::WSAEWOULDBLOCK ? kSockOk : MapWsaError(e);
      }
      if (result != kSockOk) {
        EndReceiveWith(result);
        // The peer's close is already known: without this the owner would
        // never hear event 6.
        if (peer_closed_) OnClosed();
      }
      break;
    }
    if (size != 0 && !tls_shutdown_running_ && kind_ == kTcp) {
      // Read nothing: the peer closed the connection.
      if (!peer_closed_) close_reason_ = kSockClosed;
      OnClosed();
    }
    break;
  }
  OnEvent(2);
  return 0;
}
