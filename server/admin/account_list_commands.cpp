/*
 * Answers the requests for the accounts and the groups of one domain. Both handlers get their
 * domain and the caller's own groups from ListedDomain, which throws when the request or the
 * caller does not pass, then read the names from the hub and add a reply line for each one the
 * caller may see. Levels other than Group see the full list.
 */
#include "server/admin/account_list_commands.h"

#include <string>
#include <vector>

#include "server/admin/account_frame.h"
#include "server/admin/admin_reply.h"
#include "server/admin/manager_client.h"
#include "server/settings/setup_manager.h"

namespace {

bool IsGroupAdministrator(const RAdminCaller& caller) { return caller.level == MaintenanceLevel::Group; }

// The frame of both lists: the domain the administrator may read, and for
// a Group administrator its own groups, which bound what it sees.
struct ListScope {
  std::int32_t domainId;
  std::vector<std::string> ownGroups;
};
ListScope ListedDomain(RSetupManager& hub, const RAdminRequest& request, const RAdminCaller& caller) {
  RequireThreeLines(request);
  const RDomainInfo domain = FindAccountDomain(hub, request, {});
  RequireOwnDomain(caller, domain);
  ListScope scope{domain.DomainID, {}};
  // Filled for Group administrators alone; for other levels it stays empty and must not be used as
  // a filter.
  if (IsGroupAdministrator(caller)) scope.ownGroups = GroupsOf(hub, domain.DomainID, caller.userName);
  return scope;
}

}  // namespace

void GetUserList(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                 RAdminReply& reply) {
  RSetupManager& hub = client.hub();
  const auto [id, own] = ListedDomain(hub, request, caller);
  std::vector<std::string> names;
  std::vector<bool> enabled;
  hub.GetUserList(names, enabled, id);
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The groups are looked up for each account in turn, so a Group administrator's list costs one
    // more hub call per name.
    if (IsGroupAdministrator(caller) && !ShareName(own, GroupsOf(hub, id, names[i]))) continue;
    // Should the flags be fewer than the names, the rest are shown as disabled.
    reply.AddFields("User", {FreeText(names[i]), Field(i < enabled.size() && enabled[i] ? "1" : "0")});
  }
  // Tested after the filter, so it also answers a Group administrator who may see none of the
  // accounts present.
  if (reply.empty()) reply.End(400, "No users specified");
}

void GetGroupList(RManagerClient& client, const RAdminRequest& request, const RAdminCaller& caller,
                  RAdminReply& reply) {
  RSetupManager& hub = client.hub();
  const auto [id, own] = ListedDomain(hub, request, caller);
  std::vector<std::string> names;
  hub.GetGroupList(names, id);
  for (const std::string& name : names) {
    if (IsGroupAdministrator(caller) && !ContainsName(own, name)) continue;
    reply.Add("Group", name);
  }
  if (reply.empty()) reply.End(400, "No groups specified");
}
