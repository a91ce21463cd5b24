// Test helpers for the TLS layer: loopback socket pairs, temporary folders,
// stepping two TLS objects against each other and driving Debian's openssl
// tool as a peer. Test code only; every wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/net/open_ssl.h"
#include "platform/socket.h"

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

inline void Pause() { usleep(1000); }

// Non-blocking, and without Nagle's delay as the TLS switch-over sets it,
// so that small writes reach the peer together.
inline void SetNonBlocking(plat::SOCKET s) {
  plat::u_long on = 1;
  plat::ioctlsocket(s, plat::FIONBIO, &on);
  const int noDelay = 1;
  plat::setsockopt(s, plat::IPPROTO_TCP, plat::TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                   sizeof noDelay);
}

inline plat::sockaddr_in Loopback(int port) {
  plat::sockaddr_in address{};
  address.sin_family = plat::AF_INET;
  address.sin_port = plat::htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = plat::htonl(0x7f000001);
  return address;
}

// Connects to 127.0.0.1:port; a non-blocking socket or INVALID_SOCKET.
inline plat::SOCKET ConnectLoopback(int port) {
  const plat::SOCKET s = plat::socket(plat::AF_INET, plat::SOCK_STREAM, 0);
  const plat::sockaddr_in address = Loopback(port);
  if (plat::connect(s, reinterpret_cast<const plat::sockaddr*>(&address), sizeof address) != 0) {
    plat::closesocket(s);
    return plat::INVALID_SOCKET;
  }
  SetNonBlocking(s);
  return s;
}

// A listening socket on 127.0.0.1 with a port the system picked.
struct Listener {
  plat::SOCKET socket = plat::INVALID_SOCKET;
  int port = 0;
  Listener() {
    socket = plat::socket(plat::AF_INET, plat::SOCK_STREAM, 0);
    plat::sockaddr_in address = Loopback(0);
    int length = sizeof address;
    if (plat::bind(socket, reinterpret_cast<plat::sockaddr*>(&address), sizeof address) == 0 &&
        plat::listen(socket, 1) == 0 &&
        plat::getsockname(socket, reinterpret_cast<plat::sockaddr*>(&address), &length) == 0) {
      port = plat::ntohs(address.sin_port);
    }
    SetNonBlocking(socket);
  }
  ~Listener() { Close(); }
  void Close() {
    if (socket != plat::INVALID_SOCKET) plat::closesocket(socket);
    socket = plat::INVALID_SOCKET;
  }
  // Waits at most `ms` for one connection; a non-blocking socket or
  // INVALID_SOCKET.
  plat::SOCKET Accept(int ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    plat::SOCKET accepted = plat::accept(socket, nullptr, nullptr);
    while (accepted == plat::INVALID_SOCKET && std::chrono::steady_clock::now() < end) {
      Pause();
      accepted = plat::accept(socket, nullptr, nullptr);
    }
    if (accepted != plat::INVALID_SOCKET) SetNonBlocking(accepted);
    return accepted;
  }
};

// Two connected non-blocking TCP sockets on 127.0.0.1.
struct SocketPair {
  plat::SOCKET server = plat::INVALID_SOCKET;
  plat::SOCKET client = plat::INVALID_SOCKET;
  SocketPair() {
    Listener listener;
    client = ConnectLoopback(listener.port);
    server = listener.Accept(5000);
  }
  ~SocketPair() {
    plat::closesocket(server);
    plat::closesocket(client);
  }
};

// Clear-text bytes straight on the socket.
inline bool SendClear(plat::SOCKET s, const std::string& text) {
  return plat::send(s, text.data(), static_cast<int>(text.size()), 0) ==
         static_cast<int>(text.size());
}
inline std::string ReceiveClear(plat::SOCKET s, size_t count, int ms = 2000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::string got;
  char block[256];
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    const int n = plat::recv(s, block, sizeof block, 0);
    if (n > 0) got.append(block, static_cast<size_t>(n));
    if (n == 0) break;
    if (n < 0) Pause();
  }
  return got;
}

// Steps a handshake until it leaves its running code or the time is up.
inline RSSLResult StepHandshake(ROpenSSL& tls, bool acceptRole, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  const RSSLResult running = acceptRole ? RSSLResult::kAcceptRunning : RSSLResult::kConnectRunning;
  RSSLResult result = tls.Handshake(acceptRole);
  while (result == running && std::chrono::steady_clock::now() < end) {
    Pause();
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
    Pause();
  }
}

// Reads through `tls` until `count` bytes arrived, the time is up or a code
// other than kOk/kRetry comes; returns what arrived.
inline std::string ReadSome(ROpenSSL& tls, size_t count, int ms = 5000,
                            RSSLResult* last = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::string got;
  char block[16384];
  RSSLResult result = RSSLResult::kRetry;
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    const int n = tls.Read(block, sizeof block, &result);
    if (n > 0) got.append(block, static_cast<size_t>(n));
    if (result != RSSLResult::kOk && result != RSSLResult::kRetry) break;
    if (result == RSSLResult::kRetry) Pause();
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

  // The rest of the output line that starts with `prefix`, once that line
  // has ended; empty when it did not come within `ms`.
  std::string RestOfLine(const std::string& prefix, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      const std::size_t at = output.find(prefix);
      const std::size_t lineEnd = at == std::string::npos ? at : output.find('\n', at);
      if (lineEnd != std::string::npos) return output.substr(at + prefix.size(), lineEnd - at - prefix.size());
      if (std::chrono::steady_clock::now() >= end) return {};
      WaitFor("\x01", 20);  // only collects what came: the marker never does
    }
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

// Initialises TLS with certificates on a pair made in `folder` with the
// subject "first.example".
inline void InitTlsWithNewPair(const TempFolder& folder) {
  ROpenSSL::SetCertificateFolder(folder.path());
  ASSERT_EQ(ROpenSSL::Init(true), kTlsInitNoCertificate);  // binds the libraries
  ASSERT_EQ(ROpenSSL::CreateCertificate(folder / kCertificateBaseName, GoodSubject("first.example")),
            kCertOk);
  ASSERT_EQ(ROpenSSL::Init(true), kTlsInitOk);
}

// Unloads TLS and puts every setting and seam back.
inline void ResetTls() {
  ROpenSSL::Unload();
  ROpenSSL::SetCertificateFolder("");
  ROpenSSL::SetLibraryNamesForTesting("", "");
  ROpenSSL::SetSeedWordsForTesting(0);
  ROpenSSL::SetPassPhrase("MirbK");
  ROpenSSL::SetUseAllCiphers(false);
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override { InitTlsWithNewPair(folder_); }
  void TearDown() override { ResetTls(); }
  std::string base() const { return folder_ / kCertificateBaseName; }

  TempFolder folder_;
};

// The subject line openssl s_client prints for the server's certificate,
// after a handshake with our server object on a fresh connection.
inline std::string ServedSubject() {
  Listener listener;
  Child client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listener.port)});
  const plat::SOCKET socket = listener.Accept(5000);
  if (socket == plat::INVALID_SOCKET) return "no connection";
  RSSLResult result;
  std::string subject = "no TLS";
  {
    ROpenSSL server(&result, socket);
    if (StepHandshake(server, true) == RSSLResult::kAcceptDone && client.WaitFor("subject=", 5000) &&
        client.WaitFor("issuer=", 5000)) {
      const size_t at = client.output.find("subject=");
      subject = client.output.substr(at, client.output.find('\n', at) - at);
    }
  }
  plat::closesocket(socket);
  return subject;
}

}  // namespace tls_test
