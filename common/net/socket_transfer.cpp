// Moving bytes: block sends and receives into the caller's buffers, line
// sends and receives through the socket's own buffers, and the read and
// write handlers that spend the speed budgets.
#include <algorithm>
#include <cstring>
#include <utility>

#include "common/net/socket_module.h"
#include "common/net/win_socket.h"
#include "platform/win_files.h"

RSockResult RWinSocket::SendBuffer(const char* data, std::int32_t length, std::uint32_t* sentCounter) {
  if (!Mod().started) return kSockNotStarted;
  if (connecting_ || (listening_ && kind_ == kTcp) || send_pending_ || io().line_send_mode) return kSockBusy;
  if (!connected_) return kSockNotConnected;
  if (length < 0 || (data == nullptr && length > 0)) return kSockError;
  if (handle_ == plat::INVALID_SOCKET) return kSockNotConnected;
  send_pending_ = true;
  if (reset_on_activity_) {
    idle_seconds_ = 0;
    send_counter_ = 0;
  }
  io().send_start = io().send_cursor = data;
  io().send_file = -1;
  io().bytes_left = io().send_length = length;
  io().bytes_sent = 0;
  io().sent_counter = sentCounter;
  if (io().sent_counter != nullptr) *io().sent_counter = 0;
  io().send_result = kSockEventSend;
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
  io().send_start = io().send_cursor = nullptr;
  io().send_file = fd;
  io().send_file_offset = offset;
  return kSockOk;
}

void RWinSocket::SetWakeMark(std::int32_t bytes) {
  if (bytes == wake_mark_ || handle_ == plat::INVALID_SOCKET) return;
  // A refused mark leaves the old one: reads still come, only more often.
  if (CallSetOpt(plat::SOL_SOCKET, plat::SO_RCVLOWAT, &bytes, sizeof bytes) == 0) wake_mark_ = bytes;
}

std::uint64_t RWinSocket::TakeArrived(char* buffer, std::int32_t length,
                                      const std::function<bool(std::int32_t)>& take) {
  if (handle_ == plat::INVALID_SOCKET || kind_ != kTcp || buffer == nullptr || length < 1) return 0;
  if (tls_ && (handshake_running_ || tls_shutdown_running_)) return 0;
  // The TLS library may hold one record's plain bytes besides what the
  // kernel holds; the kernel's records never hold more plain bytes than
  // their own size.
  constexpr std::uint64_t kTlsRecordBytes = 16384;
  std::uint64_t left = std::uint64_t{CallBytesWaiting()} + (tls_ ? kTlsRecordBytes : 0);
  std::uint64_t taken = 0;
  while (left > 0) {
    const int size = static_cast<int>(std::min<std::uint64_t>(left, static_cast<std::uint64_t>(length)));
    const int n = tls_ ? tls_->Read(buffer, size) : CallRecv(buffer, size, false);
    if (n <= 0) break;
    CountBytes(n, false);
    left -= static_cast<std::uint64_t>(n);
    taken += static_cast<std::uint64_t>(n);
    if (!take(n)) break;
  }
  return taken;
}

void RWinSocket::ResumeRead() {
  if (!read_drained_ || tls_) PostSelf(plat::FD_READ);
}

bool RWinSocket::ReadsWholeBlocks() {
  return kind_ == kTcp && !tls_ && !io().line_receive_mode && !io().notify_each_arrival;
}

void RWinSocket::StartBlockRead() {
  if (read_drained_ || !ReadsWholeBlocks()) {
    ResumeRead();
    return;
  }
  // What is waiting is read now rather than after a read event posted to
  // ourselves: an upload's block then costs one message, the owner's.
  if (OnReadEvent(0) != 0) QueueRepost(Mod().window, kMsgRepost, handle_, plat::WSAMAKESELECTREPLY(plat::FD_READ, 0));
}

