/*
 * Copies and deletes the users and groups of one domain on an administrator's request. Each
 * command first gets its domain from ChangedDomain, which also checks the caller, then checks the
 * names and what the caller may reach, and only then saves or deletes through the settings hub.
 * Refusals leave as exceptions, so a success reply is written only after the store has accepted
 * the change. A System administrator skips the checks on rights handed on.
 */
#include "server/admin/account_copy_commands.h"

#include <optional>
#include <string>
#include <vector>

#include "server/admin/account_frame.h"
#include "server/admin/admin_error.h"
#include "server/admin/admin_reply.h"
#include "server/admin/delegation_check.h"
#include "server/admin/manager_client.h"
#include "server/settings/group_change.h"
#include "server/settings/setup_manager.h"

namespace {

// The frame of the four: the domain the administrator may change.
RDomainInfo ChangedDomain(RSetupManager& hub, const RAdminRequest& request, const RAdminCaller& caller,
                          std::initializer_list<std::string_view> requiredKeys) {
  // The domain comes first because RequireOwnDomain needs it; a command gets it back only once
  // both checks have let the caller pass.
  const RDomainInfo domain = FindAccountDomain(hub, request, requiredKeys);
  RequireChangeLevel(caller);
  RequireOwnDomain(caller, domain);
  return domain;
}

}  // namespace

void CopyUser(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller, RAdminReply& reply) {
  RSetupManager& hub = client.hub();
  const RDomainInfo domain = ChangedDomain(hub, request, caller, {"User", "NewUser"});
  const std::int32_t id = domain.DomainID;
  const std::string source = RequestValue(request, "User");
  RequireSharedGroup(hub, caller, id, source);
  // The name that FreeName returns is the one stored and reported, not the raw text of the
  // request.
  const std::string name = FreeName(hub, id, AccountKind::kUser, RequestValue(request, "NewUser"));
  RUserSettings copy;
  if (!hub.LookupAccount(&copy, nullptr, source, id)) throw RFTPException(kAdminUserNotFound);
  // A copy of an account beyond the administrator's level would carry that
  // account's rights to an account the administrator controls.
  RequireWithinReach(caller, copy.Maintenance);
  // Everything else stays as in the source account, except the groups, which a Group
  // administrator's copy may lose below.
  copy.Name = name;
  if (caller.level == MaintenanceLevel::Group) {
    // A Group administrator's copy keeps only the groups that the administrator is in too, in the
    // source's order: a source in A and B copied by a member of B and C ends up in B. This must
    // come before the check below, which judges the copy by the groups it has left.
    const std::vector<std::string> own = GroupsOf(hub, id, caller.userName);
    std::vector<std::string> shared;
    for (const std::string& group : copy.Group) {
      if (ContainsName(own, group)) shared.push_back(group);
    }
    copy.Group = std::move(shared);
  }
  // The copy is a new account; a copy of a disabled one is judged as it
  // would be once enabled.
  if (caller.level != MaintenanceLevel::System) {
    RequireNothingHandedOn(client, caller, id,
                           {name, {}, AccountWalk(hub, id, copy.Access, copy.Group), {}, {}, copy.Group});
  }
  // Until this call only the local copy has changed, so a refusal above leaves the stored accounts
  // as they were.
  if (!hub.SaveUser(copy, {}, id)) ThrowNotStored(domain, "550 User not created");
  reply.Add("User", copy.Name);
  reply.End(200, "Created user");
}

void DeleteUser(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                RAdminReply& reply) {
  RSetupManager& hub = client.hub();
  const RDomainInfo domain = ChangedDomain(hub, request, caller, {"User"});
  const std::string name = RequestValue(request, "User");
  RequireSharedGroup(hub, caller, domain.DomainID, name);
  if (caller.level != MaintenanceLevel::System) {
    RUserSettings target;
    // A missing user is not reported here: the lookup just skips the reach check, and DeleteUser
    // below then returns false, which gives the not-found error.
    if (hub.LookupAccount(&target, nullptr, name, domain.DomainID)) RequireWithinReach(caller, target.Maintenance);
  }
  if (!hub.DeleteUser(name, domain.DomainID)) throw RFTPException(kAdminUserNotFound);
  reply.End(200, "User deleted");
}

void CopyGroup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
               RAdminReply& reply) {
  RSetupManager& hub = client.hub();
  const RDomainInfo domain = ChangedDomain(hub, request, caller, {"Group", "NewGroup"});
  const std::int32_t id = domain.DomainID;
  // Refused before either group name is looked at.
  if (caller.level == MaintenanceLevel::Group) throw RFTPException(kAdminNoGroupCreate);
  const std::string name = FreeName(hub, id, AccountKind::kGroup, RequestValue(request, "NewGroup"));
  RGroupSettings copy;
  if (!hub.LookupAccount(nullptr, &copy, RequestValue(request, "Group"), id)) throw RFTPException(kAdminGroupNotFound);
  // The access rules are taken over unchanged, and the check below weighs them under the new name.
  copy.Name = name;
  if (caller.level != MaintenanceLevel::System) {
    // Accounts may name the new group already.
    RequireGroupHandsOnNothing(client, caller, id, {{}, copy.Name, copy.Access});
  }
  if (!hub.SaveGroup(copy, {}, id)) ThrowNotStored(domain, "550 Group not created");
  reply.Add("Group", copy.Name);
  reply.End(200, "Created group");
}

void DeleteGroup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                 RAdminReply& reply) {
  RSetupManager& hub = client.hub();
  const RDomainInfo domain = ChangedDomain(hub, request, caller, {"Group"});
  if (caller.level == MaintenanceLevel::Group) throw RFTPException(kAdminNoGroupDelete);
  const std::string name = RequestValue(request, "Group");
  // Here the group's name stands in both places and std::nullopt replaces the rules that CopyGroup
  // passes, as no rules remain after a deletion.
  if (caller.level != MaintenanceLevel::System) {
    // Its members lose its refusals too.
    RequireGroupHandsOnNothing(client, caller, domain.DomainID, {name, name, std::nullopt});
  }
  if (!hub.DeleteGroup(name, domain.DomainID)) throw RFTPException(kAdminGroupNotFound);
  reply.End(200, "Group deleted");
}
