// One TLS connection: handshake, read, write, peek and shutdown steps, each
// non-blocking, with an optional trace line per library call.
#include "common/net/open_ssl.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "common/net/server_context.h"
#include "common/net/socket_bio.h"

ROpenSSL::ROpenSSL(RSSLResult* result, plat::SOCKET socket) {
  *result = RSSLResult::kOk;
  RSSLShared& s = SSLShared();
  if (!s.ready) {
    *result = RSSLResult::kNotReady;
    return;
  }
  DrainSeeds();
  ssl_ = Api.SSL_new(s.context);
  bioTarget_.socket = socket;
  bio_ = NewSocketBio(s.socketMethod, &bioTarget_);
  if (ssl_ == nullptr || bio_ == nullptr) {
    if (ssl_ != nullptr) Api.SSL_free(ssl_);
    if (bio_ != nullptr) Api.BIO_free(bio_);
    ssl_ = nullptr;
    bio_ = nullptr;
    lastResult_ = RSSLResult::kFailed;
    *result = RSSLResult::kFailed;
    return;
  }
  Api.SSL_set_bio(ssl_, bio_, bio_);
  // Whole records in as few reads as possible.
  Api.SSL_set_read_ahead(ssl_, 1);
  s.liveObjects.insert(this);
}

ROpenSSL::~ROpenSSL() {
  if (ssl_ == nullptr) return;
  Trace("Sock ID=%" PRIu32 " SSL_free(%p)", socketId_, static_cast<void*>(ssl_));
  Retire();
}

// Frees the SSL object (and with it the BIO) while the library is loaded.
void ROpenSSL::Retire() {
  if (ssl_ == nullptr) return;
  Api.SSL_free(ssl_);
  ssl_ = nullptr;
  bio_ = nullptr;
  SSLShared().liveObjects.erase(this);
}

void ROpenSSL::RetireLiveObjects() {
  const std::set<ROpenSSL*> live = SSLShared().liveObjects;
  for (ROpenSSL* object : live) object->Retire();
}

void ROpenSSL::SetTrace(bool on, plat::HWND sinkWindow, std::uint32_t ownerValue,
                        plat::UINT sinkMessage, std::uint32_t socketId) {
  traceOn_ = on;
  traceWindow_ = sinkWindow;
  traceWParam_ = ownerValue;
  traceMessage_ = sinkMessage;
  socketId_ = socketId;
}

void ROpenSSL::Trace(const char* format, ...) const {
  if (!traceOn_) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  plat::SendMessage(traceWindow_, traceMessage_, traceWParam_, reinterpret_cast<plat::LPARAM>(line));
}

// The guards every step shares: not ready gives kNotReady, a missing SSL
// object kFailed.
bool ROpenSSL::Usable(RSSLResult* guard) const {
  if (!SSLShared().ready) {
    *guard = RSSLResult::kNotReady;
    return false;
  }
  if (ssl_ == nullptr || bio_ == nullptr) {
    *guard = RSSLResult::kFailed;
    return false;
  }
  return true;
}

std::string ROpenSSL::CallStatus(bool ok, int ret) const {
  if (ok) return "OK";
  return FormatError(Api.SSL_get_error(ssl_, ret));
}

void ROpenSSL::IssueNoSessionTickets() {
  if (ssl_ != nullptr && SSLShared().ready) Api.SSL_set_num_tickets(ssl_, 0);
}

