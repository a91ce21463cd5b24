// Test support: a settings cache in a temporary program folder, with a
// fake service manager, a fixed clock and the window of scripted_server.h,
// which routes finished blocks into the cache and records the messages the
// cache posts. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "admin/client/domain_payload.h"
#include "admin/client/local_server.h"
#include "admin/client/scripted_server.h"
#include "admin/client/server_list.h"
#include "admin/client/setup_cache.h"
#include "platform/named_event.h"
#include "platform/service_host.h"
#include "platform/shared_memory.h"
#include "server/runtime/daemon_names.h"
#include "server/runtime/perf_count_block.h"

namespace admin_test {

class FakeServices : public RServiceManager {
 public:
  bool IsInstalled(const std::string& name) override { return installed.count(name) != 0; }
  bool Install(const plat::ServiceDefinition& s, plat::InstallReport*, plat::ClashChoice) override {
    calls.push_back("install " + s.name + " " + s.binaryPath + " as " + s.account);
    installed.insert(s.name);
    return true;
  }
  bool Remove(const std::string& name) override {
    calls.push_back("remove " + name);
    return installed.erase(name) != 0;
  }
  bool Start(const std::string& name, std::string* why) override {
    calls.push_back("start " + name);
    if (onStart) onStart();
    if (refuseStart.empty()) return true;
    *why = refuseStart;
    return false;
  }
  bool Stop(const std::string& name) override {
    calls.push_back("stop " + name);
    return true;
  }
  std::vector<plat::ClashingFile> Clashes(const plat::ServiceDefinition&) override { return {}; }
  std::set<std::string> installed;
  std::vector<std::string> calls;
  std::string refuseStart;  // when set, every start fails with this word
  std::function<void()> onStart;  // runs at each start, before its answer
};

// The machine as the install sees it where systemd does not run: the unit
// goes to the system's unit folder (here a folder of the test's), the
// account is found (account: never root), and the server's
// files are moved into the state folder for real; enabling is not tried.
class StagedHost : public plat::ServiceHost {
 public:
  StagedHost(std::filesystem::path units, std::string state, plat::AccountIds account)
      : units_(std::move(units)), state_(std::move(state)), account_(std::move(account)) {
    std::filesystem::create_directories(units_);
  }
  std::string UnitFolder() override { return units_.string(); }
  bool IsSystemUnitFolder() override { return true; }
  bool WriteUnit(const std::string& path, const std::string& text) override {
    std::ofstream(path) << text;
    return true;
  }
  bool Systemctl(const std::vector<std::string>&) override { return false; }
  bool SystemdRuns() override { return false; }
  bool FindAccount(const std::string&, plat::AccountIds* ids) override {
    *ids = account_;
    return true;
  }
  bool MakeAccount(const std::string&, const std::string&, std::string*) override { return false; }
  Reclaim ReclaimFolder(const std::string&, const plat::AccountIds&, std::string*) override { return Reclaim::kKept; }
  Handover MoveFile(const std::string& from, const std::string& to, const std::string& rootsAside,
                    const plat::AccountIds& account, std::string* error) override {
    return plat::SystemServiceHost().MoveFile(from, to, rootsAside, account, error);
  }
  std::vector<std::string> OwnedNames(const std::string&, const plat::AccountIds&) override { return {}; }
  std::vector<std::string> OthersNames(const std::string&, const plat::AccountIds&) override { return {}; }
  // The state folder only: the log folder is not the test's to make.
  bool MakeAccountFolder(const std::string& folder, const plat::AccountIds& account, std::string*) override {
    if (folder != state_) return true;
    return (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) &&
           ::chown(folder.c_str(), account.uid, account.gid) == 0;
  }

 private:
  const std::filesystem::path units_;
  const std::string state_;
  const plat::AccountIds account_;
};

// FakeServices whose install is the real one on a StagedHost.
class StagedServices : public FakeServices {
 public:
  StagedServices(std::filesystem::path units, std::string state, plat::AccountIds account)
      : host_(std::move(units), std::move(state), account) {}
  bool Install(const plat::ServiceDefinition& s, plat::InstallReport* report, plat::ClashChoice choice) override {
    return FakeServices::Install(s, report, choice) && plat::InstallService(s, host_, report, choice);
  }
  std::vector<plat::ClashingFile> Clashes(const plat::ServiceDefinition& s) override {
    return plat::ServiceClashes(s, host_);
  }

