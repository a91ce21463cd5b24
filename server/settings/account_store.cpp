#include "server/settings/account_store.h"

#include <utility>

#include "server/settings/ini_accounts.h"
#include "server/settings/odbc_store.h"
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

// The ODBC store answers a domain that is not connected like one without
// accounts, so a move reads nothing from it and writes nothing into it.
class OdbcAccountStore final : public RAccountStore {
 public:
  explicit OdbcAccountStore(RODBCStore& b) : b_(b) {}
  void ReadUserList(std::vector<std::string>& n, std::vector<bool>& e, int id) const override {
    Mark(b_.LoadUserList(n, e, id));
  }
  void ReadGroupList(std::vector<std::string>& n, int id) const override { Mark(b_.LoadGroupList(n, id)); }
  bool UserExists(std::string_view n, int id) const override { return b_.ExistUser(n, id); }
  bool GroupExists(std::string_view n, int id) const override { return b_.ExistGroup(n, id); }
  void ReadUser(RUserSettings& o, std::string_view n, int id) const override {
    ClearLists(o);
    Mark(b_.LoadUserSettings(o, n, id));
  }
  void ReadUserGroups(std::vector<std::string>& o, int id, std::string_view n) const override {
    b_.GetUserGroupList(o, id, n);
  }
  void ReadGroup(RGroupSettings& o, std::string_view n, int id) const override {
    o.Access.clear();
    o.IPAccess.clear();
    o.Note.clear();
    Mark(b_.LoadGroupSettings(o, n, id));
  }
  bool WriteUser(const RUserSettings& in, std::string_view old, bool isNew, int id) const override {
    return b_.SaveUserSettings(in, old, isNew, id);
  }
  bool WriteGroup(const RGroupSettings& in, std::string_view old, bool isNew, int id) const override {
    return b_.SaveGroupSettings(in, old, isNew, id);
  }
  bool DeleteUser(std::string_view n, int id) const override { return b_.DeleteUser(n, id); }
  bool DeleteGroup(std::string_view n, int id) const override { return b_.DeleteGroup(n, id); }
  bool SetUserValue(UserValue which, std::string_view v, std::string_view n, int id) const override {
    switch (which) {
      case UserValue::Password: return b_.SetUserPassword(v, n, id);
      case UserValue::SKEYState: return b_.SetUserSKEYState(v, n, id);
      case UserValue::Ratios:
      case UserValue::DiskQuota: return false;
    }
    return false;
  }
  bool SetUserEnable(bool on, std::string_view n, int id) const override { return b_.SetUserEnable(on, n, id); }
  bool SetUserBlockIP(std::string_view a, std::string_view n, int id) const override {
    return b_.SetUserBlockIP(a, n, id);
  }
  bool TakeReadFailure() const override { return std::exchange(readFailed_, false); }

 private:
  // A listed account or group that cannot be read, like a list that
  // cannot, is a failure here: the move must not take it for empty.
  void Mark(bool read) const { readFailed_ = readFailed_ || !read; }
  static void ClearLists(RUserSettings& u) {
    u.Access.clear();
    u.IPAccess.clear();
    u.Group.clear();
    u.Note.clear();
  }
  RODBCStore& b_;
  mutable bool readFailed_ = false;
};

}  // namespace

std::unique_ptr<RAccountStore> MakeAccountStore(const RIniAccounts& backend) {
  return std::make_unique<IniAccountStore>(backend);
}

std::unique_ptr<RAccountStore> MakeAccountStore(const RRegAccounts& backend) {
  return std::make_unique<RegAccountStore>(backend);
}

std::unique_ptr<RAccountStore> MakeAccountStore(RODBCStore& backend) {
  return std::make_unique<OdbcAccountStore>(backend);
}