RSSLResult ROpenSSL::Handshake(bool acceptRole) {
  RSSLResult guard;
  if (!Usable(&guard)) return guard;
  const bool continuing = handshakeRunning_;
  handshakeRunning_ = false;
  const char* call = acceptRole ? "SSL_accept" : "SSL_connect";
  if (!continuing) {
    if (acceptRole) {
      Api.SSL_set_accept_state(ssl_);
    } else {
      Api.SSL_set_connect_state(ssl_);
    }
    Trace("Sock ID=%" PRIu32 " %s(%p)", socketId_,
          acceptRole ? "SSL_set_accept_state" : "SSL_set_connect_state", static_cast<void*>(ssl_));
  }
  const int ret = acceptRole ? Api.SSL_accept(ssl_) : Api.SSL_connect(ssl_);
  if (traceOn_) {
    std::string status;
    if (ret > 0) {
      char ok[256];
      std::snprintf(ok, sizeof ok, "OK - %s, %s, %s (%d bits)",
                    IsSessionReused() ? "reused" : "not reused",
                    Api.SSL_CIPHER_get_version(Api.SSL_get_current_cipher(ssl_)),
                    GetCipherName().c_str(), GetCipherBits());
      status = ok;
    } else {
      status = CallStatus(false, ret);
    }
    Trace("Sock ID=%" PRIu32 " %s(%p) --> %d (%s)", socketId_, call, static_cast<void*>(ssl_), ret,
          status.c_str());
  }
  if (ret > 0) {
    lastResult_ = acceptRole ? RSSLResult::kAcceptDone : RSSLResult::kConnectDone;
  } else if (ret == 0) {
    lastResult_ = RSSLResult::kClosed;
  } else {
    const int error = Api.SSL_get_error(ssl_, ret);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      lastResult_ = acceptRole ? RSSLResult::kAcceptRunning : RSSLResult::kConnectRunning;
      handshakeRunning_ = true;
    } else {
      lastResult_ = RSSLResult::kFailed;
    }
  }
  return lastResult_;
}

namespace {

// A retried call never asks for more than the attempt it repeats, so the
// socket layer can keep its buffer in place between events.
int TakePending(int* pending, int length) {
  if (*pending != 0 && *pending < length) length = *pending;
  *pending = 0;
  return length;
}

}  // namespace

// The code of a read or write that moved nothing: `closed` when the peer
// ended the session, a retry remembering the length, else a failure.
RSSLResult ROpenSSL::FailedTransfer(int ret, RSSLResult closed, int* pending, int length) {
  const int error = Api.SSL_get_error(ssl_, ret);
  if (error == SSL_ERROR_ZERO_RETURN) {
    handshakeRunning_ = false;
    return closed;
  }
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
    *pending = length;
    return RSSLResult::kRetry;
  }
  return RSSLResult::kFailed;
}

int ROpenSSL::Read(void* buffer, int length, RSSLResult* result) {
  if (!Usable(&lastResult_)) {
    *result = lastResult_;
    return -1;
  }
  length = TakePending(&pendingReadLength_, length);
  const int ret = Api.SSL_read(ssl_, buffer, length);
  Trace("Sock ID=%" PRIu32 " SSL_read(%p,%p,%d) --> %d (%s)", socketId_, static_cast<void*>(ssl_),
        buffer, length, ret, traceOn_ ? CallStatus(ret >= 0, ret).c_str() : "");
  if (ret > 0) {
    lastResult_ = RSSLResult::kOk;
  } else if (ret == 0) {
    // The end of the stream. Without a close notify it still ends the data
    // when it falls between records; inside a record the data is cut short.
    const bool cut =
        Api.SSL_get_error(ssl_, ret) != SSL_ERROR_ZERO_RETURN && Api.SSL_has_pending(ssl_) == 1;
    lastResult_ = cut ? RSSLResult::kFailed : RSSLResult::kClosing;
    handshakeRunning_ = false;
  } else {
    lastResult_ = FailedTransfer(ret, RSSLResult::kClosing, &pendingReadLength_, length);
  }
  *result = lastResult_;
  return ret > 0 ? ret : -1;
}

int ROpenSSL::Write(const void* buffer, int length, RSSLResult* result) {
  if (!Usable(&lastResult_)) {
    *result = lastResult_;
    return -1;
  }
  length = TakePending(&pendingWriteLength_, length);
  const int ret = Api.SSL_write(ssl_, buffer, length);
  Trace("Sock ID=%" PRIu32 " SSL_write(%p,%p,%d) --> %d (%s)", socketId_, static_cast<void*>(ssl_),
        buffer, length, ret, traceOn_ ? CallStatus(ret > 0, ret).c_str() : "");
  lastResult_ = ret > 0 ? RSSLResult::kOk
                        : FailedTransfer(ret, RSSLResult::kClosed, &pendingWriteLength_, length);
  *result = lastResult_;
  return ret;
}