RSockResult RWinSocket::ReceiveInto(char* buffer, std::int32_t length, std::uint32_t* receivedCounter,
                                    unsigned flags) {
  if (!Mod().started) return kSockNotStarted;
  if (connecting_ || receive_pending_ || (listening_ && kind_ == kTcp)) return kSockBusy;
  if (!connected_) return kSockNotConnected;
  if (length < 1) return kSockOk;  // nothing to arm
  if (buffer == nullptr) return kSockError;
  if (handle_ == plat::INVALID_SOCKET) return kSockNotConnected;
  io().notify_each_arrival = (flags & kSockNotifyEachArrival) != 0;
  receive_pending_ = true;
  if (reset_on_activity_) {
    idle_seconds_ = 0;
    receive_counter_ = 0;
  }
  io().receive_start = io().receive_cursor = buffer;
  io().receive_size = io().space_left = length;
  if ((flags & kSockKeepAlive) && kind_ == kTcp) {
    int one = 1;
    CallSetOpt(plat::SOL_SOCKET, plat::SO_KEEPALIVE, &one, sizeof one);
  }
  io().bytes_received = 0;
  io().received_counter = receivedCounter;
  if (io().received_counter != nullptr) *io().received_counter = 0;
  io().receive_result = kSockEventReceive;
  SetWakeMark(ReadsWholeBlocks() && (flags & kSockWakeAtHalfBlock) != 0 ? std::max(1, length / 2) : 1);
  StartBlockRead();
  return kSockOk;
}

RSockResult RWinSocket::BeginLineSend(std::int32_t size) {
  if (!Mod().started) return kSockNotStarted;
  if (kind_ != kTcp) return kSockNeedsTcp;
  if (connecting_ || listening_ || send_pending_ || io().line_send_mode) return kSockBusy;
  if (!connected_ || handle_ == plat::INVALID_SOCKET) return kSockNotConnected;
  if (size < 0) return kSockError;
  io().line_send_buffer = std::make_unique<char[]>(static_cast<std::size_t>(size) + 3);
  io().line_send_size = size;
  io().send_length = size + 3;
  io().bytes_sent = 0;
  io().bytes_left = 0;
  io().line_send_mode = true;
  NotifyOwner(kSockEventSend, kSockOk);
  return kSockOk;
}

RSockResult RWinSocket::SendLine(const char* text) {
  if (!io().line_send_mode) return kSockError;
  if (send_pending_) return kSockBusy;
  if (handle_ == plat::INVALID_SOCKET) return kSockNotConnected;
  if (text == nullptr) text = "";
  if (reset_on_activity_) {
    idle_seconds_ = 0;
    send_counter_ = 0;
  }
  send_pending_ = true;
  const std::size_t n = std::strlen(text);
  const std::size_t m = static_cast<std::size_t>(io().line_send_size);
  const std::size_t k = std::min(n, m);
  char* b = io().line_send_buffer.get();
  std::memcpy(b, text, k);
  b[k] = '\r';
  b[k + 1] = '\n';
  b[k + 2] = '\0';
  io().send_start = io().send_cursor = b;
  io().send_file = -1;
  io().bytes_sent = 0;
  io().bytes_left = static_cast<std::int32_t>(k + 2);
  io().send_result = kSockEventSend;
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
  io().line_receive_buffer = std::make_unique<char[]>(static_cast<std::size_t>(size));
  io().receive_start = io().receive_cursor = io().line_receive_buffer.get();
  io().receive_size = io().space_left = size;
  io().bytes_received = 0;
  io().received_counter = nullptr;
  receive_pending_ = true;
  io().line_receive_mode = true;
  io().line_ready = false;
  io().forced_cut = false;
  io().notify_each_arrival = false;
  io().receive_result = kSockEventReceive;
  if (reset_on_activity_) receive_counter_ = 0;
  if (flags & kSockKeepAlive) {
    int one = 1;
    CallSetOpt(plat::SOL_SOCKET, plat::SO_KEEPALIVE, &one, sizeof one);
  }
  SetWakeMark(1);
  ResumeRead();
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
  const int kept = StripLineEnds(io().receive_cursor - count, count);
  io().receive_cursor -= count - kept;
  io().space_left += count - kept;
  const std::size_t used = static_cast<std::size_t>(io().receive_cursor - io().receive_start);
  if (std::memchr(io().receive_start, '\0', used) == nullptr) {
    if (io().space_left > 0) return;
    // The buffer is full without a line end: its last byte becomes the
    // terminator (that byte is lost) and the whole buffer is one cut line.
    io().receive_start[io().receive_size - 1] = '\0';
    io().forced_cut = true;
  }
  if (!io().line_ready) {
    io().line_ready = true;
    NotifyOwner(kSockEventReceive, kSockOk);
  }
}

