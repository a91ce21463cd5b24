#include "server/admin/user_setup_commands.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "server/admin/access_screening.h"
#include "server/admin/account_frame.h"
#include "server/admin/admin_error.h"
#include "server/admin/admin_reply.h"
#include "server/admin/admin_request.h"
#include "server/admin/delegation_check.h"
#include "server/admin/manager_client.h"
#include "server/admin/server_control.h"
#include "server/runtime/scrambled_value.h"
#include "server/settings/domain_settings.h"
#include "server/settings/ini_values.h"
#include "server/settings/setup_manager.h"

namespace {

using ini_values::EqualsNoCase;

// What the protocol shows for a password that it does not show.
constexpr std::string_view kEncryptedMark = "<<Encrypted>>";

// The account key set, one table per value form, each in reply order; the
// forms follow each other in this order too, between Password first and
// the group lines and EncryptPasswords last.
struct TextKey {
  const char* key;
  std::string RUserSettings::*field;
};
constexpr auto kTexts = std::to_array<TextKey>({
    {"HomeDir", &RUserSettings::HomeDir},
    {"LoginMesFile", &RUserSettings::LoginMesFile},
});

struct FlagKey {
  const char* key;
  bool RUserSettings::*field;
};
constexpr auto kFlags = std::to_array<FlagKey>({
    {"Disable", &RUserSettings::Disabled},
    {"NeedSecure", &RUserSettings::NeedSecure},
    {"RelPaths", &RUserSettings::RelPaths},
    {"HideHidden", &RUserSettings::HideHidden},
    {"AlwaysAllowLogin", &RUserSettings::AlwaysAllowLogin},
    {"ChangePassword", &RUserSettings::ChangePassword},
    {"QuotaEnable", &RUserSettings::QuotaOn},
});

struct Int32Key {
  const char* key;
  std::int32_t RUserSettings::*field;
};
constexpr auto kInt32s = std::to_array<Int32Key>({
    {"MaxUsersLoginPerIP", &RUserSettings::MaxUsersLoginPerIP},
    {"SpeedLimitUp", &RUserSettings::SpeedLimitUp},
    {"SpeedLimitDown", &RUserSettings::SpeedLimitDown},
    {"MaxNrUsers", &RUserSettings::MaxNrUsers},
    {"IdleTimeOut", &RUserSettings::TimeOut},
    {"SessionTimeOut", &RUserSettings::SessionTimeOut},
    {"RatioUp", &RUserSettings::RatioUp},
    {"RatioDown", &RUserSettings::RatioDown},
});

struct Int64Key {
  const char* key;
  std::int64_t RUserSettings::*field;
};
constexpr auto kInt64s = std::to_array<Int64Key>({
    {"QuotaCurrent", &RUserSettings::QuotaCurrent},
    {"QuotaMaximum", &RUserSettings::QuotaMaximum},
    {"Expire", &RUserSettings::Expire},
});

constexpr const char* kCreditKey = "RatiosCredit";

// Words by their stored number.
constexpr auto kLevelWords = std::to_array<std::string_view>({"None", "System", "Group", "Domain", "ReadOnly"});
constexpr auto kPasswordTypeWords = std::to_array<std::string_view>({"Regular", "OTP S/KEY MD4", "OTP S/KEY MD5"});
constexpr auto kRatioWords =
    std::to_array<std::string_view>({"None", "FilesPerSession", "BytesPerSession", "FilesOverall", "BytesOverall"});

struct ListKey {
  const char* key;
  std::vector<std::string> RUserSettings::*field;
};
constexpr const char* kGroupKey = "Group";
constexpr auto kLists = std::to_array<ListKey>({
    {"IPAccess", &RUserSettings::IPAccess},
    {"Access", &RUserSettings::Access},
    {kGroupKey, &RUserSettings::Group},
    {"Note", &RUserSettings::Note},
});

template <std::size_t N>
std::optional<std::size_t> WordNumber(std::string_view word, const std::array<std::string_view, N>& words) {
  for (std::size_t i = 0; i < N; ++i) {
    if (EqualsNoCase(word, words[i])) return i;
  }
  return std::nullopt;
}

// The store holds no number beyond its words; the first word stands for one.
template <std::size_t N>
std::string_view WordOf(std::size_t number, const std::array<std::string_view, N>& words) {
  return number < N ? words[number] : words[0];
}

// A leading real number, as a 32-bit float; none reads 0.
float ReadCredit(std::string_view text) {
  const double value = ini_values::LeadingReal(text).value_or(0);
  if (std::isnan(value)) return 0;
  return static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

std::string CreditText(float credit) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(credit));
  return text;
}

