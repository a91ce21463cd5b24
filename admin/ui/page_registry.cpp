#include "admin/ui/page_registry.h"

#include "admin/client/node_tree.h"
#include "admin/ui/admin_window.h"
#include "admin/ui/connect_page.h"
#include "admin/ui/domain_list_page.h"
#include "admin/ui/domain_page.h"
#include "admin/ui/server_list_page.h"
#include "admin/ui/server_setup_page.h"

namespace adminui {

void RegisterPages(RAdminWindow& window) {
  window.RegisterPage(kNodeServer, MakeConnectPage);
  window.RegisterPage(kNodeLocalServer, MakeConnectPage);
  window.RegisterPage(kNodeServersRoot, MakeServerListPage);
  window.RegisterPage(kNodeServerSettings, MakeServerSetupPage);
  window.RegisterPage(kNodeDomains, MakeDomainListPage);
  window.RegisterPage(kNodeDomain, MakeDomainPage);
}

}  // namespace adminui
