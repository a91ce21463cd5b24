// Test support for the account and group commands: a real hub over a
// temporary settings file, run once with the domain under test kept in the
// settings file (ID 1 on 0.0.0.0:21) and once in the registry store (ID 3
// on 0.0.0.0:2200). Another domain (ID 2 on 10.0.0.1:21) stands for "not
// the administrator's own", and the local administration domain (ID 0)
// keeps no accounts of its own.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "server/admin/admin_test_support.h"
#include "server/settings/domain_settings.h"
#include "server/settings/setup_manager.h"

using Lines = std::vector<std::string>;
using L = MaintenanceLevel;

class AccountCommandsTest : public AdminTest, public ::testing::WithParamInterface<StorageKind> {
 protected:
  static constexpr std::int32_t kOtherDomain = 2;

  void SetUp() override {
    HubTest::SetUp();
    Put("[DOMAINS]\nDomain1=0.0.0.0||21|Files|1|0|0\nDomain2=10.0.0.1||21|Other|2|0|0\n"
        "[Domain1]\nEncryptPasswords=FALSE\n[Domain2]\n");
    Hub();
    if (GetParam() == StorageKind::Registry) {
      RDomainInfo reg = NewDomainEntry("0.0.0.0", 2200, "Reg", StorageKind::Registry);
      ASSERT_TRUE(hub_->StoreDomain(reg));
      id_ = reg.DomainID;
      port_ = 2200;
    }
    SetEncrypt(false);
  }

  // The command, the domain's keys, then pairs.
  Lines Request(const std::string& command, std::initializer_list<std::string> pairs = {}) const {
    Lines lines{command, "IP=0.0.0.0", "PortNo=" + std::to_string(port_)};
    lines.insert(lines.end(), pairs.begin(), pairs.end());
    return lines;
  }
  Lines As(const RAdminCaller& caller, const std::string& command, std::initializer_list<std::string> pairs = {}) {
    return Ask(caller, Request(command, pairs));
  }

  static RAdminCaller System() { return Caller(L::System, 0, "root"); }
  static RAdminCaller ReadOnly() { return Caller(L::ReadOnly, 0, "ro"); }
  RAdminCaller Admin(L level, const std::string& name) const {
    RAdminCaller caller = Caller(level, id_, name);
    caller.localAddress = "127.0.0.1";
    return caller;
  }

  void SetEncrypt(bool on) {
    RDomainSettings settings;
    ASSERT_TRUE(hub_->LoadDomainSettings(settings, id_));
    settings.EncryptPasswords = on;
    ASSERT_TRUE(hub_->SaveDomainSettings(settings, "0.0.0.0", port_));
  }

  // Stored straight through the hub, bypassing the commands.
  RUserSettings& AddUser(const std::string& name, L level = L::None, std::vector<std::string> groups = {},
                         std::vector<std::string> access = {}) {
    RUserSettings user = User(name);
    user.Maintenance = level;
    user.Group = std::move(groups);
    user.Access = std::move(access);
    user.HomeDir = "/srv/" + name;
    EXPECT_TRUE(hub_->SaveUser(user, "", id_)) << name;
    added_ = user;
    return added_;
  }
  void AddGroup(const std::string& name, std::vector<std::string> access = {}, std::vector<std::string> ip = {},
                std::vector<std::string> note = {}) {
    RGroupSettings group;
    group.Name = name;
    group.Access = std::move(access);
    group.IPAccess = std::move(ip);
    group.Note = std::move(note);
    EXPECT_TRUE(hub_->SaveGroup(group, "", id_)) << name;
  }

  bool HasUser(const std::string& name) {
    RUserSettings user;
    return hub_->LookupAccount(&user, nullptr, name, id_);
  }
  bool HasGroup(const std::string& name) {
    RGroupSettings group;
    return hub_->LookupAccount(nullptr, &group, name, id_);
  }
  RUserSettings StoredUser(const std::string& name) {
    RUserSettings user;
    EXPECT_TRUE(hub_->LookupAccount(&user, nullptr, name, id_)) << name;
    user.CacheStamp = 0;
    return user;
  }
  RGroupSettings StoredGroup(const std::string& name) {
    RGroupSettings group;
    EXPECT_TRUE(hub_->LookupAccount(nullptr, &group, name, id_)) << name;
    group.CacheStamp = 0;
    return group;
  }
  std::vector<std::string> UserNames() {
    std::vector<std::string> names;
    std::vector<bool> enabled;
    hub_->GetUserList(names, enabled, id_);
    return names;
  }
  std::vector<std::string> GroupNames() {
    std::vector<std::string> names;
    hub_->GetGroupList(names, id_);
    return names;
  }
  // Whole requests, each with the first line of its answer.
  struct Exchange {
    RAdminCaller caller;
    Lines request;
    std::string answer;
  };
  void ExpectFirstLines(const std::vector<Exchange>& exchanges) {
    for (const Exchange& e : exchanges) {
      SCOPED_TRACE(e.request.back());
      EXPECT_EQ(Ask(e.caller, e.request).front(), e.answer);
    }
  }

  // A new hub over the same files: what the store holds, not the cache.
  void Reload() {
    client_.reset();
    Hub();
  }

  std::int32_t id_ = 1;
  int port_ = 21;
  RUserSettings added_;
};

inline std::string StoreName(const ::testing::TestParamInfo<StorageKind>& info) {
  return info.param == StorageKind::Registry ? "Registry" : "SettingsFile";
}

#define INSTANTIATE_FOR_BOTH_STORES(suite)                                                                  \
  INSTANTIATE_TEST_SUITE_P(Stores, suite, ::testing::Values(StorageKind::IniFile, StorageKind::Registry), \
                           StoreName)
