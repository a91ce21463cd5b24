#include "server/manager/ftps_manager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "common/net/socket_test_fixture.h"
#include "server/manager/fake_session.h"
#include "server/settings/hub_hooks.h"
#include "server/texts/message_test_support.h"

namespace {

class FakeStore : public RManagerStore {
 public:
  const RServerSettings& serverSettings() const override { return settings; }
  void GetDomainIds(std::vector<int>& ids) const override {
    ids.clear();
    for (const auto& d : domains) ids.push_back(d.DomainID);
  }
  bool GetDomainInfo(RDomainInfo& out, int id) const override {
    for (const auto& d : domains)
      if (d.DomainID == id) return out = d, true;
    return false;
  }
  bool LoadDomainSettings(RDomainSettings& s, int id) override {
    RDomainInfo d;
    if (!GetDomainInfo(d, id)) return false;
    s = RDomainSettings{};
    s.DomainID = id;
    return true;
  }
  bool IsDomainOnline(int) const override { return true; }
  bool GetDynamicAddress(std::string&, int) const override { return false; }
  void BroadcastDomainStatus(int id) override { broadcasts.push_back(id); }

  void Add(std::string ip, int port, int id) {
    RDomainInfo d;
    d.IP = std::move(ip);
    d.PortNo = port;
    d.DomainID = id;
    domains.push_back(d);
  }

  RServerSettings settings;
  std::vector<RDomainInfo> domains;
  std::vector<int> broadcasts;
};

FakeStore* g_store = nullptr;
std::map<std::uint32_t, FakeSession*> g_sessions;  // by control socket ID

class FakeFactory : public RSessionFactory {
 public:
  std::unique_ptr<RManagedSession> Create(std::unique_ptr<RWinSocket> control, RSessionHost&,
                                          const RDomainSwitches& a) override {
    const std::uint32_t id = control->id();
    auto s = std::make_unique<FakeSession>(std::move(control));
    s->view.DomainID = a.domainID;
    s->view.SessionNumber = id;
    g_sessions[id] = s.get();
    return s;
  }
  void DispatchDataEvent(std::uint32_t, std::uint8_t, std::uint8_t) override {}
};

// Free loopback ports, picked by binding port 0.
std::vector<int> FreePorts(int n) {
  std::vector<std::unique_ptr<RWinSocket>> held;
  std::vector<int> ports;
  for (int i = 0; i < n; ++i) {
    held.push_back(std::make_unique<RWinSocket>(0, 0, RWinSocket::kTcp, 0));
    EXPECT_EQ(held.back()->Listen(0, false, "127.0.0.1"), kSockOk);
    ports.push_back(held.back()->GetLocalPort());
  }
  return ports;
}

class ManagerTest : public SocketTest {
 protected:
  void SetUp() override {
    SocketTest::SetUp();
    g_store = &store;
    g_sessions.clear();
    // The manager's messages reach it through a window of its own.
    window_ = plat::CreateWindow([this](plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) -> plat::LRESULT {
      if (manager) {
        if (m == 1024) return manager->OnControlSocketEvent(w, l), 0;
        if (m == 1025) return manager->DeleteSession(l), 0;
        if (m == 1032) {
          const std::size_t before = manager->sessionCount();
          manager->OnListenSocketEvent(w, l);
          if (manager->sessionCount() != before) ++eventsThatMadeSessions;
          return 0;
        }
      }
      return plat::DefWindowProc(h, m, w, l);
    });
  }
  void TearDown() override {
    manager.reset();
    plat::DestroyWindow(window_);
    g_store = nullptr;
    SocketTest::TearDown();
  }
  void Start() {
    RFTPSManager::Options o;
    o.store = [] { return static_cast<RManagerStore*>(g_store); };
    o.now = [this] { return now; };
    o.sessions = &factory_;
    // Lines the domains get again (kind 2) are left out.
    o.log = [this](int kind, const std::string& text, int) {
      if (kind != 2) log.push_back(text);
    };
    o.localAddresses = [this] { return localAddresses; };
    o.administrationPortHeld = [this](int port, bool held) {
      told.push_back((held ? "held " : "open ") + std::to_string(port));
      return tellingWorks;
    };
    manager = std::make_unique<RFTPSManager>(window_, std::move(o));
    Apply();
  }
  void Apply() {
    manager->ApplySettings();
  }
  int Logged(const std::string& part) const {
    int n = 0;
    for (const auto& l : log) n += l.find(part) != std::string::npos;
    return n;
  }
  std::set<int> DomainsListening() const {
    std::set<int> ids;
    for (const auto& [id, e] : manager->listeners()) ids.insert(e.DomainID);
    return ids;
  }
  // Connects and waits until the manager has dealt with the connection.
  std::unique_ptr<RWinSocket> Dial(int port) {
    auto c = Make();
    EXPECT_EQ(c->Connect("127.0.0.1", static_cast<std::uint16_t>(port), 0, nullptr), kSockOk);
    EXPECT_TRUE(PumpUntil([&] { return Count(*c, kSockEventConnect) > 0; }));
    Settle();
    return c;
  }

