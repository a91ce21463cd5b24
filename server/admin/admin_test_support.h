// Test support: a fake server control that records what the commands ask
// of the server and holds a small table of sessions, an output that
// records pushed lines, and a fixture with a real settings hub over a
// temporary settings file.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/window.h"
#include "server/admin/manager_client.h"
#include "server/admin/server_control.h"
#include "server/filesystem/listing_cache.h"
#include "server/manager/hammer_guard.h"
#include "server/manager/session_queries.h"
#include "server/session/spy_records.h"
#include "server/settings/hub_test_fixture.h"

// One session of the fake connection manager.
struct FakeSession {
  RClientStr summary;
  RClientInfoStr details;
  std::vector<std::string> spyLines;
  std::vector<XferStruc> transfers;
  bool spied = false;
};

class FakeServerControl final : public RServerControl {
 public:
  RRunState runState() const override { return state; }
  void SetRunState(const RRunState& s) override {
    const bool clock = state.clockOffline;
    state = s;
    state.clockOffline = clock;
  }
  void StopServer() override { calls.push_back("StopServer"); }
  void BlockIP(const std::string& a, std::int32_t minutes) override {
    calls.push_back("BlockIP " + a + " " + std::to_string(minutes));
  }
  void UnblockIP(const std::string& a) override { calls.push_back("UnblockIP " + a); }
  void ClearBlockedIPs() override { calls.push_back("ClearBlockedIPs"); }
  void AbortSessionTransfer(std::uint32_t n) override { calls.push_back("AbortSessionTransfer " + std::to_string(n)); }
  void SetDomainOnline(std::int32_t id, bool on) override {
    calls.push_back("SetDomainOnline " + std::to_string(id) + (on ? " on" : " off"));
    online[id] = on;
    // The connection manager tells every administration session.
    if (onDomainChange) onDomainChange(id);
  }
  bool IsDomainOnline(std::int32_t id) const override {
    auto it = online.find(id);
    return it == online.end() || it->second;
  }
  void ReloadOdbcAccounts() override { calls.push_back("ReloadOdbcAccounts"); }
  // The rights the administrator's own account holds: path -> letters; a
  // path not listed holds none. Every question is recorded.
  bool AdminHoldsRight(const RAdminCaller& caller, std::int32_t domainId, std::string_view path,
                       std::uint8_t requestType) override {
    questions.push_back(caller.userName + "@" + caller.localAddress + " " + std::to_string(domainId) + " " +
                        std::string(path) + " " + std::to_string(requestType));
    auto it = rights.find(std::string(path));
    if (it == rights.end()) return false;
    static const std::map<int, char> kLetters{{9, 'R'}, {7, 'W'}, {8, 'A'}, {10, 'M'}, {14, 'C'}, {13, 'D'}, {20, 'L'}};
    auto letter = kLetters.find(requestType);
    return letter != kLetters.end() && it->second.find(letter->second) != std::string::npos;
  }
  // A stand-in digest: "md5(" + clear + ")".
  std::string EncryptPassword(std::string_view clear) override { return "md5(" + std::string(clear) + ")"; }

  RStatusFigures StatusFigures() const override { return figures; }
  void GetListingCacheInfo(std::uint32_t& lookups, std::uint32_t& hits,
                           std::vector<RCacheInfoStruc>& slots) override {
    lookups = cacheLookups;
    hits = cacheHits;
    slots = cacheSlots;
  }
  void FlushListingCache() override {
    calls.push_back("FlushListingCache");
    cacheLookups = 1;
    cacheHits = 0;
    cacheSlots.clear();
  }
  std::string StartUpLogPath() const override { return startUpLog; }
  // Not MD5: the test sees which password and salt reached the hash.
  std::string HashPasswordMD5(std::string_view password, std::string_view salt) const override {
    return std::string(salt.substr(0, 2)) + "<" + std::string(password) + ">";
  }

