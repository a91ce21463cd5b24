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

#include "admin/ui/account_setup_page.h"

class QLineEdit;
class QPlainTextEdit;
class RGroupSetupPayload;

namespace adminui {

class RIpRuleList;
class RDirRulesEditor;

class RGroupPage : public RAccountSetupPage {
 public:
  RGroupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);
  ~RGroupPage() override;

  bool Apply() override;
  void Restore() override;
  void DeleteItem() override;
  void CopyItem() override;
  // The name box's exit check; false when refused.
  bool ValidateName();

  QLineEdit* nameEdit() const { return nameEdit_; }
  QPlainTextEdit* notesEdit() const { return notesEdit_; }
  RDirRulesEditor* dirRules() const { return dirRules_; }
  RIpRuleList* ipRules() const { return ipRules_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool Restoring() const override;

 private:
  RGroupSetupPayload* Payload();

  QLineEdit* nameEdit_;
  QPlainTextEdit* notesEdit_;
  RDirRulesEditor* dirRules_;
  RIpRuleList* ipRules_;
  bool checkFailed_ = false;
  bool reloading_ = false;     // the boxes are being filled: no change
  bool checkRunning_ = false;  // the name check runs; its message may be open
};

RNodeClientPanel* MakeGroupPage(QWidget* host, std::uint8_t type, std::int32_t node, RPageHost& main);

}  // namespace adminui