int RWinSocket::TakeLine(char* buffer, int size) {
  const int used = static_cast<int>(io().receive_cursor - io().receive_start);
  int copied = 0;
  while (copied < size && copied < used) {
    buffer[copied] = io().receive_start[copied];
    ++copied;
    if (buffer[copied - 1] == '\0') break;
  }
  std::memmove(io().receive_start, io().receive_start + copied, static_cast<std::size_t>(used - copied));
  io().receive_cursor -= copied;
  io().space_left += copied;
  return copied;
}

RSockResult RWinSocket::ReadLine(char* buffer, int size) {
  if (size <= 2 || buffer == nullptr || !io().line_receive_mode) return kSockError;
  if (!io().line_ready) return kSockNoLine;
  if (reset_on_activity_) idle_seconds_ = 0;
  const int copied = TakeLine(buffer, size);
  io().line_ready = false;
  // A line that filled the buffer is the first one taken; the reader must
  // know that its rest follows, or it would read that rest as a new line.
  const bool forced = io().forced_cut;
  io().forced_cut = false;
  const std::size_t used = static_cast<std::size_t>(io().receive_cursor - io().receive_start);
  if (std::memchr(io().receive_start, '\0', used) != nullptr) {
    io().line_ready = true;
    NotifyOwner(kSockEventReceive, kSockOk);
  } else {
    ResumeRead();
  }
  if (copied == size && buffer[size - 1] != '\0') {
    buffer[size - 1] = '\0';  // the rest of the long line stays for the next call
    return kSockLineCut;
  }
  if (copied < size && (copied == 0 || buffer[copied - 1] != '\0')) buffer[copied] = '\0';
  return forced ? kSockLineCut : kSockOk;
}

void RWinSocket::EndSendWith(RSockResult code) {
  io().send_result = code;
  NotifyOwner(kSockEventSend, code);
  if (io().line_send_mode) io().line_send_buffer.reset();
  io().line_send_mode = false;
  send_pending_ = false;
}

void RWinSocket::EndReceiveWith(RSockResult code) {
  io().receive_result = code;
  NotifyOwner(kSockEventReceive, code);
  if (io().line_receive_mode) io().line_receive_buffer.reset();
  io().line_receive_mode = false;
  io().line_ready = false;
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

// Whether a budget still allows a write after one of `size` bytes.
bool LeavesRoom(bool on, std::int32_t budget, int size) { return !on || budget > size; }
}  // namespace