  // A session on domainId as user (empty: not logged in), with details
  // that name it.
  FakeSession& AddSession(std::uint32_t number, std::int32_t domainId, std::string user) {
    FakeSession s;
    s.summary.SocketID = 100 + number;
    s.summary.SessionNumber = number;
    s.summary.DomainID = domainId;
    s.summary.UserName = user;
    s.details.SessionNumber = number;
    s.details.DomainID = domainId;
    s.details.UserName = std::move(user);
    sessions.push_back(std::move(s));
    return sessions.back();
  }
  FakeSession* Find(std::uint32_t number) {
    for (FakeSession& s : sessions) {
      if (s.summary.SessionNumber == number) return &s;
    }
    return nullptr;
  }
  void GetSessionList(std::vector<RClientStr>& list) override {
    list.clear();
    for (const FakeSession& s : sessions) list.push_back(s.summary);
  }
  bool GetSessionInfo(std::uint32_t number, RClientStr& out) override {
    const FakeSession* s = Find(number);
    if (s != nullptr) out = s->summary;
    return s != nullptr;
  }
  bool GetSessionDetails(std::uint32_t socketId, RClientInfoStr& out) override {
    for (const FakeSession& s : sessions) {
      if (s.summary.SocketID != socketId || endedBeforeDetails.count(socketId) != 0) continue;
      out = s.details;
      return true;
    }
    return false;
  }
  void EndSession(std::uint32_t socketId) override { calls.push_back("EndSession " + std::to_string(socketId)); }
  void KickSession(std::uint32_t number, const std::string& note) override {
    calls.push_back("KickSession " + std::to_string(number) + " " + note);
  }
  void SendMessageToSession(std::uint32_t number, const std::string& text) override {
    calls.push_back("Message " + std::to_string(number) + " " + text);
  }
  void SetSessionSpy(std::uint32_t number, bool on) override {
    calls.push_back("SetSessionSpy " + std::to_string(number) + (on ? " on" : " off"));
    if (FakeSession* s = Find(number)) s->spied = on;
  }
  void GetSessionSpyLog(std::uint32_t number, std::vector<std::string>& lines,
                        std::vector<XferStruc>& transfers) override {
    if (const FakeSession* s = Find(number)) {
      lines.insert(lines.end(), s->spyLines.begin(), s->spyLines.end());
      transfers.insert(transfers.end(), s->transfers.begin(), s->transfers.end());
    }
  }
  void GetBanInfo(std::vector<BanInfoStr>& list) override { list = bans; }

  RRunState state;
  std::vector<std::string> calls;
  std::function<void(std::int32_t)> onDomainChange;
  std::map<std::int32_t, bool> online;
  RStatusFigures figures;
  std::uint32_t cacheLookups = 1;
  std::uint32_t cacheHits = 0;
  std::vector<RCacheInfoStruc> cacheSlots;
  std::string startUpLog;
  std::vector<FakeSession> sessions;  // in control-socket order
  std::set<std::uint32_t> endedBeforeDetails;  // listed, but gone when asked for details
  std::vector<BanInfoStr> bans;
  std::map<std::string, std::string> rights;
  std::vector<std::string> questions;
};

class RecordingOutput final : public RAdminOutput {
 public:
  void SendLines(const std::vector<std::string>& lines) override { pushes.push_back(lines); }
  void SendReply(const std::vector<std::string>& lines, std::uint64_t) override { replies.push_back(lines); }
  std::vector<std::vector<std::string>> pushes;
  std::vector<std::vector<std::string>> replies;  // of requests that waited
};

inline RAdminCaller Caller(MaintenanceLevel level, std::int32_t domainId = 0, std::string user = "ADMIN") {
  return {level, domainId, std::move(user), {}};
}

// A hub over a settings file with three domains (IDs 1, 2 and 4), a fake
// server and an administration session made on demand.
class AdminTest : public HubTest {
 protected:
  void SetUp() override {
    HubTest::SetUp();
    Put(kThreeDomains);
    Hub();
  }
  void TearDown() override {
    client_.reset();
    HubTest::TearDown();
  }
  RManagerClient& Client(RAdminCaller caller) {
    client_.reset();
    output_.pushes.clear();
    client_ = std::make_unique<RManagerClient>(*hub_, server_, output_, std::move(caller));
    return *client_;
  }
  // The reply, also of a request that waits for the judge worker or the
  // domain's roster (read whole in tests).
  std::vector<std::string> Ask(RAdminCaller caller, std::vector<std::string> request) {
    output_.replies.clear();
    std::vector<std::string> reply = Client(std::move(caller)).ProcessCommand(std::move(request));
    if (!reply.empty()) return reply;
    if (!plat::PumpUntilForTesting([&] { return !output_.replies.empty(); })) return {};
    return output_.replies.front();
  }
  // The request key naming the local administration domain's port.
  std::string LocalPortKey() {
    int port = 0;
    hub_->GetLocalSetupPort(port);
    return "PortNo=" + std::to_string(port);
  }

  // The settings file names another local administration port; the hub
  // takes it up at its next load.
  void SetLocalSetupPortInFile(int port) {
    ASSERT_TRUE(RIniFile(path_).Write("GLOBAL", "LocalSetupPortNo", std::to_string(port)));
  }

  FakeServerControl server_;
  RecordingOutput output_;
  std::unique_ptr<RManagerClient> client_;
};
