/*
 * Puts an RODBCStore behind the RAccountStore interface by passing each call on to it. Reads of
 * lists, users and groups return nothing; a failed one sets a flag that stays set through later
 * successes until TakeReadFailure collects it. A caller therefore does a run of reads first and
 * asks once at the end.
 */
#include "server/settings/account_store.h"

#include <utility>

#include "server/settings/odbc_store.h"

// The stored name can differ from the enumerator, as SKEYState does. A value outside the enum
// gives an empty view.
std::string_view RAccountStore::StoredName(UserValue which) {
  switch (which) {
    case UserValue::Password: return "Password";
    case UserValue::Ratios: return "Ratios";
    case UserValue::DiskQuota: return "DiskQuota";
    case UserValue::SKEYState: return "SKEYValues";
  }
  return {};
}

namespace {

// The ODBC store answers a domain that is not connected like one without
// accounts, so a move reads nothing from it and writes nothing into it.
class OdbcAccountStore final : public RAccountStore {
 public:
  // Holds a reference only, so the backend must outlive this object.
  explicit OdbcAccountStore(RODBCStore& b) : b_(b) {}
  void ReadUserList(std::vector<std::string>& n, std::vector<bool>& e, int id) const override {
    Mark(b_.LoadUserList(n, e, id));
  }
  void ReadGroupList(std::vector<std::string>& n, int id) const override { Mark(b_.LoadGroupList(n, id)); }
  bool UserExists(std::string_view n, int id) const override { return b_.ExistUser(n, id); }
  bool GroupExists(std::string_view n, int id) const override { return b_.ExistGroup(n, id); }
  void ReadUser(RUserSettings& o, std::string_view n, int id) const override {
    // Empties the lists before the load, so that an object used for an earlier account does not
    // keep that account's entries if this load fails.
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
      // These two are not written singly here: false tells the caller that nothing was stored.
      case UserValue::Ratios:
      case UserValue::DiskQuota: return false;
    }
    return false;
  }
  bool SetUserEnable(bool on, std::string_view n, int id) const override { return b_.SetUserEnable(on, n, id); }
  bool SetUserBlockIP(std::string_view a, std::string_view n, int id) const override {
    return b_.SetUserBlockIP(a, n, id);
  }
  // Returns the flag and clears it in one step. After one failed read and two good ones the first
  // call gives true, the next false.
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
  // Mutable because the read methods that set it are const.
  mutable bool readFailed_ = false;
};

}  // namespace

// The caller owns the returned adapter, not the backend behind it.
std::unique_ptr<RAccountStore> MakeAccountStore(RODBCStore& backend) {
  return std::make_unique<OdbcAccountStore>(backend);
}
