// RGroupPage: the page of a group node. It edits one group of a domain as
// GETGROUPSETUP reports it: the name (a rename sends the old name along),
// free-text notes, the ordered directory rules with their rights and the
// ordered IP rules; Apply writes the node's RGroupSetupPayload and saves
// the node (SETGROUPSETUP). It also deletes and copies the group. A group
// administrator may change rules and notes only; a read-only
// administrator's changes are undone at once.
//
// Made by the main window for node type 12; user-interface thread.
#pragma once

#include <QAction>

#include "admin/ui/node_page.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class RGroupSetupPayload;

namespace adminui {

class RAccountIPRules;
class RDirRulesEditor;

class RGroupPage : public RNodeClientPanel {
 public:
  RGroupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);
  ~RGroupPage() override;

  void PayloadReady(int part) override;
  bool Apply() override;
  void Restore() override;
  void UpdateActions() override;

  void DeleteGroup();
  void CopyGroup();
  // The name box's exit check; false when refused.
  bool ValidateName();

  QTabWidget* tabs() const { return tabs_; }
  QLineEdit* nameEdit() const { return nameEdit_; }
  QPlainTextEdit* notesEdit() const { return notesEdit_; }
  RDirRulesEditor* dirRules() const { return dirRules_; }
  RAccountIPRules* ipRules() const { return ipRules_; }
  QAction* applyAct() const { return applyAct_; }
  QAction* restoreAct() const { return restoreAct_; }
  QAction* deleteAct() const { return deleteAct_; }
  QAction* copyAct() const { return copyAct_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  RGroupSetupPayload* Payload();
  void Changed();

  const int level_;
  QTabWidget* tabs_;
  QLineEdit* nameEdit_;
  QPlainTextEdit* notesEdit_;
  RDirRulesEditor* dirRules_;
  RAccountIPRules* ipRules_;
  QPushButton* applyBtn_;
  QPushButton* restoreBtn_;
  QAction* applyAct_;
  QAction* deleteAct_;
  QAction* copyAct_;
  QAction* restoreAct_;
  bool checkFailed_ = false;
};

RNodeClientPanel* MakeGroupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

}  // namespace adminui