int ROpenSSL::Read(char* buffer, int length) {
  RSSLResult ignored;
  return Read(static_cast<void*>(buffer), length, &ignored);
}

int ROpenSSL::Write(const char* data, int length, Follow next) {
  RSSLResult ignored;
  // Only this write's records: a close notify or handshake record written
  // later leaves at once.
  bioTarget_.moreFollows = next == Follow::kMore;
  const int written = Write(static_cast<const void*>(data), length, &ignored);
  bioTarget_.moreFollows = false;
  return written;
}

int ROpenSSL::Peek(char* buffer, int length) {
  RSSLResult guard;
  if (!Usable(&guard)) return -1;
  const int ret = Api.SSL_peek(ssl_, buffer, length);
  Trace("Sock ID=%" PRIu32 " SSL_peek(%p,%p,%d) --> %d", socketId_, static_cast<void*>(ssl_), buffer,
        length, ret);
  return ret;
}

RSSLResult ROpenSSL::Shutdown(bool backToClearText) {
  RSSLResult guard;
  if (!Usable(&guard)) return guard;
  if (backToClearText && !clearShutdownStarted_) {
    // Clear text may follow the peer's close notify in the same segment:
    // read record by record so that none of it lands in the library.
    Api.SSL_set_read_ahead(ssl_, 0);
    clearShutdownStarted_ = true;
  }
  const int ret = Api.SSL_shutdown(ssl_);
  Trace("Sock ID=%" PRIu32 " SSL_shutdown(%p) --> %d (%s)", socketId_, static_cast<void*>(ssl_), ret,
        traceOn_ ? CallStatus(ret >= 0, ret).c_str() : "");
  if (ret == 1 || (ret == 0 && !backToClearText)) {
    lastResult_ = RSSLResult::kClosed;
  } else if (ret == 0) {
    lastResult_ = RSSLResult::kClosing;  // ours sent, the peer's still to come
  } else {
    const int error = Api.SSL_get_error(ssl_, ret);
    lastResult_ = error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE
                      ? RSSLResult::kClosing
                      : RSSLResult::kFailed;
  }
  return lastResult_;
}

std::string ROpenSSL::GetErrorReason() const {
  RSSLResult guard;
  if (!Usable(&guard)) return {};
  const unsigned long error = Api.ERR_peek_error();
  if (error == 0) return {};
  const char* reason = Api.ERR_reason_error_string(error);
  return reason != nullptr ? reason : "";
}

std::string ROpenSSL::GetCipherName() const {
  if (ssl_ == nullptr || !SSLShared().ready) return {};
  const char* name = Api.SSL_CIPHER_get_name(Api.SSL_get_current_cipher(ssl_));
  return name != nullptr ? name : "";
}

int ROpenSSL::GetCipherBits() const {
  if (ssl_ == nullptr || !SSLShared().ready) return 0;
  return Api.SSL_CIPHER_get_bits(Api.SSL_get_current_cipher(ssl_), nullptr);
}

bool ROpenSSL::IsSessionReused() const {
  if (ssl_ == nullptr || !SSLShared().ready) return false;
  return Api.SSL_session_reused(ssl_) != 0;
}

std::string ROpenSSL::FormatError(int errorCode) {
  static const char* const kNames[] = {"SSL_ERROR_NONE",       "SSL_ERROR_SSL",
                                       "SSL_ERROR_WANT_READ",  "SSL_ERROR_WANT_WRITE",
                                       "SSL_ERROR_WANT_X509_LOOKUP", "SSL_ERROR_SYSCALL",
                                       "SSL_ERROR_ZERO_RETURN"};
  const char* name = errorCode >= 0 && errorCode < 7 ? kNames[errorCode] : "Unknown SSL error";
  const char* reason = nullptr;
  if (SSLShared().bound) {
    const unsigned long queued = Api.ERR_peek_error();  // peeked, never cleared
    if (queued != 0) reason = Api.ERR_reason_error_string(queued);
  }
  return std::string(name) + " - " + (reason != nullptr ? reason : "");
}
