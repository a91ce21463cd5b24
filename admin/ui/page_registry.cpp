/*
 * Ties thirteen node types to the functions that make their pages, by one call on the window for
 * each type. A new kind of page needs its header included here and its own call in RegisterPages.
 */
#include "admin/ui/page_registry.h"

#include "admin/client/node_tree.h"
#include "admin/ui/account_list_page.h"
#include "admin/ui/activity_page.h"
#include "admin/ui/admin_window.h"
#include "admin/ui/connect_page.h"
#include "admin/ui/domain_list_page.h"
#include "admin/ui/domain_page.h"
#include "admin/ui/domain_setup_page.h"
#include "admin/ui/group_page.h"
#include "admin/ui/server_list_page.h"
#include "admin/ui/server_setup_page.h"
#include "admin/ui/user_page.h"

namespace adminui {

void RegisterPages(RAdminWindow& window) {
  // Both server types share one maker, as do the two activity types below, so those pages have to
  // work for either type they are registered under.
  window.RegisterPage(kNodeServer, MakeConnectPage);
  window.RegisterPage(kNodeLocalServer, MakeConnectPage);
  window.RegisterPage(kNodeServerActivity, MakeActivityPage);
  window.RegisterPage(kNodeDomainActivity, MakeActivityPage);
  window.RegisterPage(kNodeDomainSettings, MakeDomainSetupPage);
  window.RegisterPage(kNodeGroups, MakeGroupsPage);
  window.RegisterPage(kNodeGroup, MakeGroupPage);
  window.RegisterPage(kNodeUsers, MakeUsersPage);
  window.RegisterPage(kNodeUser, MakeUserPage);
  window.RegisterPage(kNodeServersRoot, MakeServerListPage);
  window.RegisterPage(kNodeServerSettings, MakeServerSetupPage);
  window.RegisterPage(kNodeDomains, MakeDomainListPage);
  window.RegisterPage(kNodeDomain, MakeDomainPage);
}

}  // namespace adminui
