/*
 * Answers a group's three lists and name, or rewrites them from a request. One table pairs each
 * list key with its field and both directions loop over it, so the reply order and the accepted
 * keys cannot drift apart. A change goes from finding the domain and the old group through the
 * level checks, the choice of name, the new lists and the screening of access rules to a single
 * save, and each step may end it by throwing.
 */
#include "server/admin/group_setup_commands.h"

#include <array>
#include <string>
#include <vector>

#include "server/admin/access_screening.h"
#include "server/admin/account_frame.h"
#include "server/admin/admin_error.h"
#include "server/admin/admin_reply.h"
#include "server/admin/admin_request.h"
#include "server/admin/delegation_check.h"
#include "server/admin/manager_client.h"
#include "server/settings/ini_values.h"
#include "server/settings/group_change.h"
#include "server/settings/setup_manager.h"

namespace {

using ini_values::EqualsNoCase;

// The group key set in reply order; the name comes last.
struct ListKey {
  const char* key;
  std::vector<std::string> RGroupSettings::*field;
};
constexpr auto kLists = std::to_array<ListKey>({
    {"IPAccess", &RGroupSettings::IPAccess},
    {"Access", &RGroupSettings::Access},
    {"Note", &RGroupSettings::Note},
});
constexpr const char* kNameKey = "Group";

// A Group administrator may only name groups its own account lists.
void RequireOwnGroup(RSetupManager& hub, const RAdminCaller& caller, std::int32_t domainId, std::string_view group) {
  if (caller.level != MaintenanceLevel::Group) return;
  if (!ContainsName(GroupsOf(hub, domainId, caller.userName), group)) throw RFTPException(kAdminAccessDenied);
}

}  // namespace

void GetGroupSetup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                   RAdminReply& reply) {
  RequireThreeLines(request);
  RSetupManager& hub = client.hub();
  const RDomainInfo domain = FindAccountDomain(hub, request, {kNameKey});
  const std::string name = RequestValue(request, kNameKey);
  RequireOwnDomain(caller, domain);
  // Asked before the lookup, so a Group administrator gets the same denial for a group its account
  // does not list, whether or not that group exists.
  RequireOwnGroup(hub, caller, domain.DomainID, name);
  RGroupSettings group;
  if (!hub.LookupAccount(nullptr, &group, name, domain.DomainID)) throw RFTPException(kAdminGroupNotFound);
  for (const ListKey& l : kLists) {
    for (const std::string& entry : group.*l.field) reply.Add(l.key, entry);
  }
  reply.Add(kNameKey, name);
}

void SetGroupSetup(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                   RAdminReply& reply) {
  RSetupManager& hub = client.hub();
  const RDomainInfo domain = FindAccountDomain(hub, request, {kNameKey});
  const std::int32_t id = domain.DomainID;
  const std::string wanted = RequestValue(request, kNameKey);
  std::string oldName = RequestValue(request, "OldGroup");
  if (oldName.empty()) oldName = wanted;
  RGroupSettings stored;
  const bool exists = hub.LookupAccount(nullptr, &stored, oldName, id);

  RequireChangeLevel(caller);
  RequireOwnDomain(caller, domain);
  if (caller.level == MaintenanceLevel::Group) {
    if (!exists) throw RFTPException(kAdminNoGroupCreate);
    // Only the new name is tested against the caller's groups. The next check demands that the old
    // name be equal apart from letter case, and so covers it too.
    RequireOwnGroup(hub, caller, id, wanted);
    if (!EqualsNoCase(wanted, oldName)) throw RFTPException(kAdminNoGroupRename);
  }

  // Starting from the stored group keeps whatever the request cannot name; for a new group this is
  // a default one.
  RGroupSettings group = stored;
  group.Name = ChosenName(hub, id, AccountKind::kGroup, wanted, exists, oldName);
  // The lists are replaced, not merged.
  for (const ListKey& l : kLists) (group.*l.field).clear();
  for (const RAdminPair& pair : request.pairs()) {
    for (const ListKey& l : kLists) {
      if (KeyIs(pair.key, l.key)) (group.*l.field).push_back(pair.value);
    }
  }
  RequireServedFolders({}, {}, group.Access, stored.Access);
  std::vector<std::string> dropped;
  if (caller.level != MaintenanceLevel::System) {
    std::vector<std::string> ownRules;
    if (!hub.WalkedRules(caller.userName, id, ownRules)) throw RFTPException(kAdminAccessDenied);
    const RRuleScreen screen{client.server(), caller, id, std::move(ownRules)};
    RScreenedRules rules = screen.Rules(group.Access, stored.Access);
    group.Access = std::move(rules.rules);
    dropped = std::move(rules.dropped);
    // Every member, by the old name or the new, may do nothing new that
    // the administrator may not do.
    if (!exists || group.Access != stored.Access || group.Name != oldName) {
      // The rules compared are the screened ones, and the name is compared by exact spelling, so a
      // change from Staff to STAFF gets here too.
      RequireGroupHandsOnNothing(client, caller, id, {exists ? oldName : std::string(), group.Name, group.Access});
    } else {
      RequireTurn(client, id);
    }
  }

  // An empty old name stands for a new group.
  if (!hub.SaveGroup(group, exists ? oldName : std::string(), id)) {
    ThrowNotStored(domain, "550 Group settings not saved");
  }
  // The stored name may differ from the one asked for: Staff becomes Staff 2 when Staff and Staff
  // 1 are taken.
  reply.Add(kNameKey, group.Name);
  for (const std::string& rule : dropped) reply.Add(kDroppedAccessKey, rule);
  reply.End(220, "Group settings saved");
}