  MessageExpiryReset timers_;  // the manager's texts start the message file expiry
  FakeFactory factory_;
  FakeStore store;
  std::int64_t now = 1'000'000;
  std::vector<std::string> localAddresses;
  std::vector<std::string> log;
  std::vector<std::string> told;  // what the manager said of the administration port
  bool tellingWorks = true;
  int eventsThatMadeSessions = 0;  // listener events after which there were more sessions
  plat::HWND window_ = 0;
  std::unique_ptr<RFTPSManager> manager;
};

TEST_F(ManagerTest, EndingTheManagerStopsTheReplyFileExpiry) {
  Start();
  ASSERT_TRUE(RTimer::CallbackRegisteredForTesting(&RMessage::ExpireMessageFiles));
  manager.reset();
  // A registration left behind would keep the shared timer alive after the
  // server is gone.
  EXPECT_FALSE(RTimer::CallbackRegisteredForTesting(&RMessage::ExpireMessageFiles));
}

TEST_F(ManagerTest, EveryDomainListensAndARebuildTouchesOnlyChanges) {
  const auto p = FreePorts(4);
  store.Add("0.0.0.0", p[0], 1);
  store.Add("127.0.0.1", p[0], 2);  // rides on domain 1's socket
  store.Add("127.0.0.1", p[1], 3);
  store.Add("127.0.0.1", p[2], 0);  // the local administration domain
  Start();
  EXPECT_EQ(DomainsListening(), (std::set<int>{0, 1, 2, 3}));
  EXPECT_EQ(Logged("(piggyback on existing 0.0.0.0 socket)"), 1);
  const auto kept = manager->listeners();

  log.clear();
  store.domains[2].PortNo = p[3];  // domain 3 moves
  Apply();
  EXPECT_EQ(Logged("stopped listening on port number " + std::to_string(p[1])), 1);
  EXPECT_EQ(Logged("listening on port number " + std::to_string(p[3])), 1);
  EXPECT_EQ(log.size(), 2u) << "only domain 3 changed";
  for (const auto& [id, e] : kept) {
    if (e.DomainID == 3) continue;
    EXPECT_EQ(manager->listeners().count(id), e.DomainID == 0 ? 1u : 2u) << "socket kept for " << e.DomainID;
  }

  log.clear();
  Apply();
  EXPECT_TRUE(log.empty());

  // Deleting the owner of the shared socket reopens the rider on its own.
  store.domains.erase(store.domains.begin());
  Apply();
  EXPECT_EQ(DomainsListening(), (std::set<int>{0, 2, 3}));
  for (const auto& [id, e] : manager->listeners()) EXPECT_TRUE(e.OwnsSocket) << e.DomainID;
}

// What a domain reports as online follows its listener; the rebuild that
// opens or loses one tells the administration sessions.
TEST_F(ManagerTest, ARebuildThatOpensOrLosesADomainsListenerReportsIt) {
  const auto p = FreePorts(3);
  store.Add("127.0.0.1", p[0], 1);
  store.Add("127.0.0.1", p[1], 0);  // the local administration domain
  Start();
  store.broadcasts.clear();

  store.Add("127.0.0.1", p[2], 2);  // a new domain
  EXPECT_FALSE(RFTPSManager::IsDomainOnline(2)) << "no listener before the rebuild";
  Apply();
  EXPECT_TRUE(RFTPSManager::IsDomainOnline(2));
  EXPECT_EQ(store.broadcasts, std::vector<int>{2});

  store.broadcasts.clear();
  Apply();
  EXPECT_TRUE(store.broadcasts.empty()) << "nothing changed";

  // Moved to a port another program holds: it no longer listens.
  auto holder = Make();
  ASSERT_EQ(holder->Listen(0, false, "127.0.0.1"), kSockOk);
  store.domains.back().PortNo = holder->GetLocalPort();
  Apply();
  EXPECT_FALSE(RFTPSManager::IsDomainOnline(2));
  EXPECT_EQ(store.broadcasts, std::vector<int>{2});

  // Back on a free port, it listens again.
  store.broadcasts.clear();
  store.domains.back().PortNo = p[2];
  Apply();
  EXPECT_TRUE(RFTPSManager::IsDomainOnline(2));
  EXPECT_EQ(store.broadcasts, std::vector<int>{2});
}

// A port another program holds is logged as busy at once: the rebuild
// runs on the server thread and must not wait for it to come free. Each
// busy port is tried once per rebuild; the next rebuild tries again.
TEST_F(ManagerTest, BusyPortsAreLoggedWithoutWaiting) {
  std::vector<std::unique_ptr<RWinSocket>> held;
  for (int id = 1; id <= 8; ++id) {
    held.push_back(Make());
    ASSERT_EQ(held.back()->Listen(0, false, "127.0.0.1"), kSockOk);
    store.Add("127.0.0.1", held.back()->GetLocalPort(), id);
  }
  const std::uint64_t binds = plat::BindCallsForTesting();
  Start();
  EXPECT_EQ(plat::BindCallsForTesting() - binds, held.size()) << "one try per busy port";
  EXPECT_TRUE(DomainsListening().empty());
  for (const auto& socket : held)
    EXPECT_EQ(Logged("SERVER IS NOT LISTENING ON IP 127.0.0.1: Port number " +
                     std::to_string(socket->GetLocalPort()) + " already in use!"),
              1);
}

// Whether another program holds the administration listener's port is
// told for that listener only (domain 0 on loopback), so that VeltoAdmin
// learns it without reading the log; once the port is free and the
// listener opens, that is told too.
TEST_F(ManagerTest, TheAdministrationListenerTellsWhetherItsPortIsHeld) {
  auto adminHolder = Make();
  auto otherHolder = Make();
  ASSERT_EQ(adminHolder->Listen(0, false, "127.0.0.1"), kSockOk);
  ASSERT_EQ(otherHolder->Listen(0, false, "127.0.0.1"), kSockOk);
  const std::string adminPort = std::to_string(adminHolder->GetLocalPort());
  store.Add("127.0.0.1", adminHolder->GetLocalPort(), 0);
  store.Add("127.0.0.1", otherHolder->GetLocalPort(), 1);
  tellingWorks = false;
  Start();
  EXPECT_EQ(told, std::vector<std::string>{"held " + adminPort}) << "another domain's busy port is not told";
  EXPECT_EQ(Logged("The administration port's state could not be kept beside the server's lock"), 1)
      << "a failure to keep it is logged, not swallowed";
  tellingWorks = true;
  adminHolder.reset();
  told.clear();
  Apply();
  EXPECT_EQ(told, std::vector<std::string>{"open " + adminPort});
  EXPECT_EQ(DomainsListening(), std::set<int>{0});
}

// An address or port the socket calls would read as another one is
// refused and logged as such, never opened under a name it does not have.
TEST_F(ManagerTest, BadAddressesAndPortsAreRefusedAndLogged) {
  const auto p = FreePorts(2);
  const std::string port = std::to_string(p[0]);
  const struct {
    std::string ip;
    int port;
    std::string line;
  } cases[] = {
      {"127.1", p[0], "SERVER IS NOT LISTENING ON IP 127.1: Trying to use non-existent IP address?"},
      {"0x7f.0.0.1", p[0], "SERVER IS NOT LISTENING ON IP 0x7f.0.0.1: Trying to use non-existent IP address?"},
      {"127.0.0.1 x", p[0], "SERVER IS NOT LISTENING ON IP 127.0.0.1 x: Trying to use non-existent IP address?"},
      {"", p[0], "SERVER IS NOT LISTENING ON IP : Trying to use non-existent IP address?"},
      {"127.0.0.1", 0, "SERVER IS NOT LISTENING ON IP 127.0.0.1 port 0 - cannot create listening socket"},
      {"127.0.0.1", 65536 + p[1],
       "SERVER IS NOT LISTENING ON IP 127.0.0.1 port " + std::to_string(65536 + p[1]) +
           " - cannot create listening socket"},
      {"0.0.0.0", -1, "SERVER IS NOT LISTENING ON IP 0.0.0.0 port 4294967295 - cannot create listening socket"},
  };
  int id = 0;
  for (const auto& c : cases) store.Add(c.ip, c.port, ++id);
  Start();
  EXPECT_TRUE(DomainsListening().empty());
  EXPECT_EQ(Logged("FTP Server listening"), 0);
  for (const auto& c : cases) EXPECT_EQ(Logged(c.line), 1) << c.line;
}

TEST_F(ManagerTest, AWildcardDomainNamesTheMachinesAddressesLoopbackOnce) {
  const auto p = FreePorts(2);
  store.Add("0.0.0.0", p[0], 1);
  localAddresses = {"10.9.9.9", "10.9.9.10", "127.0.0.1"};  // as the interfaces list them
  Start();
  EXPECT_EQ(Logged("listening on port number " + std::to_string(p[0]) + ", IP 10.9.9.9, 10.9.9.10, 127.0.0.1"),
            1);
  EXPECT_EQ(Logged("127.0.0.1, 127.0.0.1"), 0);

  // Without loopback among them, it is added at the end.
  localAddresses = {"10.9.9.9"};
  store.Add("0.0.0.0", p[1], 2);
  Apply();
  EXPECT_EQ(Logged("listening on port number " + std::to_string(p[1]) + ", IP 10.9.9.9, 127.0.0.1"), 1);
}

TEST_F(ManagerTest, TwoWildcardDomainsOnOnePortDoNotLoop) {
  const auto p = FreePorts(1);
  store.Add("0.0.0.0", p[0], 1);
  Start();
  store.Add("0.0.0.0", p[0], 2);
  store.Add("127.0.0.1", p[0], 3);
  Apply();  // ends, with one socket for the port
  Apply();
  std::set<RWinSocket*> sockets;
  for (const auto& [id, e] : manager->listeners()) sockets.insert(e.Socket);
  EXPECT_EQ(sockets.size(), 1u);
}

TEST_F(ManagerTest, PassiveRangeSkipsDomainPortsAndNumbersSlots) {
  const auto p = FreePorts(1);
  // Three consecutive ports starting at a free one; the middle one is a domain's.
  store.Add("127.0.0.1", p[0] + 1, 1);
  store.settings.PASVPortStart = p[0];
  store.settings.PASVPortRange = 3;
  Start();
  const RPassivePorts& pasv = manager->passivePorts();
  ASSERT_EQ(pasv.ports().size(), 2u);
  EXPECT_EQ(pasv.ports()[0], p[0]);
  EXPECT_EQ(pasv.ports()[1], p[0] + 2);
  std::set<int> slots;
  for (const auto& [id, e] : manager->listeners()) {
    if (e.Passive) slots.insert(e.DomainID);
    // Only a domain listener starts sessions, and only it holds their switches.
    EXPECT_EQ(e.switches != nullptr, !e.Passive) << e.Port;
  }
  EXPECT_EQ(slots, (std::set<int>{-1, -2}));

  store.settings.PASVPortRange = 1;  // shrinking closes the rest
  Apply();
  EXPECT_EQ(manager->passivePorts().ports(), (std::vector<std::uint16_t>{static_cast<std::uint16_t>(p[0])}));
}

TEST_F(ManagerTest, AcceptingMakesSessionsThroughTheHammerCheck) {
  const auto p = FreePorts(2);
  store.Add("127.0.0.1", p[0], 1);
  store.Add("127.0.0.1", p[1], 0);
  store.settings.AntiHammer = true;
  store.settings.AntiHammerTries = 2;
  Start();
  std::vector<std::unique_ptr<RWinSocket>> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(Dial(p[0]));
  EXPECT_EQ(manager->sessionCount(), 2u);
  EXPECT_EQ(Logged("Blocking IP 127.0.0.1 for 5 minutes"), 1);
  // The local administration domain is exempt, even from a blocked address.
  clients.push_back(Dial(p[1]));
  EXPECT_EQ(manager->sessionCount(), 3u);
  EXPECT_EQ(RFTPSManager::Instance()->CountUserSessions("", 1), 2);
  EXPECT_EQ(RFTPSManager::Instance()->CountUserSessions("", -1), 3);

  manager->UnblockIP("127.0.0.1");
  clients.push_back(Dial(p[0]));
  EXPECT_EQ(manager->sessionCount(), 4u);
}

// Clients that connect faster than the loop turns are taken in batches: one
// connection a turn let the waiting ones pile up until the socket layer
// closed the newest unanswered.
TEST_F(ManagerTest, ABurstOfConnectionsIsTakenInFewEvents) {
  const auto p = FreePorts(1);
  store.Add("127.0.0.1", p[0], 1);
  Start();
  constexpr std::size_t kClients = 40;
  std::vector<std::unique_ptr<RWinSocket>> clients;
  for (std::size_t i = 0; i < kClients; ++i) {
    clients.push_back(Make());
    ASSERT_EQ(clients.back()->Connect("127.0.0.1", static_cast<std::uint16_t>(p[0]), 0, nullptr), kSockOk);
  }
  // The accept thread takes them while this thread's loop is not turning.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  eventsThatMadeSessions = 0;
  ASSERT_TRUE(PumpUntil([&] { return manager->sessionCount() == kClients; }));
  EXPECT_LT(eventsThatMadeSessions, 10);
}

TEST_F(ManagerTest, DeletedDomainEndsItsSessions) {
  const auto p = FreePorts(1);
  store.Add("127.0.0.1", p[0], 1);
  Start();
  auto client = Dial(p[0]);
  ASSERT_EQ(g_sessions.size(), 1u);
  FakeSession* session = g_sessions.begin()->second;
  const std::uint32_t id = g_sessions.begin()->first;
  RFTPSManager::EndDomainSessions(1);
  EXPECT_EQ(session->kicked.size(), 1u);
  EXPECT_EQ(manager->CountUserSessions("", 1), 0);  // a new domain 1 inherits nothing
  std::vector<RClientStr> list;
  RFTPSManager::GetSessionList(list);
  EXPECT_TRUE(list.empty());
  const std::size_t seen = session->events.size();
  manager->OnControlSocketEvent(SockNotifyWParam(kSockEventClosed, 0), id);  // still reaches it
  EXPECT_EQ(session->events.size(), seen + 1);
  manager->DeleteSession(id);
  manager->DeleteSession(id);  // a second request finds nothing
}

// Sessions ask for a port of the range only while one of them listens (a
// range lying on a domain's port has none; the session then opens a
// listener of its own), and each connection reaches the session it is for.
TEST_F(ManagerTest, PassiveConnectionsReachTheirSessionOnly) {
  const auto p = FreePorts(2);
  store.Add("127.0.0.1", p[0], 1);
  store.settings.PASVPortStart = p[0];
  store.settings.PASVPortRange = 1;
  Start();
  auto control = Dial(p[0]);
  ASSERT_EQ(g_sessions.size(), 1u);
  const std::uint32_t controlId = g_sessions.begin()->first;
  FakeSession* session = g_sessions.begin()->second;
  const RSessionHost& host = *manager;
  EXPECT_EQ(host.passiveLowestPort(), 0);
  std::uint32_t number = 0, slot = 0;
  std::uint16_t port = 0;
  EXPECT_FALSE(manager->AllocatePasvPort(controlId, "127.0.0.1", 1, number, slot, port));
  EXPECT_EQ(Logged("Unable to accomodate PASV request"), 0);

  store.settings.PASVPortStart = p[1];
  Apply();
  EXPECT_EQ(host.passiveLowestPort(), p[1]);

  // A request of another client address: this connection is no match.
  ASSERT_TRUE(manager->AllocatePasvPort(controlId, "10.1.2.3", 1, number, slot, port));
  EXPECT_EQ(port, p[1]);
  auto stranger = Dial(p[1]);
  EXPECT_EQ(session->data, nullptr);
  EXPECT_EQ(Logged("Unable to find matching request for PASV connection from 127.0.0.1"), 1);

  ASSERT_TRUE(manager->AllocatePasvPort(controlId, "127.0.0.1", 1, number, slot, port));
  auto own = Dial(p[1]);
  EXPECT_NE(session->data, nullptr);
}

}  // namespace
