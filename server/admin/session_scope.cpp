/*
 * Decides from the caller's level, domain and groups which sessions and accounts an administrator
 * reaches. MayActOn builds on Covers and adds a lookup of the target's account; only the Group
 * level needs group lists from the hub.
 */
#include "server/admin/session_scope.h"

#include "server/settings/ini_values.h"
#include "server/settings/setup_manager.h"

namespace {

std::vector<std::string> GroupsOf(RSetupManager& hub, std::int32_t domainId, std::string_view userName) {
  std::vector<std::string> names;
  // Nobody logged in yet: no account, so no groups, and no store question.
  if (!userName.empty()) hub.GetUserGroups(names, domainId, userName);
  return names;
}

}  // namespace

bool RSessionScope::Covers(std::int32_t domainId, std::string_view userName) {
  switch (caller_.level) {
    case MaintenanceLevel::System:
    case MaintenanceLevel::ReadOnly:
      return true;
    case MaintenanceLevel::Domain:
      return domainId == caller_.domainId;
    case MaintenanceLevel::Group:
      return domainId == caller_.domainId && SharesGroup(domainId, userName);
    default:
      return false;
  }
}

bool RSessionScope::MayActOn(std::int32_t domainId, std::string_view userName) {
  if (!Covers(domainId, userName)) return false;
  // The System level is tested first, which spares it the account lookup.
  return caller_.level == MaintenanceLevel::System || !IsSystemAccount(hub_, domainId, userName);
}

bool RSessionScope::SharesGroup(std::int32_t domainId, std::string_view userName) {
  // Fetched once and kept, even when empty; the other user's groups are fetched on every call.
  if (!ownGroups_) ownGroups_ = GroupsOf(hub_, caller_.domainId, caller_.userName);
  if (ownGroups_->empty()) return false;
  for (const std::string& theirs : GroupsOf(hub_, domainId, userName)) {
    for (const std::string& own : *ownGroups_) {
      if (ini_values::EqualsNoCase(own, theirs)) return true;
    }
  }
  return false;
}

bool IsSystemAccount(RSetupManager& hub, std::int32_t domainId, std::string_view userName) {
  if (userName.empty()) return false;
  RUserSettings account;
  // An account that can't be loaded counts as no System administrator's.
  return hub.LoadUser(account, userName, domainId) && account.Maintenance == MaintenanceLevel::System;
}