bool IsOtp(const RUserSettings& user) { return user.PasswordType != 0; }

// A stored plain password goes only to System administrators; for the
// others a password that is there shows as the mark, as in a domain that
// encrypts. An encrypted one-time-password phrase shows as the mark even
// when empty.
std::string PasswordShown(const RUserSettings& user, bool encrypted, MaintenanceLevel caller) {
  if (!encrypted && caller == MaintenanceLevel::System) return user.Password;
  if (user.Password.empty() && !(encrypted && IsOtp(user))) return {};
  return std::string(kEncryptedMark);
}

// Applies one pair of the key set to user, apart from Password, Maintenance
// and Group, which the caller takes itself; other keys are skipped.
void TakeUserKey(const RAdminPair& pair, RUserSettings& user) {
  for (const TextKey& t : kTexts) {
    if (KeyIs(pair.key, t.key)) {
      user.*t.field = pair.value;
      return;
    }
  }
  for (const FlagKey& f : kFlags) {
    if (KeyIs(pair.key, f.key)) {
      user.*f.field = pair.value == "1";
      return;
    }
  }
  for (const Int32Key& n : kInt32s) {
    if (KeyIs(pair.key, n.key)) {
      user.*n.field = AdminInt32(pair.value);
      return;
    }
  }
  for (const Int64Key& n : kInt64s) {
    if (KeyIs(pair.key, n.key)) {
      user.*n.field = AdminNumber(pair.value);
      return;
    }
  }
  if (KeyIs(pair.key, kCreditKey)) {
    user.RatiosCredit = ReadCredit(pair.value);
  } else if (KeyIs(pair.key, "PasswordType")) {
    if (auto n = WordNumber(pair.value, kPasswordTypeWords)) user.PasswordType = static_cast<std::uint8_t>(*n);
  } else if (KeyIs(pair.key, "Ratios")) {
    if (auto n = WordNumber(pair.value, kRatioWords)) user.Ratio = static_cast<RatioType>(*n);
  } else {
    for (const ListKey& l : kLists) {
      if (KeyIs(pair.key, l.key)) {
        (user.*l.field).push_back(pair.value);
        return;
      }
    }
  }
}

// What a request reads besides the record's own keys.
struct UserRequest {
  std::string password;
  MaintenanceLevel level = MaintenanceLevel::None;
  std::vector<std::string> groups;
};

// The lists are replaced, not merged: a list the request does not carry
// ends up empty.
UserRequest ReadUserRequest(const RAdminRequest& request, RUserSettings& user) {
  user.Access.clear();
  user.IPAccess.clear();
  user.Group.clear();
  user.Note.clear();
  UserRequest asked;
  for (const RAdminPair& pair : request.pairs()) {
    if (KeyIs(pair.key, "Password")) {
      asked.password = pair.value;
    } else if (KeyIs(pair.key, "Maintenance")) {
      if (auto n = WordNumber(pair.value, kLevelWords)) asked.level = static_cast<MaintenanceLevel>(*n);
    } else if (KeyIs(pair.key, kGroupKey)) {
      asked.groups.push_back(pair.value);
    } else {
      TakeUserKey(pair, user);
    }
  }
  return asked;
}

// The password as the domain keeps it. The mark keeps the stored value
// where it stands for one: in a domain that encrypts, and for a
// non-System administrator, who was shown the mark for a plain password.
std::string StoredPassword(RServerControl& server, const std::string& asked, const RUserSettings& user,
                           bool exists, bool encrypt, const RAdminCaller& caller) {
  if (EqualsNoCase(user.Name, "Anonymous") || asked.empty()) return {};
  if (EqualsNoCase(asked, kEncryptedMark) && (encrypt || (exists && caller.level != MaintenanceLevel::System))) {
    return user.Password;
  }
  if (!encrypt) return asked;
  // A one-time-password phrase must be read back in clear to make keys.
  return IsOtp(user) ? ScrambleValue(asked) : server.EncryptPassword(asked);
}

