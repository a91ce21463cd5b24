/*
 * Drives an FTP server from the client side: sign-in, downloads, uploads and transfers cut short
 * midway, over plain TCP or TLS and optionally deflated. One long-lived control stream carries
 * commands and replies, while a transfer opens its own short-lived data stream through OpenData,
 * moves blocks over it, closes it, and then reads the closing reply from the control stream. Calls
 * build on one another: Connect comes first, and the flags set by AuthTls and SetModeZ shape later
 * transfers until Close resets them. Failures come back as false or -1 with the text in error_,
 * and reply_ holds the latest server reply. Nothing locks this state, so one client belongs to one
 * thread at a time.
 */
#include "bench/ftp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace bench {
namespace {

constexpr std::size_t kBlock = 256 * 1024;
constexpr std::size_t kMaxReply = 64 * 1024;  // a reply longer than this is a fault

// Bounds each blocking receive and send, not a whole transfer. The value is split into seconds and
// microseconds: 1500 ms becomes 1 s and 500000 us. A value of 0 means no limit to the socket, so
// calls would then block indefinitely.
void SetTimeouts(int fd, int timeoutMs) {
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Reads errno at the moment of the call, so use it before close() or any other call that may
// overwrite errno.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// The port the kernel picked for this end of the connection, or 0 when it can't be read.
int LocalPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  return getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 ? ntohs(a.sin_port) : 0;
}

// Parses "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" into the port.
int PassivePort(const std::string& reply) {
  std::size_t open = reply.find('(');
  if (open == std::string::npos) return -1;
  // Unsigned numbers are range-checked after parsing. The four host numbers must be present for
  // the match to count, but they are not used.
  unsigned n[6];
  if (std::sscanf(reply.c_str() + open + 1, "%u,%u,%u,%u,%u,%u", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6) {
    return -1;
  }
  if (n[4] > 255 || n[5] > 255) return -1;
  // The port arrives as a high and a low byte: "(127,0,0,1,195,80)" gives 195 * 256 + 80 = 50000.
  // Port 0 can't be connected to, so it is reported as unreadable.
  int port = static_cast<int>(n[4] * 256 + n[5]);
  return port > 0 ? port : -1;
}

// One client context for every connection of the process; the servers
// under test make their own certificates, so none is checked.
SSL_CTX* ClientContext() {
  // Built on first use; the language makes this initialization run once even when several threads
  // arrive together. If creation fails, the null result is kept, and StartTls turns it into an
  // error.
  static SSL_CTX* context = [] {
    SSL_CTX* c = SSL_CTX_new(TLS_client_method());
    if (c != nullptr) {
      SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
      SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_CLIENT);
    }
    return c;
  }();
  return context;
}

// Turns a failed SSL call into text. SSL_get_error looks at the thread's OpenSSL error queue, so
// it must run before the queue is drained here. The queue is then cleared, because leftovers would
// make a later SSL call on this thread look failed. A system error wins over the TLS code when
// errno is set, which is why callers zero errno before the SSL call.
std::string TlsError(const char* what, SSL* ssl, int result) {
  const int code = SSL_get_error(ssl, result);
  char text[256] = "";
  if (unsigned long queued = ERR_get_error(); queued != 0) ERR_error_string_n(queued, text, sizeof text);
  ERR_clear_error();
  if (code == SSL_ERROR_SYSCALL && errno != 0) return Errno(what);
  return std::string(what) + ": TLS error " + std::to_string(code) + (text[0] ? std::string(" ") + text : "");
}

// Hands data to the stream, deflated in the zlib format when compress.
class DataWriter {
 public:
  DataWriter(Stream& out, bool compress) : out_(out), compress_(compress) {
    // A failed init is only remembered here, since a constructor has no error text to return; the
    // first Deflate call reports it.
    if (compress_) ready_ = deflateInit(&z_, Z_DEFAULT_COMPRESSION) == Z_OK;
  }
  ~DataWriter() {
    if (compress_ && ready_) deflateEnd(&z_);
  }
  bool Write(const char* data, std::size_t size, std::string& error) {
    if (!compress_) return out_.WriteAll(data, size, error);
    return Deflate(data, size, Z_NO_FLUSH, error);
  }
  // Must follow the last Write in compressed mode, as it flushes what zlib still holds and writes
  // the stream's trailer. Even with no data written it emits a complete, empty zlib stream, so the
  // receiver can tell that the data ended.
  bool Finish(std::string& error) { return !compress_ || Deflate(nullptr, 0, Z_FINISH, error); }

