// Every per-domain switch goes from the domain's settings through the
// listener to a new session, with nothing copied by hand on the way.
#include "server/settings/domain_switches.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "common/net/socket_test_fixture.h"
#include "server/manager/ftps_manager.h"
#include "server/session/ftp_session_factory.h"
#include "server/session/ftps_com_interp.h"
#include "server/session/session_timers_test_support.h"

namespace {

// One domain with the settings the test gives it.
class OneDomainStore : public RManagerStore {
 public:
  const RServerSettings& serverSettings() const override { return server; }
  void GetDomainIds(std::vector<int>& ids) const override { ids = {info.DomainID}; }
  bool GetDomainInfo(RDomainInfo& out, int id) const override { return id == info.DomainID && (out = info, true); }
  bool LoadDomainSettings(RDomainSettings& out, int id) override {
    return id == info.DomainID && (out = settings, true);
  }
  bool IsDomainOnline(int) const override { return true; }
  bool GetDynamicAddress(std::string&, int) const override { return false; }
  void BroadcastDomainStatus(int) override {}

  RServerSettings server;
  RDomainInfo info;
  RDomainSettings settings;
};

// The real session factory; keeps the switches of the last session made.
class WatchedFactory : public RSessionFactory {
 public:
  std::unique_ptr<RManagedSession> Create(std::unique_ptr<RWinSocket> control, RSessionHost& host,
                                          const RDomainSwitches& domain) override {
    std::unique_ptr<RManagedSession> session = real.Create(std::move(control), host, domain);
    made = dynamic_cast<RFTPSComInterp&>(*session).domainSwitches();
    ++count;
    return session;
  }
  void DispatchDataEvent(std::uint32_t socketId, std::uint8_t event, std::uint8_t code) override {
    real.DispatchDataEvent(socketId, event, code);
  }

  RFtpSessionFactory real;
  RDomainSwitches made;
  int count = 0;
};

class DomainSwitchTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    window_ = plat::CreateWindow([this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
      if (manager_ && m == RFTPSManager::kMsgListen) return manager_->OnListenSocketEvent(w, l), 0;
      return plat::DefWindowProc(h, m, w, l);
    });
    factory_.real.options().notificationWindow = window_;
  }
  void TearDown() override {
    manager_.reset();
    plat::DestroyWindow(window_);
    SocketTest::TearDown();
  }

  // A port nobody listens on; each listener gets its own, so that no
  // closed connection of the one before holds it.
  int FreePort() {
    auto probe = Make();
    EXPECT_EQ(probe->Listen(0, false, "127.0.0.1"), kSockOk);
    return probe->GetLocalPort();
  }

  // The switches of a session accepted by a listener over store_.
  RDomainSwitches Accepted() {
    store_.info.PortNo = FreePort();
    RFTPSManager::Options options;
    options.store = [this]() -> RManagerStore* { return &store_; };
    options.sessions = &factory_;
    options.log = [](int, const std::string&, int) {};
    options.localAddresses = [] { return std::vector<std::string>{"127.0.0.1"}; };
    manager_ = std::make_unique<RFTPSManager>(window_, std::move(options));
    manager_->ApplySettings();
    const int before = factory_.count;
    auto client = Make();
    EXPECT_EQ(client->Connect("127.0.0.1", static_cast<std::uint16_t>(store_.info.PortNo), 0, nullptr), kSockOk);
    EXPECT_TRUE(PumpUntil([&] { return factory_.count > before; }));
    client.reset();
    manager_.reset();
    Settle();
    return factory_.made;
  }

  // What the session should hold for the store's domain.
  RDomainSwitches Expected() const {
    RDomainSwitches expected = ReadDomainSwitches(store_.info, store_.settings);
    if (expected.passiveAddress.empty()) expected.passiveAddress = "127.0.0.1";
    return expected;
  }

  SessionTimersReset timers_;
  OneDomainStore store_;
  WatchedFactory factory_;
  plat::HWND window_ = 0;
  std::unique_ptr<RFTPSManager> manager_;
};

TEST_F(DomainSwitchTest, EverySwitchReachesANewSession) {
  RDomainInfo info;
  info.IP = "127.0.0.1";
  info.DomainID = 3;
  store_.info = info;
  store_.settings = RDomainSettings{};
  const RDomainSwitches defaults = ReadDomainSwitches(store_.info, store_.settings);
  EXPECT_EQ(Accepted(), Expected()) << "defaults";

  for (const RDomainSwitchRow& row : DomainSwitchRows()) {
    store_.info = info;
    store_.settings = RDomainSettings{};
    row.vary(store_.info, store_.settings);
    ASSERT_NE(ReadDomainSwitches(store_.info, store_.settings), defaults) << row.name << " reads nothing";
    EXPECT_EQ(Accepted(), Expected()) << row.name;
  }
}

}  // namespace
