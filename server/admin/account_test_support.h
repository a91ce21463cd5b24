// Test support for the account and group commands: a real hub over a
// temporary settings file, run once with the domain under test kept in the
// settings file (ID 1 on 0.0.0.0:21) and once in the registry store (ID 3
// on 0.0.0.0:2200). Another domain (ID 2 on 10.0.0.1:21) stands for "not
// the administrator's own", and the local administration domain (ID 0)
// keeps no accounts of its own. A third run keeps the domain under test in a
// SQLite database (ID 3 on 0.0.0.0:2300) through the real ODBC store. The
// drive C: is the test's temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/scoped_drive_table.h"
#include "server/admin/admin_test_support.h"
#include "server/odbc/odbc_manager.h"
#include "server/odbc/odbc_test_fixture.h"
#include "server/settings/domain_settings.h"
#include "server/settings/setup_manager.h"

using Lines = std::vector<std::string>;
using L = MaintenanceLevel;

class AccountCommandsTest : public AdminTest, public ::testing::WithParamInterface<StorageKind> {
 protected:
  static constexpr std::int32_t kOtherDomain = 2;

  void SetUp() override {
    HubTest::SetUp();
    drives_.emplace("C=" + dir_);
    std::string domains = "[DOMAINS]\nDomain1=0.0.0.0||21|Files|1|0|0\nDomain2=10.0.0.1||21|Other|2|0|0\n";
    std::string sections = "[Domain1]\nEncryptPasswords=FALSE\n[Domain2]\n";
    if (GetParam() == StorageKind::Odbc) {
      odbc_test::RequireDatabase(odbc_test::Db::kSqlite);
      if (IsSkipped() || HasFatalFailure()) return;
      odbc_test::FreshSchema(odbc_test::Db::kSqlite);
      domains += "Domain3=0.0.0.0||2300|Data|3|0|1\n";
      sections += std::string("[Domain3]\nODBCSource=") + odbc_test::DataSources::kSqliteSource +
                  "||\nODBCTables=" + kOdbcTables + "\nODBCColumns=" + kOdbcColumns + "\n";
      odbcStore_ = [this](RODBCStoreHost& host) {
        return std::make_unique<RODBCManager>(host, [this] { return now_; });
      };
      id_ = 3;
      port_ = 2300;
    }
    Put(domains + sections);
    Hub();
    if (GetParam() == StorageKind::Odbc) {
      ASSERT_TRUE(Info(id_).Online) << "the ODBC domain did not come online";
    }
    if (GetParam() == StorageKind::Registry) {
      RDomainInfo reg = NewDomainEntry("0.0.0.0", 2200, "Reg", StorageKind::Registry);
      ASSERT_TRUE(hub_->StoreDomain(reg));
      id_ = reg.DomainID;
      port_ = 2200;
    }
    SetEncrypt(false);
  }

  void TearDown() override {
    AdminTest::TearDown();
    drives_.reset();
  }

  static std::vector<std::string> NoteLines(const std::vector<std::string>& notes) {
    std::vector<std::string> lines;
    for (const std::string& note : notes) lines.push_back("200-Note=" + note);
    return lines;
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

  static constexpr char kOdbcTables[] = "ftp_users|ftp_groups|ftp_user_dirs|ftp_group_dirs|ftp_user_ips|ftp_group_ips";
  static constexpr char kOdbcColumns[] =
      "name|password|skey|home_dir|login_message|access_rule|disabled|need_secure|lock_home|hide_hidden|"
      "always_login|change_password|quota_enabled|max_logins_per_ip|speed_up|speed_down|max_logins|idle_timeout|"
      "session_timeout|ratio_up|ratio_down|ratio_credit|quota_used|quota_max|expires|admin_level|password_type|"
      "ratio_type|member_groups|notes|rule_index";

  std::int32_t id_ = 1;
  int port_ = 21;
  RUserSettings added_;
  std::optional<plat::ScopedDriveTable> drives_;
};

inline std::string StoreName(const ::testing::TestParamInfo<StorageKind>& info) {
  switch (info.param) {
    case StorageKind::Registry: return "Registry";
    case StorageKind::Odbc: return "Odbc";
    default: return "SettingsFile";
  }
}

// The settings file, the registry store and an ODBC data source.
#define INSTANTIATE_FOR_EVERY_STORE(suite)                                                                  \
  INSTANTIATE_TEST_SUITE_P(Stores, suite,                                                                   \
                           ::testing::Values(StorageKind::IniFile, StorageKind::Registry, StorageKind::Odbc), \
                           StoreName)
