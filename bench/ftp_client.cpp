#include "bench/ftp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace bench {
namespace {

constexpr std::size_t kBlock = 256 * 1024;
constexpr std::size_t kMaxReply = 64 * 1024;  // a reply longer than this is a fault

void SetTimeouts(int fd, int timeoutMs) {
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Parses "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)" into the port.
int PassivePort(const std::string& reply) {
  std::size_t open = reply.find('(');
  if (open == std::string::npos) return -1;
  unsigned n[6];
  if (std::sscanf(reply.c_str() + open + 1, "%u,%u,%u,%u,%u,%u", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6) {
    return -1;
  }
  if (n[4] > 255 || n[5] > 255) return -1;
  int port = static_cast<int>(n[4] * 256 + n[5]);
  return port > 0 ? port : -1;
}

}  // namespace

int ConnectTcp(const Endpoint& ep, int timeoutMs, std::string& error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(ep.port));
  if (inet_pton(AF_INET, ep.host.c_str(), &addr.sin_addr) != 1) {
    error = "bad address " + ep.host;
    return -1;
  }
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
    int soError = 0;
    socklen_t len = sizeof soError;
    if (ready <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
      error = ready == 0 ? "connect: timed out" : std::string("connect: ") + std::strerror(soError ? soError : errno);
      close(fd);
      return -1;
    }
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  SetTimeouts(fd, timeoutMs);
  return fd;
}

void RaiseFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

FtpClient::~FtpClient() { Close(); }

void FtpClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  buffer_.clear();
}

bool FtpClient::Fail(const std::string& what) {
  error_ = what;
  return false;
}

bool FtpClient::Connect(const Endpoint& ep, int timeoutMs) {
  Close();
  ep_ = ep;
  timeoutMs_ = timeoutMs;
  fd_ = ConnectTcp(ep, timeoutMs, error_);
  if (fd_ < 0) return false;
  if (!ReadReply()) return false;
  return reply_.compare(0, 3, "220") == 0 || Fail("greeting: " + reply_);
}

bool FtpClient::SendLine(const std::string& line) {
  std::string out = line + "\r\n";
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return Fail(Errno("send"));
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool FtpClient::ReadReply() {
  reply_.clear();
  std::string code;  // set by the first line of a multi-line reply
  char chunk[4096];
  for (;;) {
    std::size_t eol = buffer_.find('\n');
    if (eol == std::string::npos) {
      if (buffer_.size() > kMaxReply) return Fail("reply too long");
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) return Fail("connection closed" + (reply_.empty() ? std::string() : " after " + reply_));
      if (n < 0) return Fail(Errno("recv reply"));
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

int FtpClient::OpenPassive() {
  if (!Command("PASV", '2')) return -1;
  int port = PassivePort(reply_);
  if (port < 0) {
    Fail("PASV reply unreadable: " + reply_);
    return -1;
  }
  // The control connection's host: the benchmark runs on loopback only.
  Endpoint data{ep_.host, port};
  int fd = ConnectTcp(data, timeoutMs_, error_);
  if (fd < 0) error_ = "data " + error_;
  return fd;
}

bool FtpClient::FinishTransfer(const std::string& command) {
  if (!ReadReply()) return false;
  return reply_[0] == '2' || Fail(command + " end: " + reply_);
}

std::int64_t FtpClient::Receive(const std::string& command,
                                const std::function<void(const char*, std::size_t)>& sink) {
  int data = OpenPassive();
  if (data < 0) return -1;
  if (!Command(command, '1')) {
    close(data);
    return -1;
  }
  static thread_local std::vector<char> block(kBlock);
  std::int64_t total = 0;
  for (;;) {
    ssize_t n = recv(data, block.data(), block.size(), 0);
    if (n == 0) break;
    if (n < 0) {
      Fail(Errno("recv data"));
      close(data);
      return -1;
    }
    total += n;
    if (sink) sink(block.data(), static_cast<std::size_t>(n));
  }
  close(data);
  return FinishTransfer(command) ? total : -1;
}

bool FtpClient::Send(const std::string& command, std::int64_t bytes) {
  int data = OpenPassive();
  if (data < 0) return false;
  if (!Command(command, '1')) {
    close(data);
    return false;
  }
  static thread_local std::vector<char> block = [] {
    std::vector<char> b(kBlock);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + i % 26);
    return b;
  }();
  std::int64_t left = bytes;
  while (left > 0) {
    std::size_t want = left < static_cast<std::int64_t>(block.size()) ? static_cast<std::size_t>(left) : block.size();
    ssize_t n = send(data, block.data(), want, MSG_NOSIGNAL);
    if (n <= 0) {
      Fail(Errno("send data"));
      close(data);
      return false;
    }
    left -= n;
  }
  close(data);
  return FinishTransfer(command);
}

}  // namespace bench
