// Fuzzes the control channel's intake and dispatch: each input is a run of
// command lines (any bytes; LF ends a line, a NUL ends it early as the
// socket's line reader does) that one fresh session takes as received
// lines, with the messages it posts to itself run between lines. The
// session's boundaries are fakes: a host that grants no passive port, a
// security layer that knows one account ("bob", password "pw", home on a
// scratch drive C: with a few files) and grants every right but running
// programs. No socket is connected: replies are made but go nowhere (the
// session's requests to be deleted for that are ignored), PORT targets are
// refused (the client has no address) and PASV gets no port, so no input
// reaches the network. The property: no crash, no leak, no sanitizer report.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/net/win_socket.h"
#include "fuzz/fuzz_support.h"
#include "platform/drive_table.h"
#include "platform/window.h"
#include "server/boundary/security_request.h"
#include "server/boundary/session_boundary.h"
#include "server/runtime/ftps_window.h"
#include "server/session/data_channel.h"
#include "server/session/ftps_com_interp.h"

namespace {

// What a session posts to itself after a line (its next turn, checksum and
// index slices on small files) is run within a few rounds.
constexpr int kPumpRounds = 4;
constexpr std::size_t kMaxLines = 64;

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  fuzz::Check(file != nullptr);
  fuzz::Check(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
  std::fclose(file);
}

class FakeHost : public RSessionHost {
 public:
  int CountUserSessions(std::string_view, int) const override { return 1; }
  int CountUserSessionsFromIP(std::string_view, std::string_view, int) const override { return 1; }
  void BlockIP(const std::string&, std::int32_t) override {}
  void UnblockIP(const std::string&) override {}
  std::int32_t passiveLowestPort() const override { return 1024; }
  bool AllocatePasvPort(std::uint32_t, const std::string&, int, std::uint32_t&, std::uint32_t&,
                        std::uint16_t&) override {
    return false;
  }
  void ReleasePasvPort(std::uint32_t, std::uint32_t) override {}
  bool TlsAvailable() const override { return false; }
};

class FakeSecurity : public RSecurityService {
 public:
  void HandleRequest(RSecRequestStr& request) override {
    switch (request.Type) {
      case kSecExecProg:
      case kSecSecureOnly:
      case kSecOneLoginPerIP:
      case kSecMaxLoginPerIP:
      case kSecMaxUsers:
      case kSecQuotaEnable:
      case kSecRatioType:
        request.Result = 0;
        return;
      case kSecPassword:
        request.Result = RequestText(request) == "pw" ? 1 : 0;
        return;
      case kSecHomeDir:
        request.Result = 1;
        SetRequestText(request, "C:\\");
        return;
      case kSecLoginMesFile:
      case kSecSignOnMes:
      case kSecSignOffMes:
      case kSecPassChallenge:
      case kSecTimeOut:
      case kSecSessionTimeOut:
      case kSecSpeedLimit:
        request.Result = 0;
        return;
      default:
        request.Result = 1;
        SetRequestText(request, "");
        return;
    }
  }
  bool HostNameRulesSeen() const override { return false; }
};

// The scratch drive: made once per process, its files put back before
// every input so that one input's deletions do not change the next one's.
class ScratchDrive {
 public:
  ScratchDrive() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/velto-intake-fuzz-XXXXXX";
    fuzz::Check(::mkdtemp(pattern.data()) != nullptr);
    root_ = pattern;
    plat::SetDriveTable(plat::DriveTable::Parse("C=" + root_.string()));
  }
  ~ScratchDrive() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  void Reset() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(root_, ignored))
      std::filesystem::remove_all(entry.path(), ignored);
    std::filesystem::create_directories(root_ / "pub" / "sub", ignored);
    WriteFile((root_ / "pub" / "a.txt").string(), "alpha\r\nbeta\r\n");
    WriteFile((root_ / "pub" / "sub" / "b.bin").string(), std::string(3000, 'b'));
    WriteFile((root_ / "readme.txt").string(), "read me");
  }

 private:
  std::filesystem::path root_;
};

struct Harness {
  FakeHost host;
  FakeSecurity security;
  ScratchDrive drive;
  RSessionOptions options;
  RDataSocketRegistry dataSockets;
  RFTPSComInterp* session = nullptr;
  plat::HWND window = 0;

  Harness() {
    window = plat::CreateWindow([this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
      if (m == kMsgControlSocket && session != nullptr &&
          static_cast<std::uint32_t>(l) == session->controlSocket().id()) {
        // The socket's own intake has no line to give: the harness is the socket.
        if (SockNotifyEvent(w) != kSockEventReceive)
          session->OnControlEvent(static_cast<std::uint32_t>(l), SockNotifyEvent(w), SockNotifyCode(w));
        return 0;
      }
      if (m == kMsgDataSocket) {
        dataSockets.Dispatch(static_cast<std::uint32_t>(l), SockNotifyEvent(w), SockNotifyCode(w));
        return 0;
      }
      if (m == kMsgDeleteSession) return 0;
      return plat::DefWindowProc(h, m, w, l);
    });
    options.notificationWindow = window;
    options.blockBounceAttack = true;
  }
};

Harness& TheHarness() {
  static Harness* harness = new Harness;
  return *harness;
}

void Pump() {
  for (int i = 0; i < kPumpRounds; ++i) plat::PumpMessagesForTesting();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Harness& h = TheHarness();
  h.drive.Reset();
  RDomainSwitches domain;
  domain.domainID = 1;
  domain.passiveAddress = "127.0.0.1";
  auto control = std::make_unique<RWinSocket>(h.window, kMsgControlSocket, RWinSocket::kTcp, 1);
  auto session = std::make_unique<RFTPSComInterp>(std::move(control), &h.host, h.options, h.dataSockets, domain);
  h.session = session.get();
  Pump();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t lines = 0;
  for (std::size_t at = 0; at < input.size() && lines < kMaxLines; ++lines) {
    std::size_t end = input.find('\n', at);
    if (end == std::string_view::npos) end = input.size();
    std::string_view line = input.substr(at, end - at);
    at = end + 1;
    // What the socket's line reader hands over: up to a CR or NUL.
    line = line.substr(0, std::min(line.find('\r'), line.find('\0')));
    session->TakeCommandLine(std::string(line.substr(0, RFTPSComInterp::kLineBufferBytes - 1)));
    Pump();
  }
  h.session = nullptr;
  session.reset();
  Pump();
  return 0;
}