 private:
  StagedHost host_;
};

// A running local server as the other programs see it: the test holds the
// server's event and its performance block, with the offline flag given.
// Meant for a runtime folder of the test's own (VELTO_RUNTIME_DIR).
struct StandInServer {
  explicit StandInServer(bool offline) {
    plat::NamedEvent::CreateResult result;
    int error = 0;
    event = plat::NamedEvent::CreateEvent(kDaemonEventName, &result, &error);
    EXPECT_EQ(result, plat::NamedEvent::CreateResult::kCreated);
    block = plat::SharedMemory::CreateFileMapping(PerfBlockName(plat::RuntimeDirectory()), sizeof(RPerfCountBlock));
    EXPECT_NE(block, nullptr);
    SetOffline(offline);
  }
  void SetOffline(bool offline) {
    const std::uint32_t flag = offline ? 1 : 0;
    if (block) std::memcpy(static_cast<char*>(block->data()) + offsetof(RPerfCountBlock, serverOffline), &flag, 4);
  }
  std::unique_ptr<plat::NamedEvent> event;
  std::unique_ptr<plat::SharedMemory> block;
};

struct Posted {
  plat::UINT message;
  plat::WPARAM w;
  plat::LPARAM l;
  bool operator==(const Posted&) const = default;
};

class CacheFixture : public AdminWindowFixture {
 protected:
  static constexpr std::int64_t kNow = 1'800'000'000;

  void SetUp() override {
    AdminWindowFixture::SetUp();
    folder_ = std::filesystem::temp_directory_path() /
              ("admin-client-cache-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    local_ = std::make_unique<RLocalServer>(folder_.string() + "/", services_);
    cache_ = std::make_unique<RSetupCache>(window_, Ini(), *local_);
    cache_->SetClock([this] { return now_; });
    root_ = cache_->AddNode(0, kNodeServersRoot, "", false);
  }
  void TearDown() override {
    cache_.reset();
    AdminWindowFixture::TearDown();
    std::filesystem::remove_all(folder_);
  }
  void OnReply(std::unique_ptr<FTPCommandBlock> block) override {
    if (cache_) cache_->RouteReply(std::move(block));
  }
  plat::LRESULT OnOther(plat::HWND h, plat::UINT m, plat::WPARAM w, plat::LPARAM l) override {
    if (m >= kMsgPayloadReady && m <= kMsgRepaintTree) {
      posted_.push_back({m, w, l});
      return 0;
    }
    return AdminWindowFixture::OnOther(h, m, w, l);
  }

  std::string Ini() const { return (folder_ / "VeltoAdmin.ini").string(); }

  // A remote server node whose entry points at the scripted server.
  std::int32_t ScriptedServerNode(const std::string& name = "Scripted") {
    RServerEntry e;
    e.host = "127.0.0.1";
    e.user = "admin";
    e.password = "secret";
    e.useSSL = false;
    e.port = server_->port();
    EXPECT_TRUE(SaveServer(Ini(), *local_, name, e));
    return cache_->AddNode(root_, kNodeServer, name, false);
  }
  // A block as the connection posts it.
  static std::unique_ptr<FTPCommandBlock> Reply(std::int32_t node, std::uint8_t type, int code,
                                                std::vector<std::string> lines, std::uint8_t expand = 0) {
    auto b = std::make_unique<FTPCommandBlock>();
    b->NodeID = node;
    b->Type = type;
    b->Code = code;
    b->Lines = std::move(lines);
    b->Expand = expand;
    return b;
  }
  void Route(std::unique_ptr<FTPCommandBlock> b) { cache_->RouteReply(std::move(b)); }
  // Runs what is queued and returns the messages the cache posted.
  std::vector<Posted> TakePosted() {
    Settle();
    std::vector<Posted> out;
    out.swap(posted_);
    return out;
  }
  // A server node with a domains node and one domain with its payload,
  // without any connection: enough for the parsers.
  std::int32_t DomainUnder(std::int32_t server, const std::string& ip = "10.0.0.5", std::int32_t port = 2121) {
    const std::int32_t domains = cache_->AddNode(server, kNodeDomains, "", false);
    const std::int32_t d = cache_->AddNode(domains, kNodeDomain, "Main", true);
    auto* p = cache_->tree().PayloadAs<RDomainPayload>(d, kNodeDomain);
    p->IP = ip;
    p->PortNo = port;
    return d;
  }
  std::int32_t Child(std::int32_t parent, std::uint8_t type) { return cache_->tree().FirstChildOfType(parent, type); }

  static inline int serial_ = 0;
  std::filesystem::path folder_;
  FakeServices services_;
  std::unique_ptr<RLocalServer> local_;
  std::unique_ptr<RSetupCache> cache_;
  std::int32_t root_ = 0;
  std::int64_t now_ = kNow;
  std::vector<Posted> posted_;
};

}  // namespace admin_test
