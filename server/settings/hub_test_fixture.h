// Test support: a settings hub over a fixture settings file and a registry
// file in the same temporary folder, with a clock the test sets.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake_clock.h"
#include "platform/registry.h"
#include "server/settings/admin_client.h"
#include "server/settings/ini_test_fixture.h"
#include "server/settings/setup_manager.h"

inline constexpr std::int64_t kNow = 1700000000;

// Three settings-file domains (IDs 1, 2 and 4) in a fixture settings file;
// extra lines go at the ends of [Domain1] and [Domain4].
inline std::string ThreeDomains(const std::string& domain1 = "", const std::string& domain4 = "") {
  return "[DOMAINS]\n"
         "Domain1=0.0.0.0||2121|Second|2|0|0\n"
         "Domain2=10.0.0.1||21|Third|4|0|0\n"
         "Domain3=0.0.0.0||21|First|1|0|0\n"
         "[Domain1]\nUser1=bob|1|0\nUser2=old|1|1000\nGroup1=staff\n" +
         domain1 +
         "[USER=bob|1]\nPassword=pw\nRatios=BytesPerSession|1|3|0.0\nDiskQuota=1|1048576|0\n"
         "[USER=old|1]\nPassword=x\nExpire=1000\n"
         "[GROUP=staff|1]\nAccess1=C:\\srv|RL\n"
         "[Domain2]\nCacheTTL=5\nDynDNSEnable=1\nDynIPName=home.example\n"
         "[Domain4]\nLogging=1\nLogfile=/tmp/%i-%D.log\nLogFileRotation=Dayly\n" +
         domain4;
}
inline const std::string kThreeDomains = ThreeDomains();

// A domain entry that StoreDomain stores under a new ID.
inline RDomainInfo NewDomainEntry(const std::string& ip, int port, const std::string& name, StorageKind kind) {
  RDomainInfo d;
  d.IP = ip;
  d.PortNo = port;
  d.Name = name;
  d.Kind = kind;
  d.DomainID = -1;
  return d;
}

// An administration session that takes nothing; tests override what they
// watch.
class QuietAdminClient : public RAdminClient {
 public:
  void Update(std::int64_t) override {}
  void AddVirtLogLine(const char*, int) override {}
  void SendSpyLog(int, const std::vector<std::string>&, int) override {}
  void SendSpyFile(int, const XferStruc&) override {}
  bool SpiesOn(int) const override { return false; }
  void SendDomainStat(int) override {}
  bool SendSysopMessage(const MsgStruc&) override { return false; }
};

class HubTest : public IniFileTest {
 protected:
  void SetUp() override {
    IniFileTest::SetUp();
    ::unsetenv("VELTO_REGISTRY");
    plat::SetRegistryFile(dir_ + "/VeltoRegistry.dat");
  }
  void TearDown() override {
    hub_.reset();
    plat::SetRegistryFile("");
    IniFileTest::TearDown();
  }
  RSetupManager& Hub(RDynamicIpResolver::Lookup resolve = nullptr) {
    RSetupManager::Options options;
    options.now = [this] { return now_; };
    options.resolve = std::move(resolve);
    options.makeOdbcStore = odbcStore_;
    options.writeInBackground = background_;
    options.rosterInSlices = slices_;
    hub_.reset();
    hub_ = std::make_unique<RSetupManager>(path_, plat::HWND{}, options);
    hub_->hooks().FlushSecurityCache = [this] { ++securityFlushes_; };
    hub_->hooks().FlushListingCache = [this] { ++listingFlushes_; };
    hub_->hooks().SettingsChanged = [this] { ++settingsChanges_; };
    hub_->LoadAll();
    return *hub_;
  }
  std::string Ids() {
    std::string out;
    for (const RDomainInfo& d : hub_->DomainListCopy()) {
      out += std::to_string(d.DomainID) + "@" + d.IP + ":" + std::to_string(d.PortNo) + " ";
    }
    return out;
  }
  RDomainInfo Info(int id) {
    RDomainInfo d;
    EXPECT_TRUE(hub_->GetDomainInfo(d, id)) << id;
    return d;
  }
  static RUserSettings User(const std::string& name) {
    RUserSettings u;
    RSetupManager::InitUserRecord(u);
    u.Name = name;
    u.Password = "secret";
    return u;
  }

  plat::ScopedFakeClock timerClock_;  // the hub's tick never fires on its own
  std::int64_t now_ = kNow;
  int securityFlushes_ = 0;
  int listingFlushes_ = 0;
  int settingsChanges_ = 0;  // notifications of the hub
  RSetupManager::OdbcStoreFactory odbcStore_;  // none: ODBC domains stay offline
  bool background_ = false;  // the hub writes the settings file on a thread of its own
  bool slices_ = false;      // the hub builds each domain's reach a slice at a time
  std::unique_ptr<RSetupManager> hub_;
};
