// The administrator's stop requests belong to the server whose control
// took them: a second server in the same process keeps greeting and
// transferring. The status figures count the closes of replaced files
// left to the background.
#include "server/daemon/daemon_server_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "common/net/socket_test_fixture.h"
#include "platform/test_folder.h"
#include "platform/win_files.h"
#include "server/runtime/ftps_window.h"
#include "server/session/fake_session_host.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/session_options.h"
#include "server/session/session_timers_test_support.h"
#include "server/settings/setup_manager.h"

namespace {

// What one server gives its sessions: options that name its control, and
// the registry of their data sockets.
struct Server {
  Server(RSetupManager& hub, plat::HWND window) : control(hub, window, options) {
    options.notificationWindow = window;
    options.securityOff = true;  // no security questions: the greeting comes at once
    options.serverControl = &control;
  }
  RSessionOptions options;
  RDaemonServerControl control;
  RDataSocketRegistry dataSockets;
};

class StopRequestTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    window_ = plat::CreateWindow([this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
      if (m == kMsgControlSocket && session_ && static_cast<std::uint32_t>(l) == session_->controlSocket().id())
        session_->OnControlEvent(static_cast<std::uint32_t>(l), SockNotifyEvent(w), SockNotifyCode(w));
      else if (m != kMsgDeleteSession)
        return plat::DefWindowProc(h, m, w, l);
      return plat::LRESULT{0};
    });
    hub_ = std::make_unique<RSetupManager>(folder_.File("VeltoDaemon.ini"), window_);
    first_ = std::make_unique<Server>(*hub_, window_);
    second_ = std::make_unique<Server>(*hub_, window_);
  }
  void TearDown() override {
    session_.reset();
    client_.reset();
    second_.reset();
    first_.reset();
    hub_.reset();
    plat::DestroyWindow(window_);
    SocketTest::TearDown();
  }

  // A new session of server; its greeting, or what it answers instead.
  std::string Open(Server& server) {
    session_.reset();
    Pair pair = Connected();
    pair.server->set_owner_window(window_);
    client_ = std::move(pair.client);
    EXPECT_EQ(client_->BeginLineReceive(4096, 0), kSockOk);
    EXPECT_EQ(client_->BeginLineSend(4096), kSockOk);
    RDomainSwitches domain;
    domain.domainID = 1;
    session_ = std::make_unique<RFTPSComInterp>(std::move(pair.server), &host_, server.options, server.dataSockets,
                                                domain);
    return Reply();
  }
  std::string Reply() {
    char line[4096];
    std::string got;
    PumpUntil([&] {
      if (client_->ReadLine(line, sizeof line) != kSockOk) return false;
      got = line;
      return true;
    });
    return got;
  }
  std::string Ask(const std::string& line) {
    PumpUntil([&] { return client_->SendLine(line.c_str()) == kSockOk; });
    return Reply();
  }

  SessionTimersReset timers_;  // sessions and the control start process-wide callbacks
  plat::TestFolder folder_;
  plat::HWND window_ = 0;
  FakeSessionHost host_;
  std::unique_ptr<RSetupManager> hub_;
  std::unique_ptr<Server> first_;
  std::unique_ptr<Server> second_;
  std::unique_ptr<RWinSocket> client_;
  std::unique_ptr<RFTPSComInterp> session_;
};

TEST_F(StopRequestTest, OnlyTheServerAskedToStopRefuses) {
  RRunState stopUsers;
  stopUsers.stopWhenNoUsers = true;
  first_->control.SetRunState(stopUsers);
  EXPECT_TRUE(first_->control.runState().stopWhenNoUsers);
  EXPECT_FALSE(second_->control.runState().stopWhenNoUsers);
  EXPECT_EQ(Open(*first_).substr(0, 4), "421 ");
  EXPECT_EQ(Open(*second_).substr(0, 4), "220 ");

  // A stop that waits for the transfers refuses new ones, on its server only.
  first_->control.SetRunState(RRunState{});
  EXPECT_EQ(Open(*second_).substr(0, 4), "220 ");
  RRunState stopTransfers;
  stopTransfers.stopWhenNoTransfers = true;
  first_->control.SetRunState(stopTransfers);
  EXPECT_EQ(Ask("RETR a.txt").find("stop is pending"), std::string::npos);
  second_->control.SetRunState(stopTransfers);
  EXPECT_EQ(Ask("RETR a.txt"), "550 File transfers not allowed, server stop is pending.");
  EXPECT_EQ(Ask("STOR a.txt"), "550 File transfer not allowed, server stop is pending.");
}

TEST_F(StopRequestTest, StatusFiguresCountTheClosesLeftToTheBackground) {
  std::string windows = "C:" + folder_.File("replaced.bin");  // the default drive table: C: is the host root
  std::replace(windows.begin(), windows.end(), '/', '\\');
  {
    plat::FileHandle file = plat::CreateFile(windows, plat::GENERIC_WRITE, 0, plat::CREATE_NEW, 0);
    ASSERT_NE(file, nullptr);
    plat::DWORD written = 0;
    ASSERT_TRUE(plat::WriteFile(file, "old", 3, &written));
    ASSERT_TRUE(plat::CloseHandle(file));
  }
  EXPECT_TRUE(PumpUntil([] { return plat::PendingBackgroundCloses() == 0; }));
  EXPECT_EQ(first_->control.StatusFigures().pendingCloses, 0);
  struct Paused {
    Paused() { plat::PauseBackgroundClosesForTesting(true); }
    ~Paused() { plat::PauseBackgroundClosesForTesting(false); }
  };
  auto paused = std::make_unique<Paused>();
  plat::FileHandle replaced = plat::CreateFile(windows, plat::GENERIC_WRITE, 0, plat::CREATE_ALWAYS, 0);
  ASSERT_NE(replaced, nullptr);
  EXPECT_TRUE(plat::CloseHandle(replaced));
  EXPECT_EQ(first_->control.StatusFigures().pendingCloses, 1);
  paused.reset();
  EXPECT_TRUE(PumpUntil([&] { return first_->control.StatusFigures().pendingCloses == 0; }));
}

}  // namespace
