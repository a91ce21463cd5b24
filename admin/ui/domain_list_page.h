// RDomainListPage: the page of a server's domains node: the list of the
// server's domains. From it the administrator opens a domain's page,
// creates a domain with a four-step wizard (address, name, port, storage)
// and deletes a domain with all its accounts. A new domain goes to the
// server with the same SETDOMAIN request as the domain page's.
//
// Made by the main window for node type 7. User-interface thread.
#pragma once

#include <QAction>

#include "admin/ui/node_page.h"

class QListWidget;

namespace adminui {

class RDomainListPage : public RNodeClientPanel {
 public:
  RDomainListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

  void ChildrenChanged() override;
  bool Apply() override { return true; }
  void Restore() override {}
  void UpdateActions() override;

  void NewDomain();
  void Delete();
  void OpenSelected();
  // The wizard's first step offers these under the local server.
  QStringList AddressChoices();

  QListWidget* list() const { return list_; }
  QAction* newAct() const { return newAct_; }
  QAction* deleteAct() const { return deleteAct_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const bool local_;
  const int level_;
  QListWidget* list_;
  QAction* newAct_;
  QAction* deleteAct_;
};

RNodeClientPanel* MakeDomainListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

}  // namespace adminui