 private:
  // Runs zlib until the given input is used up, passing each filled buffer to the stream. Only
  // Z_STREAM_ERROR counts as failure: Z_BUF_ERROR merely says that no progress was possible, as
  // when a Write has zero bytes.
  bool Deflate(const char* data, std::size_t size, int flush, std::string& error) {
    if (!ready_) {
      error = "deflateInit failed";
      return false;
    }
    // zlib's next_in is not const by default, but deflate only reads from it.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(size);
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(buffer_);
      z_.avail_out = sizeof buffer_;
      const int result = deflate(&z_, flush);
      if (result == Z_STREAM_ERROR) {
        error = "deflate failed";
        return false;
      }
      const std::size_t produced = sizeof buffer_ - z_.avail_out;
      if (produced > 0 && !out_.WriteAll(buffer_, produced, error)) return false;
      // When finishing, only Z_STREAM_END proves that the trailer is out. Otherwise the input must
      // be consumed and the buffer left partly empty: a full buffer (avail_out 0) may mean more
      // output is waiting, so the loop goes round again.
      if (flush == Z_FINISH ? result == Z_STREAM_END : z_.avail_in == 0 && z_.avail_out > 0) return true;
    }
  }

  Stream& out_;
  bool compress_;
  bool ready_ = false;
  z_stream z_{};
  char buffer_[65536];
};

// Hands received blocks to the sink, inflated when the data is deflated.
class DataReader {
 public:
  DataReader(const FtpClient::Sink& sink, bool inflate) : sink_(sink), inflate_(inflate) {
    if (inflate_) ready_ = inflateInit(&z_) == Z_OK;
  }
  ~DataReader() {
    if (inflate_ && ready_) inflateEnd(&z_);
  }
  // Bytes handed on so far (inflated).
  std::int64_t total() const { return total_; }
  // Lets the caller tell a complete compressed stream from one cut off by a closed connection.
  // Plain data has no end mark of its own, so there the closed connection is the end.
  bool ended() const { return !inflate_ || ended_; }

  // Accepts blocks split anywhere, since z_ keeps the decoder's state between calls. One block may
  // inflate to many buffers, and each is handed on as it fills.
  bool Take(const char* data, std::size_t size, std::string& error) {
    if (!inflate_) return Hand(data, size);
    if (!ready_) {
      error = "inflateInit failed";
      return false;
    }
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z_.avail_in = static_cast<uInt>(size);
    // Bytes after the end of the zlib stream are ignored, both in this block and in later ones.
    while (z_.avail_in > 0 && !ended_) {
      z_.next_out = reinterpret_cast<Bytef*>(buffer_);
      z_.avail_out = sizeof buffer_;
      const int result = inflate(&z_, Z_NO_FLUSH);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
        error = "inflate failed: " + std::to_string(result);
        return false;
      }
      Hand(buffer_, sizeof buffer_ - z_.avail_out);
      ended_ = result == Z_STREAM_END;
      // No progress is possible with what is at hand, so looping again would spin; the next block
      // continues from here.
      if (result == Z_BUF_ERROR) break;
    }
    return true;
  }

 private:
  bool Hand(const char* data, std::size_t size) {
    total_ += static_cast<std::int64_t>(size);
    // An empty sink is allowed: the bytes are then counted but go nowhere.
    if (sink_ && size > 0) sink_(data, size);
    return true;
  }

  // Held by reference, so the sink must outlive the reader.
  const FtpClient::Sink& sink_;
  bool inflate_;
  bool ready_ = false;
  bool ended_ = false;
  std::int64_t total_ = 0;
  z_stream z_{};
  char buffer_[65536];
};

}  // namespace

