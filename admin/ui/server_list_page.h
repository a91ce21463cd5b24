// RServerListPage: the page of the servers root: the servers this program
// administers, the local server among them. From it the administrator
// opens a server's page, adds a remote server with a five-step wizard and
// removes a remote server from the list. The list is the program's own:
// adding or removing a server changes the tree and VeltoAdmin.ini only.
//
// Made by the main window for node type 1. User-interface thread.
#pragma once

#include <QAction>

#include "admin/ui/node_page.h"

class QListWidget;

namespace adminui {

class RServerListPage : public RNodeClientPanel {
 public:
  RServerListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

  void ChildrenChanged() override;
  bool Apply() override { return true; }
  void Restore() override {}
  void UpdateActions() override;

  void NewServer();
  void Delete();
  void OpenSelected();

  QListWidget* list() const { return list_; }
  QAction* newAct() const { return newAct_; }
  QAction* deleteAct() const { return deleteAct_; }

 private:
  QListWidget* list_;
  QAction* newAct_;
  QAction* deleteAct_;
};

RNodeClientPanel* MakeServerListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

}  // namespace adminui
