#include "server/settings/account_store.h"

#include "server/settings/ini_accounts.h"
#include "server/settings/reg_accounts.h"

namespace {

class IniAccountStore final : public RAccountStore {
 public:
  explicit IniAccountStore(const RIniAccounts& b) : b_(b) {}
  void ReadUserList(std::vector<std::string>& n, std::vector<bool>& e, int id) const override {
    b_.IniReadUserList(n, e, id);
  }
  void ReadGroupList(std::vector<std::string>& n, int id) const override { b_.IniReadGroupList(n, id); }
  bool UserExists(std::string_view n, int id) const override { return b_.IniUserExists(n, id); }
  bool GroupExists(std::string_view n, int id) const override { return b_.IniGroupExists(n, id); }
  void ReadUser(RUserSettings& o, std::string_view n, int id) const override { b_.IniReadUser(o, n, id); }
  void ReadUserGroups(std::vector<std::string>& o, int id, std::string_view n) const override {
    b_.IniReadUserGroups(o, id, n);
  }
  void ReadGroup(RGroupSettings& o, std::string_view n, int id) const override { b_.IniReadGroup(o, n, id); }
  bool WriteUser(const RUserSettings& in, std::string_view old, bool isNew, int id) const override {
    return b_.IniWriteUser(in, old, isNew, id);
  }
  bool WriteGroup(const RGroupSettings& in, std::string_view old, bool isNew, int id) const override {
    return b_.IniWriteGroup(in, old, isNew, id);
  }
  bool DeleteUser(std::string_view n, int id) const override { return b_.IniDeleteUser(n, id); }
  bool DeleteGroup(std::string_view n, int id) const override { return b_.IniDeleteGroup(n, id); }
  bool SetUserValue(UserValue which, std::string_view v, std::string_view n, int id) const override {
    switch (which) {
      case UserValue::Password: return b_.IniSetUserPassword(v, n, id);
      case UserValue::Ratios: return b_.IniSetUserRatios(v, n, id);
      case UserValue::DiskQuota: return b_.IniSetUserDiskQuota(v, n, id);
      case UserValue::SKEYState: return b_.IniSetUserSKEYState(v, n, id);
    }
    return false;
  }
  bool SetUserEnable(bool on, std::string_view n, int id) const override { return b_.IniSetUserEnable(on, n, id); }
  bool SetUserBlockIP(std::string_view a, std::string_view n, int id) const override {
    return b_.IniSetUserBlockIP(a, n, id);
  }

 private:
  const RIniAccounts& b_;
};

class RegAccountStore final : public RAccountStore {
 public:
  explicit RegAccountStore(const RRegAccounts& b) : b_(b) {}
  void ReadUserList(std::vector<std::string>& n, std::vector<bool>& e, int id) const override {
    b_.RegReadUserList(n, e, id);
  }
  void ReadGroupList(std::vector<std::string>& n, int id) const override { b_.RegReadGroupList(n, id); }
  bool UserExists(std::string_view n, int id) const override { return b_.RegUserExists(n, id); }
  bool GroupExists(std::string_view n, int id) const override { return b_.RegGroupExists(n, id); }
  void ReadUser(RUserSettings& o, std::string_view n, int id) const override { b_.RegReadUser(o, n, id); }
  void ReadUserGroups(std::vector<std::string>& o, int id, std::string_view n) const override {
    b_.RegReadUserGroups(o, id, n);
  }
  void ReadGroup(RGroupSettings& o, std::string_view n, int id) const override { b_.RegReadGroup(o, n, id); }
  bool WriteUser(const RUserSettings& in, std::string_view old, bool isNew, int id) const override {
    return b_.RegWriteUser(in, old, isNew, id);
  }
  bool WriteGroup(const RGroupSettings& in, std::string_view old, bool isNew, int id) const override {
    return b_.RegWriteGroup(in, old, isNew, id);
  }
  bool DeleteUser(std::string_view n, int id) const override { return b_.RegDeleteUser(n, id); }
  bool DeleteGroup(std::string_view n, int id) const override { return b_.RegDeleteGroup(n, id); }
  bool SetUserValue(UserValue which, std::string_view v, std::string_view n, int id) const override {
    switch (which) {
      case UserValue::Password: return b_.RegSetUserPassword(v, n, id);
      case UserValue::Ratios: return b_.RegSetUserRatios(v, n, id);
      case UserValue::DiskQuota: return b_.RegSetUserDiskQuota(v, n, id);
      case UserValue::SKEYState: return b_.RegSetUserSKEYState(v, n, id);
    }
    return false;
  }
  bool SetUserEnable(bool on, std::string_view n, int id) const override { return b_.RegSetUserEnable(on, n, id); }
  bool SetUserBlockIP(std::string_view a, std::string_view n, int id) const override {
    return b_.RegSetUserBlockIP(a, n, id);
  }

 private:
  const RRegAccounts& b_;
};

}  // namespace

std::unique_ptr<RAccountStore> MakeAccountStore(const RIniAccounts& backend) {
  return std::make_unique<IniAccountStore>(backend);
}

std::unique_ptr<RAccountStore> MakeAccountStore(const RRegAccounts& backend) {
  return std::make_unique<RegAccountStore>(backend);
}