int RWinSocket::OnWriteEvent(int error) {
  RSocketModule& m = Mod();
  if (tls_) {
    if (handshake_running_ && !(send_pending_ && io().bytes_left > 0)) {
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
  // A plain TCP send hands the kernel all it takes of the block, call after
  // call, until the socket is full, as the receive side reads; TLS writes
  // stay in record-sized chunks. A long send from a file still gives the
  // thread back after kSendTurn bytes, so that every other socket's events
  // run between its turns.
  const bool wholeBlock = kind_ == kTcp && !tls_;
  int turnLeft = kSendTurn;
  for (;;) {
    int chunk = wholeBlock ? std::min(io().bytes_left, turnLeft)
                           : std::min(io().bytes_left, throughTls ? kTlsChunk : kChunk);
    if (!uncounted_) {
      if (!WithinBudget(m.send_limit_on, m.send_budget, !tls_, &chunk)) return 1;
      if (!WithinBudget(speed_limit_on_, budget_, !tls_, &chunk)) return 1;
    }
    int n = 0;
    if (chunk != 0) {
      if (throughTls) {
        // Records that the loop follows at once with more of the send may
        // share the kernel's segments; the last one before a stop (the
        // send's end, a spent budget) goes out at once.
        const bool more = io().bytes_left > chunk &&
                          (uncounted_ || (LeavesRoom(m.send_limit_on, m.send_budget, chunk) &&
                                          LeavesRoom(speed_limit_on_, budget_, chunk)));
        n = tls_->Write(io().send_cursor, chunk, more ? RTlsSession::Follow::kMore : RTlsSession::Follow::kNothing);
        if (n <= 0) n = -1;
      } else if (io().send_file >= 0) {
        n = CallSendFromFile(std::min(chunk, kFileCall));
        if (n == 0) {
          // The file ends short of what this send promised: it was cut.
          EndSendWith(kSockError);
          break;
        }
      } else if (kind_ == kTcp) {
        n = CallSend(io().send_cursor, chunk);
      } else {
        n = CallSendTo(io().send_start, io().send_length);
      }
    }
    if (n > 0) {
      io().bytes_left -= n;
      if (io().send_file < 0) io().send_cursor += n;
      io().bytes_sent += static_cast<std::uint32_t>(n);
      if (!io().line_send_mode && io().sent_counter != nullptr) *io().sent_counter += static_cast<std::uint32_t>(n);
      CountBytes(n, true);
      turnLeft -= n;
    }
    if (io().bytes_left <= 0) {
      io().bytes_left = 0;
      send_pending_ = false;
      io().send_result = kSockOk;
      if (handshake_running_) PostSelf(plat::FD_READ);  // the handshake starts; no event 3
      else NotifyOwner(kSockEventSend, kSockOk);
      if (clear_channel_pending_ && m.tls_shutdown_step != nullptr) (this->*m.tls_shutdown_step)();
      if (std::exchange(close_when_sent_, false)) Close(0);
      break;
    }
    if (n > 0 && wholeBlock && turnLeft <= 0) {
      PostSelf(plat::FD_WRITE);  // the kernel still takes more: the next turn goes on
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
  read_drained_ = false;
  if (tls_) {
    if (handshake_running_) {
      if (!(send_pending_ && io().bytes_left > 0) && m.tls_handshake_step != nullptr) (this->*m.tls_handshake_step)();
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
  const bool wholeBlock = ReadsWholeBlocks();
  for (;;) {
    int size = wholeBlock ? io().space_left : std::min(io().space_left, tls_ && !io().line_receive_mode ? kTlsChunk : kChunk);
    if (!uncounted_) {
      if (!WithinBudget(m.receive_limit_on, m.receive_budget, !tls_, &size)) return 1;
      if (!WithinBudget(speed_limit_on_, budget_, !tls_, &size)) return 1;
    }
    if (io().line_receive_mode && io().line_ready) size = 0;
    int n = 0;
    if (size != 0) {
      if (tls_) {
        n = tls_->Read(io().receive_cursor, size);
        if (n <= 0) n = -1;
      } else if (kind_ == kTcp) {
        // A read that completes the block needs no look at what is left:
        // the next block's receive reads on (StartBlockRead).
        n = CallRecv(io().receive_cursor, size, wholeBlock && size == io().space_left);
        read_drained_ = (n >= 0 && n < size) || (n < 0 && LastError() == plat::WSAEWOULDBLOCK);
      } else {
        n = CallRecvFrom(io().receive_start, io().receive_size);
      }
    }
    if (n > 0) {
      io().space_left -= n;
      // The rest of a block below the mark would wait for the next second.
      if (io().space_left > 0 && io().space_left < wake_mark_) SetWakeMark(io().space_left);
      io().receive_cursor += n;
      io().bytes_received += static_cast<std::uint32_t>(n);
      if (!io().line_receive_mode && io().received_counter != nullptr) *io().received_counter += static_cast<std::uint32_t>(n);
      CountBytes(n, false);
      bool done = false;
      if (io().line_receive_mode) {
        OnLineData(n);
      } else if ((!io().notify_each_arrival && io().space_left <= 0) || kind_ == kUdp) {
        io().receive_result = kSockOk;
        receive_pending_ = false;
        NotifyOwner(kSockEventReceive, kSockOk);
        done = true;
      } else if (io().notify_each_arrival) {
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