// Returns a connected, blocking socket that the caller must close, or -1 with error set. The host
// must be a numeric IPv4 address; names are not resolved.
int ConnectTcp(const Endpoint& ep, int timeoutMs, std::string& error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(ep.port));
  if (inet_pton(AF_INET, ep.host.c_str(), &addr.sin_addr) != 1) {
    error = "bad address " + ep.host;
    return -1;
  }
  // Non-blocking so that connect returns at once and poll can apply the timeout.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = Errno("socket");
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      error = Errno("connect");
      close(fd);
      return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int ready = poll(&p, 1, timeoutMs);
    // A writable socket only means that the attempt is over. SO_ERROR says how it went, for
    // instance with ECONNREFUSED.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (ready <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
      error = ready == 0 ? "connect: timed out" : std::string("connect: ") + std::strerror(soError ? soError : errno);
      close(fd);
      return -1;
    }
  }
  // Back to blocking mode, because the read and write code treats "would block" as an error and
  // relies on the socket timeouts set below.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int one = 1;
  // Sends small writes such as command lines at once, instead of holding them back to be merged.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SetTimeouts(fd, timeoutMs);
  return fd;
}

// Lifts the soft limit on open descriptors to the hard limit, which needs no privilege. A failure
// is ignored and the old limit stays.
void RaiseFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// ---- Stream ---------------------------------------------------------------

Stream::~Stream() { Close(false); }

// Takes ownership of fd; a connection held before is closed first.
void Stream::Attach(int fd) {
  Close(false);
  fd_ = fd;
}

// Upgrades the attached socket in place, so it must be connected already. On failure ssl_ may stay
// set, and Close or the destructor frees it.
bool Stream::StartTls(SSL_SESSION* resume, std::string& error) {
  SSL_CTX* context = ClientContext();
  if (context == nullptr || fd_ < 0) {
    error = "no TLS context";
    return false;
  }
  ssl_ = SSL_new(context);
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1) {
    error = "SSL_new failed";
    return false;
  }
  // Offers an earlier session for resumption. Servers may insist that a data connection resume the
  // control connection's session, as proof that both belong to the same client.
  if (resume != nullptr) SSL_set_session(ssl_, resume);
  errno = 0;
  const int result = SSL_connect(ssl_);
  if (result != 1) {
    error = TlsError("TLS handshake", ssl_, result);
    return false;
  }
  return true;
}

// Returns the number of bytes read, 0 at the end of the data, or -1 with error set. It may return
// fewer bytes than asked for.
long Stream::Read(char* buffer, std::size_t size, std::string& error) {
  if (ssl_ == nullptr) {
    const ssize_t n = recv(fd_, buffer, size, 0);
    if (n < 0) error = Errno("recv");
    return n;
  }
  // Zeroed so that a stale value can't make a plain end of connection look like a system error
  // below.
  errno = 0;
  const int n = SSL_read(ssl_, buffer, static_cast<int>(size));
  if (n > 0) return n;
  const int code = SSL_get_error(ssl_, n);
  // A close notify, or a peer that closed without one: both end the data.
  if (code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && errno == 0)) {
    ERR_clear_error();
    return 0;
  }
  error = TlsError("TLS read", ssl_, n);
  return -1;
}

