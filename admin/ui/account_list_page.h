// RAccountListPage, RGroupsPage, RUsersPage: the pages of a domain's
// groups node and users node. Each lists the node's children (a user's
// image tells whether the account is enabled), opens a child's page on a
// double click or Enter, deletes (after a confirmation) and copies the
// selected child, and makes a new one through a wizard: one question for
// a group, four steps for a user (name, password, home folder, lock in
// the home folder), skipping the password of the anonymous account.
//
// The pages edit nothing themselves: Apply succeeds, Restore does nothing.
// Made by the main window for node types 11 and 13; user-interface thread.
#pragma once

#include <QAction>

#include "admin/ui/node_page.h"

class QListWidget;
class QTabWidget;

namespace adminui {

class RAccountListPage : public RNodeClientPanel {
 public:
  // What tells the two list pages apart.
  struct Kind {
    const char* formName;
    const char* tab;
    const char* listHint;
    int menuText;
    int copyText;     // "Copy of "
    int confirmText;  // the delete question
    std::uint8_t childType;
    const char* newCaption;
    const char* newHint;
    const char* deleteCaption;
    const char* deleteHint;
    const char* copyCaption;
    const char* copyHint;
  };

  bool Apply() override { return true; }
  void Restore() override {}
  void ChildrenChanged() override { Fill(); }
  void OtherNodeChanged(std::int32_t node) override;
  void UpdateActions() override;

  void Fill();
  virtual void New() = 0;
  void DeleteSelected();
  void CopySelected();
  // The selected child's page (double click, Enter).
  void OpenSelected();

  QListWidget* list() const { return list_; }
  QAction* newAct() const { return newAct_; }
  QAction* deleteAct() const { return deleteAct_; }
  QAction* copyAct() const { return copyAct_; }

 protected:
  RAccountListPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main, const Kind& kind);
  // The administrator may not change the list at all.
  virtual bool Locked() const = 0;
  virtual int Image(std::int32_t child) = 0;
  const int level_;

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  std::int32_t SelectedNode() const;

  const Kind& kind_;
  QTabWidget* tabs_;
  QListWidget* list_;
  QAction* newAct_;
  QAction* deleteAct_;
  QAction* copyAct_;
};

class RGroupsPage : public RAccountListPage {
 public:
  RGroupsPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);
  void New() override;
  void UpdateActions() override;

 protected:
  bool Locked() const override;
  int Image(std::int32_t child) override;
};

class RUsersPage : public RAccountListPage {
 public:
  RUsersPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);
  void New() override;

 protected:
  bool Locked() const override;
  int Image(std::int32_t child) override;
};

RNodeClientPanel* MakeGroupsPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);
RNodeClientPanel* MakeUsersPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

}  // namespace adminui
