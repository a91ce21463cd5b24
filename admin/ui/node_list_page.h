// RNodeListPage: base of the list pages (servers, domains): one tab holding
// the page node's children, a double click opening a child's page, and New
// and Delete as the page's menu, pop-up menu, tool bar and Insert and Delete
// keys. The main window creates and destroys the page; user-interface thread.
#pragma once

#include <QAction>

#include "admin/ui/node_page.h"

class QListWidget;

namespace adminui {

class RNodeListPage : public RNodeClientPanel {
 public:
  struct Texts {
    const char* form;
    const char* tab;
    const char* list;
    const char* hint;
    int menu;  // the menu caption's text number
    const char* newText;
    const char* newHint;
    int newImage;
    const char* deleteText;
    const char* deleteHint;
    bool enterOpens;  // the Enter key opens the selected child too
  };

  bool Apply() override { return true; }
  void Restore() override {}
  void OpenSelected();

  QListWidget* list() const { return list_; }
  QAction* newAct() const { return newAct_; }
  QAction* deleteAct() const { return deleteAct_; }

 protected:
  // Derived pages fill the list (ChildrenChanged) once built.
  RNodeListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main, const Texts& texts);
  virtual void NewItem() = 0;
  virtual void DeleteItem() = 0;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  const bool enterOpens_;
  QListWidget* list_;
  QAction* newAct_;
  QAction* deleteAct_;
};

}  // namespace adminui
