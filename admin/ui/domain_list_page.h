// RDomainListPage: the page of a server's domains node: the list of the
// server's domains. From it the administrator opens a domain's page,
// creates a domain with a four-step wizard (address, name, port, storage)
// and deletes a domain with all its accounts. A new domain goes to the
// server with the same SETDOMAIN request as the domain page's.
//
// Made by the main window for node type 7. User-interface thread.
#pragma once

#include "admin/ui/node_list_page.h"

namespace adminui {

class RDomainListPage : public RNodeListPage {
 public:
  RDomainListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

  void ChildrenChanged() override;
  void UpdateActions() override;

  void NewDomain();
  void Delete();
  // The wizard's first step offers these under the local server.
  QStringList AddressChoices();


 protected:
  void NewItem() override { NewDomain(); }
  void DeleteItem() override { Delete(); }

 private:
  const bool local_;
  const int level_;
};

RNodeClientPanel* MakeDomainListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

}  // namespace adminui