bool Stream::WriteAll(const char* data, std::size_t size, std::string& error) {
  std::size_t done = 0;
  while (done < size) {
    if (ssl_ == nullptr) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE would
      // end the process.
      const ssize_t n = send(fd_, data + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) {
        error = Errno("send");
        return false;
      }
      done += static_cast<std::size_t>(n);
    } else {
      errno = 0;
      // SSL_write takes its length as an int, so large buffers go out in pieces of at most 1 MiB.
      const int n = SSL_write(ssl_, data + done, static_cast<int>(std::min<std::size_t>(size - done, 1 << 20)));
      if (n <= 0) {
        error = TlsError("TLS write", ssl_, n);
        return false;
      }
      done += static_cast<std::size_t>(n);
    }
  }
  return true;
}

void Stream::Close(bool notify) {
  if (ssl_ != nullptr) {
    // Sends the close notify without waiting for the peer's. It tells the receiver that the data
    // ended on purpose rather than being cut off.
    if (notify) SSL_shutdown(ssl_);
    SSL_free(ssl_);
    ssl_ = nullptr;
    ERR_clear_error();
  }
  // SSL_free does not close a descriptor given through SSL_set_fd, so it is closed here in both
  // modes. Setting fd_ to -1 makes a second Close harmless.
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// ---- FtpClient ------------------------------------------------------------

FtpClient::~FtpClient() { Close(); }

void FtpClient::Close() {
  control_.Close(false);
  // Bytes left over from the old session would otherwise be read as replies in the next one.
  buffer_.clear();
  dataTls_ = modeZ_ = false;
}

// Records the error and returns false, so callers can write "return Fail(...)".
bool FtpClient::Fail(const std::string& what) {
  error_ = what;
  return false;
}

bool FtpClient::Connect(const Endpoint& ep, int timeoutMs) {
  Close();
  ep_ = ep;
  timeoutMs_ = timeoutMs;
  int fd = ConnectTcp(ep, timeoutMs, error_);
  if (fd < 0) return false;
  control_.Attach(fd);
  controlPort_ = LocalPort(fd);
  dataLocalPort_ = dataRemotePort_ = 0;
  if (!ReadReply()) return false;
  return reply_.compare(0, 3, "220") == 0 || Fail("greeting: " + reply_);
}

bool FtpClient::AuthTls() {
  // The order matters: the server's reply to AUTH comes in plain text, the handshake follows, and
  // PBSZ and PROT then travel encrypted. PBSZ must precede PROT, and only an accepted PROT P
  // switches data connections to TLS.
  if (!Command("AUTH TLS", '2')) return false;
  if (!control_.StartTls(nullptr, error_)) return false;
  if (!Command("PBSZ 0", '2') || !Command("PROT P", '2')) return false;
  dataTls_ = true;
  return true;
}

bool FtpClient::SetModeZ(bool on) {
  if (!Command(on ? "MODE Z" : "MODE S", '2')) return false;
  // Changed only after the server agrees, so both ends keep using the same format.
  modeZ_ = on;
  return true;
}

std::string FtpClient::Ports() const {
  std::string text = "control " + std::to_string(controlPort_) + "->" + std::to_string(ep_.port);
  if (dataRemotePort_ != 0) text += ", data " + std::to_string(dataLocalPort_) + "->" + std::to_string(dataRemotePort_);
  return text;
}

bool FtpClient::SendLine(const std::string& line) {
  std::string out = line + "\r\n";
  return control_.WriteAll(out.data(), out.size(), error_);
}

// Reads one complete reply into reply_. buffer_ keeps bytes received beyond it, since one read may
// bring several replies, and the next call starts with those.
bool FtpClient::ReadReply() {
  reply_.clear();
  std::string code;  // set by the first line of a multi-line reply
  char chunk[4096];
  for (;;) {
    std::size_t eol = buffer_.find('\n');
    if (eol == std::string::npos) {
      if (buffer_.size() > kMaxReply) return Fail("reply too long");
      long n = control_.Read(chunk, sizeof chunk, error_);
      if (n == 0) return Fail("connection closed" + (reply_.empty() ? std::string() : " after " + reply_));
      if (n < 0) return Fail("reply: " + error_);
      buffer_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    std::string line = buffer_.substr(0, eol);
    buffer_.erase(0, eol + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!reply_.empty()) reply_ += '\n';
    reply_ += line;
    if (reply_.size() > kMaxReply) return Fail("reply too long");
    bool hasCode = line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                   std::isdigit(static_cast<unsigned char>(line[1])) &&
                   std::isdigit(static_cast<unsigned char>(line[2]));
    // "220 Ready" is complete at once, while "211-Features" stores 211 and reads on. Lines in
    // between are passed over, even those with other codes, until "211 End" arrives.
    if (code.empty()) {
      if (line.size() >= 3 && hasCode && line[3] == '-') {
        code = line.substr(0, 3);
        continue;
      }
      return true;  // a one-line reply
    }
    if (hasCode && line.compare(0, 3, code) == 0 && line[3] == ' ') {
      // Multi-line replies are judged by their last line.
      reply_ = line;
      return true;
    }
  }
}

// Sends one line and checks only the first digit of the reply, so '2' accepts 200 as well as 250.
// The password is kept out of the error text.
bool FtpClient::Command(const std::string& line, char want) {
  if (!SendLine(line) || !ReadReply()) return false;
  if (reply_.empty() || reply_[0] != want) {
    std::string shown = line.compare(0, 5, "PASS ") == 0 ? std::string("PASS") : line;
    return Fail(shown + ": " + reply_);
  }
  return true;
}

bool FtpClient::Login(const std::string& user, const std::string& password) {
  if (!SendLine("USER " + user) || !ReadReply()) return false;
  // 230 right after USER means that the server wants no password; 331 asks for one.
  if (reply_.compare(0, 3, "230") == 0) return true;
  if (reply_.compare(0, 3, "331") != 0) return Fail("USER: " + reply_);
  return Command("PASS " + password, '2');
}

bool FtpClient::Quit() {
  // As ftplib, curl and lftp do: the 221 ends the session for the client,
  // which then closes its side without waiting for the server's.
  if (!Command("QUIT", '2')) return false;
  Close();
  return true;
}

// Leaves data open and ready for bytes, with the preliminary 1xx reply consumed. The caller must
// still read the closing reply once the data is done.
bool FtpClient::OpenData(Stream& data, const std::string& command, std::int64_t restart) {
  if (!Command("PASV", '2')) return false;
  int port = PassivePort(reply_);
  if (port < 0) return Fail("PASV reply unreadable: " + reply_);
  dataLocalPort_ = 0;
  dataRemotePort_ = port;
  // The control connection's host: the tools run on loopback only.
  int fd = ConnectTcp({ep_.host, port}, timeoutMs_, error_);
  if (fd < 0) return Fail("data " + error_);
  data.Attach(fd);
  dataLocalPort_ = LocalPort(fd);
  // REST applies to the transfer command that follows it, so it is sent last before that command,
  // after PASV.
  if (restart > 0 && !Command("REST " + std::to_string(restart), '3')) return false;
  if (!Command(command, '1')) return false;
  // The server starts its side of the handshake once the command is taken.
  if (dataTls_ && !data.StartTls(SSL_get_session(control_.ssl()), error_)) {
    // What the server answered tells its side of the failed handshake.
    const std::string why = "data " + error_;
    data.Close(false);
    return Fail(ReadReply() ? why + " (then " + reply_ + ")" : why);
  }
  return true;
}

// Reads the reply that closes a transfer. Skipping it would leave it queued to be mistaken for the
// answer to the next command.
bool FtpClient::FinishTransfer(const std::string& command) {
  if (!ReadReply()) return false;
  return reply_[0] == '2' || Fail(command + " end: " + reply_);
}

// Returns the bytes handed to the sink, counted after inflating, or -1. The sink may already have
// received data when a failure is reported.
std::int64_t FtpClient::Receive(const std::string& command, const Sink& sink, std::int64_t restart) {
  Stream data;
  if (!OpenData(data, command, restart)) return -1;
  // Kept per thread, so repeated transfers don't allocate 256 KiB each time.
  static thread_local std::vector<char> block(kBlock);
  DataReader reader(sink, modeZ_);
  for (;;) {
    long n = data.Read(block.data(), block.size(), error_);
    if (n == 0) break;
    if (n < 0 || !reader.Take(block.data(), static_cast<std::size_t>(n), error_)) {
      Fail(command + " data: " + error_);
      return -1;
    }
  }
  data.Close(false);
  if (!reader.ended()) {
    Fail(command + ": the compressed stream did not end");
    return -1;
  }
  return FinishTransfer(command) ? reader.total() : -1;
}

// Uploads generated data: the alphabet repeated, starting again at 'a' with each block. A block
// holds 262144 bytes, so a full one ends in 'l' (262143 % 26 = 11). For 300000 bytes, one full
// block is followed by 37856 bytes.
bool FtpClient::Send(const std::string& command, std::int64_t bytes) {
  Stream data;
  if (!OpenData(data, command, 0)) return false;
  static thread_local std::vector<char> block = [] {
    std::vector<char> b(kBlock);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + i % 26);
    return b;
  }();
  DataWriter writer(data, modeZ_);
  for (std::int64_t left = bytes; left > 0;) {
    std::size_t want = left < static_cast<std::int64_t>(block.size()) ? static_cast<std::size_t>(left) : block.size();
    if (!writer.Write(block.data(), want, error_)) return Fail(command + " data: " + error_);
    left -= static_cast<std::int64_t>(want);
  }
  if (!writer.Finish(error_)) return Fail(command + " data: " + error_);
  // Closing marks the end of the file, and the server's closing reply depends on it, so it must
  // come before FinishTransfer.
  data.Close(true);
  return FinishTransfer(command);
}

bool FtpClient::SendData(const std::string& command, const std::string& bytes, std::int64_t restart) {
  Stream data;
  if (!OpenData(data, command, restart)) return false;
  DataWriter writer(data, modeZ_);
  if (!writer.Write(bytes.data(), bytes.size(), error_) || !writer.Finish(error_)) {
    return Fail(command + " data: " + error_);
  }
  data.Close(true);
  return FinishTransfer(command);
}

// Starts a transfer, moves at least the given number of bytes unless a download ends sooner, then
// sends ABOR. Uploads go in whole 64 KiB blocks, so asking for 1 byte sends 65536.
bool FtpClient::Abort(const std::string& command, std::int64_t bytes, bool upload) {
  Stream data;
  if (!OpenData(data, command, 0)) return false;
  std::vector<char> block(64 * 1024, 'z');
  for (std::int64_t moved = 0; moved < bytes;) {
    if (upload) {
      if (!data.WriteAll(block.data(), block.size(), error_)) return Fail(command + " data: " + error_);
      moved += static_cast<std::int64_t>(block.size());
    } else {
      long n = data.Read(block.data(), block.size(), error_);
      if (n < 0) return Fail(command + " data: " + error_);
      if (n == 0) {  // the whole file came: nothing left to abort
        data.Close(false);
        return FinishTransfer(command);
      }
      moved += n;
    }
  }
  // The data connection stays open until the replies are in: closing it
  // first would end an upload well.
  if (!SendLine("ABOR") || !ReadReply()) return false;
  // 426 ends the transfer, then the abort is confirmed. A download whose
  // last bytes were already on their way ends with its own 226 instead,
  // and the abort's reply follows that.
  const bool ended = reply_.compare(0, 3, "426") == 0 ||
                     (reply_[0] == '2' && reply_.find("ABOR") == std::string::npos);
  if (ended && !ReadReply()) return false;
  data.Close(false);
  return reply_[0] == '2' || Fail("ABOR: " + reply_);
}

}  // namespace bench
