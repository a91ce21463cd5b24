// Test support: a fake server control that records what the commands ask
// of the server, an output that records pushed lines, and a fixture with a
// real settings hub over a temporary settings file.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/admin/manager_client.h"
#include "server/admin/server_control.h"
#include "server/settings/hub_test_fixture.h"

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

  RRunState state;
  std::vector<std::string> calls;
  std::function<void(std::int32_t)> onDomainChange;
  std::map<std::int32_t, bool> online;
};

class RecordingOutput final : public RAdminOutput {
 public:
  void SendLines(const std::vector<std::string>& lines) override { pushes.push_back(lines); }
  std::vector<std::vector<std::string>> pushes;
};

inline RAdminCaller Caller(MaintenanceLevel level, std::int32_t domainId = 0, std::string user = "ADMIN") {
  return {level, domainId, std::move(user)};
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
  std::vector<std::string> Ask(RAdminCaller caller, std::vector<std::string> request) {
    return Client(std::move(caller)).ProcessCommand(std::move(request));
  }

  FakeServerControl server_;
  RecordingOutput output_;
  std::unique_ptr<RManagerClient> client_;
};
