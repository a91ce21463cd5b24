// Test helpers for the TLS layer: loopback socket pairs, temporary folders,
// stepping two TLS objects against each other and driving Debian's openssl
// tool as a peer. Test code only; every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/net/open_ssl.h"

extern char** environ;

namespace tls_test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A fresh folder under the temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velto-tls-XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Two connected non-blocking TCP descriptors on 127.0.0.1.
struct SocketPair {
  int server = -1;
  int client = -1;
  SocketPair() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        listen(listener, 1) == 0 &&
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      }
    }
    close(listener);
    fcntl(server, F_SETFL, O_NONBLOCK);
    fcntl(client, F_SETFL, O_NONBLOCK);
  }
  ~SocketPair() {
    if (server >= 0) close(server);
    if (client >= 0) close(client);
  }
};

// Connects to 127.0.0.1:port; a non-blocking descriptor or -1.
inline int ConnectLoopback(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// A listening socket on 127.0.0.1 with a port the system picked.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd, 1) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
  }
  ~Listener() { close(fd); }
  // Waits at most `ms` for one connection; a non-blocking descriptor or -1.
  int Accept(int ms) const {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return -1;
    const int accepted = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    return accepted;
  }
};

inline void WaitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, ms);
}

// Steps a handshake until it leaves its running code or the time is up.
inline RSSLResult StepHandshake(ROpenSSL& tls, bool acceptRole, int fd, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  const RSSLResult running = acceptRole ? RSSLResult::kAcceptRunning : RSSLResult::kConnectRunning;
  RSSLResult result = tls.Handshake(acceptRole);
  while (result == running && std::chrono::steady_clock::now() < end) {
    WaitReadable(fd, 20);
    result = tls.Handshake(acceptRole);
  }
  return result;
}

// Runs both handshakes of a pair in turn until neither is running.
inline void HandshakeBoth(ROpenSSL& server, ROpenSSL& client, RSSLResult* serverResult,
                          RSSLResult* clientResult, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  *serverResult = RSSLResult::kAcceptRunning;
  *clientResult = RSSLResult::kConnectRunning;
  while ((*serverResult == RSSLResult::kAcceptRunning ||
          *clientResult == RSSLResult::kConnectRunning) &&
         std::chrono::steady_clock::now() < end) {
    if (*clientResult == RSSLResult::kConnectRunning) *clientResult = client.Handshake(false);
    if (*serverResult == RSSLResult::kAcceptRunning) *serverResult = server.Handshake(true);
    usleep(1000);
  }
}

// Reads through `tls` until `count` bytes arrived, the time is up or a code
// other than kOk/kRetry comes; returns what arrived.
inline std::string ReadSome(ROpenSSL& tls, int fd, size_t count, int ms = 5000,
                            RSSLResult* last = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::string got;
  char block[16384];
  RSSLResult result = RSSLResult::kRetry;
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    const int n = tls.Read(block, sizeof block, &result);
    if (n > 0) got.append(block, static_cast<size_t>(n));
    if (result != RSSLResult::kOk && result != RSSLResult::kRetry) break;
    if (result == RSSLResult::kRetry) WaitReadable(fd, 20);
  }
  if (last != nullptr) *last = result;
  return got;
}

// A child process with its standard input and output (and error) on pipes.
class Child {
 public:
  explicit Child(const std::vector<std::string>& args) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    fcntl(output_, F_SETFL, O_NONBLOCK);
  }
  ~Child() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool Started() const { return pid_ > 0; }
  void Send(const std::string& text) const {
    if (write(input_, text.data(), text.size()) < 0) return;
  }
  void CloseInput() {
    close(input_);
    input_ = -1;
  }
  // Collects output until it holds `marker` or `ms` passed; true when found.
  bool WaitFor(const std::string& marker, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (output.find(marker) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{output_, POLLIN, 0};
      if (poll(&p, 1, 20) == 1) {
        char block[4096];
        const ssize_t n = read(output_, block, sizeof block);
        if (n > 0) output.append(block, static_cast<size_t>(n));
        if (n == 0) break;
      }
    }
    return output.find(marker) != std::string::npos;
  }

  std::string output;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// Runs a command to its end (at most `seconds`) and returns its output.
inline std::string RunTool(const std::vector<std::string>& args, int seconds = 20) {
  Child child(args);
  child.CloseInput();
  child.WaitFor("\x01never\x01", seconds * 1000);
  return child.output;
}

// A subject accepted by every field's rules.
inline RCertStruc GoodSubject(const std::string& commonName) {
  RCertStruc subject;
  subject.passPhrase = "MirbK";
  subject.commonName = commonName;
  subject.email = "admin@example.org";
  subject.locality = "Springfield";
  subject.state = "Lower Saxony";
  subject.country = "DE";
  subject.organisation = "Example Ltd";
  subject.organisationalUnit = "Transfer";
  return subject;
}

}  // namespace tls_test

#include <gtest/gtest.h>

namespace tls_test {

// TLS initialised with certificates, on a pair made for the test in a
// temporary folder with the subject "first.example".
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ROpenSSL::SetCertificateFolderForTesting(folder_.path());
    ASSERT_EQ(ROpenSSL::Init(true), kTlsInitNoCertificate);  // binds the libraries
    ASSERT_EQ(ROpenSSL::CreateCertificate(base(), GoodSubject("first.example")), kCertOk);
    ASSERT_EQ(ROpenSSL::Init(true), kTlsInitOk);
  }
  void TearDown() override {
    ROpenSSL::Unload();
    ROpenSSL::SetCertificateFolderForTesting("");
    ROpenSSL::SetLibraryNamesForTesting("", "");
    ROpenSSL::SetPassPhrase("MirbK");
    ROpenSSL::SetUseAllCiphers(false);
  }
  std::string base() const { return folder_ / kCertificateBaseName; }

  TempFolder folder_;
};

// The subject line openssl s_client prints for the server's certificate,
// after a handshake with our server object on a fresh connection.
inline std::string ServedSubject() {
  Listener listener;
  Child client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listener.port)});
  const int fd = listener.Accept(5000);
  if (fd < 0) return "no connection";
  RSSLResult result;
  std::string subject = "no TLS";
  {
    ROpenSSL server(&result, fd);
    if (StepHandshake(server, true, fd) == RSSLResult::kAcceptDone && client.WaitFor("subject=", 5000) &&
        client.WaitFor("issuer=", 5000)) {
      const size_t at = client.output.find("subject=");
      subject = client.output.substr(at, client.output.find('\n', at) - at);
    }
  }
  close(fd);
  return subject;
}

}  // namespace tls_test
