// RServerListPage: the page of the servers root: the servers this program
// administers, the local server among them. From it the administrator
// opens a server's page, adds a remote server with a five-step wizard and
// removes a remote server from the list. The list is the program's own:
// adding or removing a server changes the tree and VeltoAdmin.ini only.
//
// Made by the main window for node type 1. User-interface thread.
#pragma once

#include "admin/ui/node_list_page.h"

namespace adminui {

class RServerListPage : public RNodeListPage {
 public:
  RServerListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

  void ChildrenChanged() override;
  void UpdateActions() override;

  void NewServer();
  void Delete();

 protected:
  void NewItem() override { NewServer(); }
  void DeleteItem() override { Delete(); }
};

RNodeClientPanel* MakeServerListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

}  // namespace adminui