// The groups the account is stored with. A Group administrator hands on
// only its own groups and takes away none of the others: a new account
// gets the administrator's groups, the administrator's own account keeps
// its own, any other keeps the groups the administrator is not in, gains
// the requested ones it is in, and keeps at least one of them.
std::vector<std::string> GroupsToStore(RSetupManager& hub, const RAdminCaller& caller, std::int32_t domainId,
                                       bool exists, const std::string& oldName,
                                       std::vector<std::string> requested) {
  if (caller.level != MaintenanceLevel::Group) return requested;
  const std::vector<std::string> own = GroupsOf(hub, domainId, caller.userName);
  if (!exists) return own;
  std::vector<std::string> stored = GroupsOf(hub, domainId, oldName);
  if (EqualsNoCase(caller.userName, oldName)) return stored;
  std::vector<std::string> groups;
  for (std::string& name : stored) {
    if (!ContainsName(own, name)) groups.push_back(std::move(name));
  }
  for (std::string& name : requested) {
    if (ContainsName(own, name) && !ContainsName(groups, name)) groups.push_back(std::move(name));
  }
  if (!ShareName(groups, own) && !own.empty()) groups.push_back(own.front());
  return groups;
}

// A Domain or Group administrator's account stays within what the
// administrator holds: its new access rules, its login message file and,
// when the administrator is locked in its home folder, its home folder;
// a new home lies where the administrator may list; and all the account
// may do once stored, by its own rules and its groups' together, the
// administrator may do or the account could do before. A home folder
// that is the administrator's own is no new place. Returns the requested
// rules dropped for want of any right the administrator holds.
std::vector<std::string> KeepWithinReach(RManagerClient& client, const RAdminCaller& caller, std::int32_t domainId, bool exists,
                     const std::string& oldName, const RUserSettings& stored, RUserSettings& user) {
  RSetupManager& hub = client.hub();
  RUserSettings own;
  std::vector<std::string> ownRules;
  // An administrator whose account is gone reaches nothing.
  if (!hub.LookupAccount(&own, nullptr, caller.userName, domainId) ||
      !hub.WalkedRules(caller.userName, domainId, ownRules)) {
    throw RFTPException(kAdminAccessDenied);
  }
  const RRuleScreen screen{client.server(), caller, domainId, std::move(ownRules)};
  RScreenedRules rules = screen.Rules(user.Access, exists ? stored.Access : std::vector<std::string>{});
  user.Access = std::move(rules.rules);
  std::vector<std::string> dropped = std::move(rules.dropped);
  // Compared exactly: another letter case may name another host folder.
  const bool messageChanged = !user.LoginMesFile.empty() && user.LoginMesFile != stored.LoginMesFile;
  if (messageChanged && !screen.MayRead(user.LoginMesFile)) {
    throw RFTPException(kAdminAccessDenied, "550 Access denied to LoginMesFile");
  }
  if (own.RelPaths) {
    if (!exists || stored.RelPaths) user.RelPaths = true;
    const bool homeChanged = !exists || !EqualsNoCase(user.HomeDir, stored.HomeDir);
    if (homeChanged && !PathWithin(NormalizedPath(user.HomeDir), NormalizedPath(own.HomeDir))) {
      user.HomeDir = own.HomeDir;
    }
  }

  // A home is a place the administrator may list itself.
  if (!user.HomeDir.empty() && user.HomeDir != stored.HomeDir && user.HomeDir != own.HomeDir) {
    RequireHeldPaths(hub, caller, domainId, {{"HomeDir", user.HomeDir, RPlaceUse::kList}});
  }
  // The account, enabled again or not, may do nothing new that the
  // administrator may not do. The order the server gives the groups
  // itself is no change the administrator asked for: the walk before is
  // the stored account in that order.
  const std::vector<std::string> storedOrder =
      exists ? GroupsToStore(hub, caller, domainId, exists, oldName, stored.Group) : std::vector<std::string>{};
  const RTouchedAccount account{
      user.Name, exists && !stored.Disabled ? AccountWalk(hub, domainId, stored.Access, storedOrder)
                                            : std::vector<std::string>{},
      user.Disabled ? std::vector<std::string>{} : AccountWalk(hub, domainId, user.Access, user.Group),
      exists ? oldName : std::string(),
      storedOrder,
      user.Group};
  RequireNothingHandedOn(client, caller, domainId, account);
  return dropped;
}

}  // namespace

void GetUserSetup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                  RAdminReply& reply) {
  RequireThreeLines(request);
  RSetupManager& hub = client.hub();
  const RDomainInfo domain = FindAccountDomain(hub, request, {"User"});
  const std::int32_t id = domain.DomainID;
  const std::string name = RequestValue(request, "User");
  RequireOwnDomain(caller, domain);
  RequireSharedGroup(hub, caller, id, name);
  RUserSettings user;
  if (!hub.LookupAccount(&user, nullptr, name, id)) throw RFTPException(kAdminUserNotFound);
  RDomainSettings settings;
  if (!hub.LoadDomainSettings(settings, id)) throw RFTPException(kAdminDomainIdNotFound);

  reply.Add("Password", PasswordShown(user, settings.EncryptPasswords, caller.level));
  for (const TextKey& t : kTexts) reply.Add(t.key, user.*t.field);
  for (const FlagKey& f : kFlags) reply.Add(f.key, user.*f.field);
  for (const Int32Key& n : kInt32s) reply.Add(n.key, user.*n.field);
  for (const Int64Key& n : kInt64s) reply.Add(n.key, user.*n.field);
  reply.Add(kCreditKey, CreditText(user.RatiosCredit));
  reply.Add("Maintenance", WordOf(static_cast<std::size_t>(user.Maintenance), kLevelWords));
  reply.Add("PasswordType", WordOf(user.PasswordType, kPasswordTypeWords));
  reply.Add("Ratios", WordOf(static_cast<std::size_t>(user.Ratio), kRatioWords));
  for (const ListKey& l : kLists) {
    for (const std::string& entry : user.*l.field) reply.Add(l.key, entry);
  }
  // Each group's rules, named as the account spells the group; a group the
  // domain lacks adds nothing.
  for (const std::string& groupName : user.Group) {
    RGroupSettings group;
    if (!hub.LookupAccount(nullptr, &group, groupName, id)) continue;
    for (const std::string& rule : group.Access) reply.AddFields("GroupAccess", {Field(rule), FreeText(groupName)});
    for (const std::string& rule : group.IPAccess) {
      reply.AddFields("GroupIPAccess", {Field(rule), FreeText(groupName)});
    }
  }
  reply.Add("EncryptPasswords", settings.EncryptPasswords);
}

void SetUserSetup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                  RAdminReply& reply) {
  RSetupManager& hub = client.hub();
  const RDomainInfo domain = FindAccountDomain(hub, request, {"User"});
  const std::int32_t id = domain.DomainID;
  const std::string wanted = RequestValue(request, "User");
  std::string oldName = RequestValue(request, "OldUser");
  if (oldName.empty()) oldName = wanted;
  RDomainSettings settings;
  if (!hub.LoadDomainSettings(settings, id)) throw RFTPException(kAdminDomainIdNotFound);
  // The save starts from the account as stored now, not as this server
  // cached it: a value the request leaves alone (quota used, ratio credit,
  // booked meanwhile by sessions on other servers) is then not written back.
  hub.InvalidateAccount(oldName, id);
  RUserSettings stored;
  const bool exists = hub.LookupAccount(&stored, nullptr, oldName, id);
  if (!exists) RSetupManager::InitUserRecord(stored);

  RequireChangeLevel(caller);
  RequireOwnDomain(caller, domain);
  if (exists) {
    RequireSharedGroup(hub, caller, id, oldName);
    RequireWithinReach(caller, stored.Maintenance);
  }

  RUserSettings user = stored;
  user.Name = ChosenName(hub, id, AccountKind::kUser, wanted, exists, oldName);

  UserRequest asked = ReadUserRequest(request, user);
  RequireServedFolders(user.HomeDir, stored.HomeDir, user.Access, stored.Access);
  for (const std::string& group : asked.groups) RequireStorableName(group, AccountKind::kGroup);
  user.Password = StoredPassword(client.server(), asked.password, user, exists, settings.EncryptPasswords, caller);
  if (asked.level != stored.Maintenance) {
    // Asking for a level one may not give is refused, not quietly dropped.
    if (!MayGrantLevel(caller.level, asked.level)) throw RFTPException(kAdminAccessDenied);
    user.Maintenance = asked.level;
  }
  user.Group = GroupsToStore(hub, caller, id, exists, oldName, std::move(asked.groups));
  std::vector<std::string> dropped;
  if (caller.level != MaintenanceLevel::System) {
    dropped = KeepWithinReach(client, caller, id, exists, oldName, stored, user);
  }

  if (!hub.SaveUser(user, exists ? oldName : std::string(), id)) ThrowNotStored(domain, "550 User settings not saved");
  reply.Add("User", user.Name);
  for (const std::string& group : user.Group) reply.Add("Group", group);
  for (const std::string& rule : dropped) reply.Add(kDroppedAccessKey, rule);
  reply.End(200, "User settings saved");
}
